// A picture's pixels as delivered, top-down: one of five kinds of pixel,
// the size, and for palette pictures the palette. The reader hands pictures
// out in this layout and every encoder takes it.
#pragma once

#include <cstdint>
#include <vector>

enum class PictureColour { Grey, GreyAlpha, Palette, Rgb, Rgba };

struct PaletteColour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const PaletteColour&) const = default;
};

struct PixelLayout {
    PictureColour colour = PictureColour::Rgb;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<PaletteColour> palette;  // Palette only, at most 256 entries
    // Palette only: the alpha of each entry from the first, as many as differ
    // from opaque reach (empty: every entry opaque).
    std::vector<uint8_t> paletteAlpha;

    constexpr uint32_t pixelBytes() const {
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
