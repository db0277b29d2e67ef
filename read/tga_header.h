// The 18-byte TGA header as a host reads it for itself: the filter tells us
// neither the pixel depth it decodes nor the right-to-left flag, and a host
// decides by its own means that a file is TGA at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "format/tga_header_bytes.h"

// Descriptor bits.
constexpr uint8_t kTgaAlphaBitsMask = 0x0F;
constexpr uint8_t kTgaRightToLeft = 0x10;
constexpr uint8_t kTgaTopToBottom = 0x20;

// Image types.
constexpr uint8_t kTgaColourMapped = 1;
constexpr uint8_t kTgaDirectColour = 2;
constexpr uint8_t kTgaGreyScale = 3;
constexpr uint8_t kTgaRleColourMapped = 9;
constexpr uint8_t kTgaRleDirectColour = 10;
constexpr uint8_t kTgaRleGreyScale = 11;
constexpr uint8_t kTgaRleBit = 0x08;
// Types the format defines for compressed colour-mapped data; never delivered.
constexpr uint8_t kTgaHuffmanMapped = 32;
constexpr uint8_t kTgaHuffmanQuadMapped = 33;

struct TgaHeader {
    uint8_t idLength = 0;
    uint8_t colourMapType = 0;
    uint8_t imageType = 0;
    uint16_t mapFirstEntry = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 0;
    uint8_t descriptor = 0;

    bool operator==(const TgaHeader&) const = default;

    bool runLength() const { return (imageType & kTgaRleBit) != 0; }
    bool bottomUp() const { return (descriptor & kTgaTopToBottom) == 0; }
    bool rightToLeft() const { return (descriptor & kTgaRightToLeft) != 0; }
    // Bytes of one stored pixel, and of one colour map entry (15 bits take 2).
    uint32_t pixelBytes() const { return (pixelDepth + 7u) / 8u; }
    uint32_t mapEntryBytes() const { return (mapEntryBits + 1u) / 8u; }
    // Where the image data begins: after the ID field and any colour map.
    uint64_t dataOffset() const;
    // Bytes the image data takes uncompressed.
    uint64_t plainDataBytes() const;
    uint64_t pixels() const { return uint64_t{width} * height; }
};

// The header from the first 18 bytes of a file; none when there are fewer.
std::optional<TgaHeader> ParseTgaHeader(std::span<const uint8_t> bytes);
void EncodeTgaHeader(const TgaHeader& header, uint8_t out[kTgaHeaderBytes]);

// Why we cannot convert an image of this type and pixel depth, or nothing
// when we can.
std::string UndeliverableReason(const TgaHeader& header);

// Whether the header could belong to a file of `fileSize` bytes that we
// convert; when not, `reason` says why in a few words ("not a TGA file").
bool PlausibleTgaHeader(const TgaHeader& header, uint64_t fileSize, std::string* reason);

// "colour-mapped", "direct colour", "grey-scale", or "unsupported".
const char* TgaImageTypeName(uint8_t imageType);
