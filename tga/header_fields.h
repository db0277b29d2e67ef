// Facts about the TGA header that open and its users share.
#pragma once

#include <cstdint>

constexpr uint32_t kTgaHeaderSize = 18;

// 15-bit data is handled exactly as 16-bit data from open on.
constexpr uint8_t kBits15 = 15;
constexpr uint8_t kBits16 = 16;
constexpr uint8_t StoredBits(uint8_t bits) { return bits == kBits15 ? kBits16 : bits; }

// Image types whose bit 3 is set are run-length encoded.
constexpr uint8_t kImageTypeRleBit = 0x08;
constexpr uint8_t kImageTypeLast = 11;

// What each image type holds; the types we do not deliver are refused.
// The host side names what it was given ImageKind (read/decoder.h).
enum class ImageTypeKind : uint8_t { Refused, ColourMapped, DirectColour, GreyScale };

constexpr ImageTypeKind kImageTypeKinds[kImageTypeLast + 1] = {
    ImageTypeKind::Refused,      ImageTypeKind::ColourMapped, ImageTypeKind::DirectColour,
    ImageTypeKind::GreyScale,    ImageTypeKind::Refused,      ImageTypeKind::Refused,
    ImageTypeKind::Refused,      ImageTypeKind::Refused,      ImageTypeKind::Refused,
    ImageTypeKind::ColourMapped, ImageTypeKind::DirectColour, ImageTypeKind::GreyScale,
};

constexpr ImageTypeKind ImageTypeKindOf(uint8_t imageType) {
    return imageType <= kImageTypeLast ? kImageTypeKinds[imageType] : ImageTypeKind::Refused;
}

// Descriptor bit 5 set: the top row comes first.
constexpr uint8_t kDescriptorTopFirst = 0x20;

// The stored pixel sizes of direct colour that rows are delivered for.
constexpr uint8_t kDepth16 = 16;
constexpr uint8_t kDepth24 = 24;
constexpr uint8_t kDepth32 = 32;

// Direct-colour rows are delivered at 3 bytes per pixel.
constexpr uint32_t kDirectBitsPerPixel = 24;
constexpr uint32_t kBitsPerByte = 8;
