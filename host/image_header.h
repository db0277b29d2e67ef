// The image header record handed to the host at section start.
#pragma once

#include "header_support.h"

// imageFlags values.
TGA_CONSTANT(uint32_t, ImageBottomUp, 0x01)
TGA_CONSTANT(uint32_t, ImageGrey, 0x02)
TGA_CONSTANT(uint32_t, ImagePalette, 0x08)
TGA_CONSTANT(uint32_t, ImageDirectRgb, 0x20)

TGA_CONSTANT(uint32_t, kImageHeaderSize, 52)

typedef struct ImageSectionHeader {
    uint32_t headerSize;
    // The Image values above are separate bits, so one word can carry several.
    uint32_t imageFlags;
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t bandWidth;
    uint32_t bandRows;
    uint32_t bitsPerPixel;
    uint32_t planeCount;
    // These five words and the eight before them make 13 * 4 = 52 bytes, which is
    // kImageHeaderSize.
    uint32_t reserved[5];
} ImageSectionHeader;
// Every field is made of 4-byte words, so there is no padding and an offset is four times the
// words before it: bitsPerPixel follows six, hence 24.
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, headerSize) == 0);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, imageFlags) == 4);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, imageWidth) == 8);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, imageHeight) == 12);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, bandWidth) == 16);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, bandRows) == 20);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, bitsPerPixel) == 24);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, planeCount) == 28);
TGA_STATIC_ASSERT(offsetof(ImageSectionHeader, reserved) == 32);
TGA_STATIC_ASSERT(sizeof(ImageSectionHeader) == kImageHeaderSize);
