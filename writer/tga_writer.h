// Our own TGA writer: pictures in, files out, for the samples, the tests and
// the benchmark. Pixels are given top-down and left to right; the writer
// stores them in the order the descriptor announces and run-length encodes
// the types that call for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "format/tga2_layout.h"
#include "read/tga_header.h"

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

// A TGA 2.0 extension area and what the footer points to besides it. Text
// fields are cut to their room (40 bytes, comment lines 80) and NUL-padded.
struct TgaExtensionArea {
    uint16_t sizeWord = kTgaExtensionBytes;  // another value makes a damaged area
    std::string author;
    std::array<std::string, tga_ext::kCommentLines> comments;
    std::array<uint16_t, tga_ext::kDateWords> stamp{};    // month, day, year, hour, minute, second
    std::string jobName;
    std::array<uint16_t, tga_ext::kJobTimeWords> jobTime{};  // hours, minutes, seconds
    std::string software;
    uint16_t softwareVersion = 0;       // times 100
    char softwareLetter = ' ';
    uint32_t keyColour = 0;
    std::array<uint16_t, 2> pixelAspect{};  // numerator, denominator
    std::array<uint16_t, 2> gamma{};
    uint8_t attributesType = 0;
    // Width, height and the pixels in the image's format; written when set.
    std::vector<uint8_t> postageStamp;
    // Developer fields: tag and data, in the directory in this order.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> developerFields;
};

// The file of WriteTga, then the developer fields and their directory, the
// postage stamp, the extension area and the 26-byte footer.
std::vector<uint8_t> WriteTga2(const TgaPicture& picture, const TgaExtensionArea& area);
// The footer alone, pointing to no extension area nor developer directory.
std::vector<uint8_t> WriteTga2(const TgaPicture& picture);
