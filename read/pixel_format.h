// Rows of the converted picture into the pixel format a caller asks for,
// as stb_image converts: grey replicated into red, green and blue; red,
// green and blue to grey by the weights 77, 150, 29 (of 256); palette
// indices looked up; a missing alpha opaque; an unwanted one dropped.
#pragma once

#include <cstdint>

#include "read/alpha_rules.h"
#include "read/read_picture.h"

enum class PixelFormat : uint32_t { Grey = 1, GreyAlpha = 2, Rgb = 3, Rgba = 4, Index = 5 };

constexpr uint32_t PixelFormatBytes(PixelFormat f) { return f == PixelFormat::Index ? 1 : static_cast<uint32_t>(f); }

// The format a layout's rows are in, a palette's being indices.
PixelFormat NaturalFormat(const PixelLayout& layout);
// Whether the layout's palette gives an entry other than opaque.
bool PaletteHasAlpha(const PixelLayout& layout);

// Each palette entry as red, green, blue, alpha, 256 of them (those the
// layout lacks opaque black).
struct PaletteTable {
    uint8_t rgba[256 * 4];
};
void FillPaletteTable(const PixelLayout& layout, PaletteTable& table);

// `width` pixels of `from` at `in` as `to` at `out`; Index only from Index.
// `ssse3`: HaveSsse3()'s answer.
void ConvertPixels(PixelFormat from, const PaletteTable* palette, const uint8_t* in, PixelFormat to, uint8_t* out,
                   uint32_t width, bool ssse3);
