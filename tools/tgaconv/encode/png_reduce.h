// The colour types a picture held whole can be written as without losing a
// pixel, for --best: an alpha of all 255 dropped (RGBA as RGB, grey with
// alpha as grey), colour whose every pixel has R = G = B as grey, and
// colour of at most 256 different pixels as a palette (with the alpha of
// its entries, where any is translucent). A reader that expands the PNG
// back to the picture's own colour type gets every byte of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/tgaconv/encode/picture.h"

struct PngReduction {
    // What the PNG is written as: the picture's own colour when nothing is exact.
    PictureColour colour = PictureColour::Rgb;
    // Palette: the entries, the translucent ones first, and their alpha as
    // far as the last translucent one.
    std::vector<PaletteColour> palette;
    std::vector<uint8_t> paletteAlpha;
    // Palette: each entry's pixel as a sort key, in the entries' order.
    std::vector<uint64_t> keys;
};

// The reduction of `pixels`, every row of a picture laid out as `layout`
// top-down. Only RGB, RGBA and grey with alpha are reduced; a palette or
// grey picture is kept as it is.
PngReduction ChoosePngReduction(const PictureLayout& layout, std::span<const uint8_t> pixels);

// One row of the picture as the reduction stores it: `out` has room for
// the width times the reduced colour's bytes per pixel.
void ReducePngRow(const PictureLayout& layout, const PngReduction& reduction, const uint8_t* row, uint8_t* out);
