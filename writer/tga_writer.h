// Our own TGA writer: pictures in, files out, for the samples, the tests and
// the benchmark. Pixels are given top-down and left to right; the writer
// stores them in the order the descriptor announces and run-length encodes
// the types that call for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/tga_header.h"

struct TgaPicture {
    uint8_t imageType = kTgaDirectColour;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 24;       // as declared: 8, 15, 16, 24 or 32
    bool bottomUp = true;          // stored bottom row first (descriptor bit 5 clear)
    bool rightToLeft = false;      // stored right to left (descriptor bit 4)
    uint8_t alphaBits = 0;         // descriptor bits 0-3
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    std::vector<uint8_t> id;       // the image ID field, at most 255 bytes
    uint8_t colourMapType = 0;     // 1 when `map` holds a colour map
    uint16_t mapFirstEntry = 0;
    uint8_t mapEntryBits = 0;      // 15, 16, 24 or 32
    std::vector<uint8_t> map;      // entries as stored, mapEntryBytes() each
    std::vector<uint8_t> pixels;   // top-down, left to right, pixelBytes() each, as stored
    // Run-length packets may run from one row into the next (the format
    // allows it in old files; newer writers never do).
    bool packetsCrossRows = false;

    TgaHeader header() const;
};

// The whole file: header, ID field, colour map, image data.
std::vector<uint8_t> WriteTga(const TgaPicture& picture);

// Run-length packets for `pixels`, `pixelBytes` bytes each: runs of two or
// more equal pixels as run packets, the rest as raw packets, 128 at most each.
void AppendRlePackets(std::span<const uint8_t> pixels, size_t pixelBytes, std::vector<uint8_t>& out);
