// The image header record handed to the host at section start.
#pragma once

#include <cstddef>
#include <cstdint>

// imageFlags values.
constexpr uint32_t ImageBottomUp = 0x01;
constexpr uint32_t ImageGrey = 0x02;
constexpr uint32_t ImagePalette = 0x08;
constexpr uint32_t ImageDirectRgb = 0x20;

constexpr uint32_t kImageHeaderSize = 52;

struct ImageSectionHeader {
    uint32_t headerSize;
    uint32_t imageFlags;
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t bandWidth;
    uint32_t bandRows;
    uint32_t bitsPerPixel;
    uint32_t planeCount;
    uint32_t reserved[5];
};
static_assert(offsetof(ImageSectionHeader, headerSize) == 0);
static_assert(offsetof(ImageSectionHeader, imageFlags) == 4);
static_assert(offsetof(ImageSectionHeader, imageWidth) == 8);
static_assert(offsetof(ImageSectionHeader, imageHeight) == 12);
static_assert(offsetof(ImageSectionHeader, bandWidth) == 16);
static_assert(offsetof(ImageSectionHeader, bandRows) == 20);
static_assert(offsetof(ImageSectionHeader, bitsPerPixel) == 24);
static_assert(offsetof(ImageSectionHeader, planeCount) == 28);
static_assert(offsetof(ImageSectionHeader, reserved) == 32);
static_assert(sizeof(ImageSectionHeader) == kImageHeaderSize);
