// Building TGA files for tests, field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

struct TgaFile {
    uint8_t colourMapType = 0;
    uint8_t imageType = 2;
    uint16_t mapFirstEntry = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t pixelDepth = 24;
    uint8_t descriptor = 0;
    std::vector<uint8_t> id;    // its size is the ID length
    std::vector<uint8_t> map;   // colour map bytes as stored
    std::vector<uint8_t> data;  // image data as stored

    // The 18 header bytes, the ID field, the map and the data.
    std::vector<uint8_t> bytes() const;
};

// A file of the given kind with no ID field and no colour map.
TgaFile ImageFile(uint8_t imageType, uint8_t pixelDepth, uint16_t width, uint16_t height,
                  std::vector<uint8_t> data, uint8_t descriptor = 0);

// The parts one after another.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);

// Run-length packets of whole pixels, `pixelBytes` bytes each.
std::vector<uint8_t> RunPacket(uint8_t count, const std::vector<uint8_t>& pixel);
std::vector<uint8_t> RawPacket(const std::vector<uint8_t>& pixels, size_t pixelBytes);

// A byte sequence 0, 1, 2, ... wrapping at 256, of length n, from `first` on.
std::vector<uint8_t> Ramp(size_t n, uint8_t first = 0);
