// The picture the encoders write, as the reader delivers it: its layout
// (the pixel format, the palette), what the file says of itself, and the
// rows top-down through a sink.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/tgaconv/encode/picture_metadata.h"

enum class PictureColour { Grey, GreyAlpha, Palette, Rgb, Rgba };

struct PaletteColour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const PaletteColour&) const = default;
};

struct PictureLayout {
    PictureColour colour = PictureColour::Rgb;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<PaletteColour> palette;  // Palette only, at most 256 entries
    // Palette only: the alpha of each entry from the first, as many as differ
    // from opaque reach (empty: every entry opaque).
    std::vector<uint8_t> paletteAlpha;
    // What the file says of itself, for the output's ancillary chunks.
    PictureMetadata metadata;

    uint32_t pixelBytes() const {
        switch (colour) {
            case PictureColour::Grey: case PictureColour::Palette: return 1;
            case PictureColour::GreyAlpha: return 2;
            case PictureColour::Rgb: return 3;
            case PictureColour::Rgba: return 4;
        }
        return 3;
    }
    uint64_t rowBytes() const { return uint64_t{pixelBytes()} * width; }
};

// Receives the layout once, then every row top-down, each valid during its
// call. A false answer means the output failed: conversion stops.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual bool begin(const PictureLayout& layout) = 0;
    virtual bool row(uint32_t y, std::span<const uint8_t> bytes) = 0;
};
