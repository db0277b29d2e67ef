/*
 * Converts rows of pixels from a layout's own format to the one a caller wants. ConvertPixels
 * turns two run-time formats into one compiled loop: it switches on the source, ConvertFrom on the
 * target, and Convert takes pixels through Load and Store by way of a common red, green, blue,
 * alpha form. For palette pictures FillPaletteTable must have filled the table first, since Load
 * takes colour and alpha from it. Nothing is remembered between calls.
 */
#include "read/pixel_format.h"

#include <cstring>

#include "read/simd.h"

namespace {

// The weights add up to 256, so the shift by 8 divides by their sum and no result passes 255:
// white gives 255 * 256 >> 8 = 255, pure red 255 * 77 >> 8 = 76. A change to one weight needs a
// matching change to another.
constexpr uint32_t kRedWeight = 77;
constexpr uint32_t kGreenWeight = 150;
constexpr uint32_t kBlueWeight = 29;
constexpr uint32_t kWeightShift = 8;
constexpr size_t kPaletteEntries = 256;

inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint8_t>((r * kRedWeight + g * kGreenWeight + b * kBlueWeight) >> kWeightShift);
}

// The form a pixel has between Load and Store. `grey` follows from the source format alone, so a
// palette entry with equal channels still goes through Luma, which gives the same value back.
struct Pixel {
    uint8_t r, g, b, a;
    bool grey;  // r == g == b by construction
};

template <PixelFormat From>
inline Pixel Load(const uint8_t* p, const PaletteTable* palette) {
    if constexpr (From == PixelFormat::Grey) return {p[0], p[0], p[0], kOpaqueAlpha, true};
    if constexpr (From == PixelFormat::GreyAlpha) return {p[0], p[0], p[0], p[1], true};
    if constexpr (From == PixelFormat::Rgb) return {p[0], p[1], p[2], kOpaqueAlpha, false};
    if constexpr (From == PixelFormat::Rgba) return {p[0], p[1], p[2], p[3], false};
    if constexpr (From == PixelFormat::Index) {
        // No range check is needed: a one-byte index is at most 255 and the table holds 256
        // entries of 4 bytes.
        const uint8_t* e = palette->rgba + size_t{p[0]} * 4;
        return {e[0], e[1], e[2], e[3], false};
    }
}

template <PixelFormat To>
inline void Store(const Pixel& px, uint8_t* q) {
    if constexpr (To == PixelFormat::Grey) q[0] = px.grey ? px.r : Luma(px.r, px.g, px.b);
    if constexpr (To == PixelFormat::GreyAlpha) {
        q[0] = px.grey ? px.r : Luma(px.r, px.g, px.b);
        q[1] = px.a;
    }
    if constexpr (To == PixelFormat::Rgb) {
        q[0] = px.r;
        q[1] = px.g;
        q[2] = px.b;
    }
    if constexpr (To == PixelFormat::Rgba) {
        q[0] = px.r;
        q[1] = px.g;
        q[2] = px.b;
        q[3] = px.a;
    }
}

template <PixelFormat From, PixelFormat To>
void Convert(const PaletteTable* palette, const uint8_t* in, uint8_t* out, uint32_t width, bool ssse3) {
    constexpr uint32_t inBytes = PixelFormatBytes(From);
    constexpr uint32_t outBytes = PixelFormatBytes(To);
    uint32_t x = 0;
    if constexpr (From == PixelFormat::Grey && To == PixelFormat::Rgba) {
        if (ssse3) {
            // The answer is the number of pixels done, which is also the number of input bytes, a
            // grey pixel being one byte. The loop below finishes the row from there.
            x = GreyToRgbaSsse3(in, out, width);
            in += x;
            out += size_t{x} * outBytes;
        }
    }
    for (; x < width; ++x, in += inBytes, out += outBytes) Store<To>(Load<From>(in, palette), out);
}

template <PixelFormat From>
void ConvertFrom(const PaletteTable* palette, const uint8_t* in, PixelFormat to, uint8_t* out, uint32_t width,
                 bool ssse3) {
    switch (to) {
        case PixelFormat::Grey: return Convert<From, PixelFormat::Grey>(palette, in, out, width, ssse3);
        case PixelFormat::GreyAlpha: return Convert<From, PixelFormat::GreyAlpha>(palette, in, out, width, ssse3);
        case PixelFormat::Rgb: return Convert<From, PixelFormat::Rgb>(palette, in, out, width, ssse3);
        case PixelFormat::Rgba: return Convert<From, PixelFormat::Rgba>(palette, in, out, width, ssse3);
        // Nothing is written for this target. Index to Index does not come here, as ConvertPixels
        // copies it beforehand.
        case PixelFormat::Index: return;
    }
}

}  // namespace

PixelFormat NaturalFormat(const PixelLayout& layout) {
    switch (layout.colour) {
        case PictureColour::Grey: return PixelFormat::Grey;
        case PictureColour::GreyAlpha: return PixelFormat::GreyAlpha;
        case PictureColour::Palette: return PixelFormat::Index;
        case PictureColour::Rgb: return PixelFormat::Rgb;
        case PictureColour::Rgba: return PixelFormat::Rgba;
    }
    return PixelFormat::Rgb;
}

// The alpha list may be shorter than the palette; entries past its end count as opaque, so an
// empty list answers false.
bool PaletteHasAlpha(const PixelLayout& layout) {
    for (const uint8_t a : layout.paletteAlpha) {
        if (a != kOpaqueAlpha) return true;
    }
    return false;
}

void FillPaletteTable(const PixelLayout& layout, PaletteTable& table) {
    // All 256 entries are filled whatever the palette's length, because Load looks up any byte
    // without a check.
    for (size_t k = 0; k < kPaletteEntries; ++k) {
        uint8_t* e = table.rgba + k * 4;
        const PaletteColour c = k < layout.palette.size() ? layout.palette[k] : PaletteColour{};
        e[0] = c.red;
        e[1] = c.green;
        e[2] = c.blue;
        e[3] = k < layout.paletteAlpha.size() ? layout.paletteAlpha[k] : kOpaqueAlpha;
    }
}

void ConvertPixels(PixelFormat from, const PaletteTable* palette, const uint8_t* in, PixelFormat to, uint8_t* out,
                   uint32_t width, bool ssse3) {
    // Equal formats are a plain copy, so `in` and `out` must not overlap; `palette` is read only
    // when `from` is Index.
    if (from == to) {
        memcpy(out, in, size_t{width} * PixelFormatBytes(from));
        return;
    }
    switch (from) {
        case PixelFormat::Grey: return ConvertFrom<PixelFormat::Grey>(palette, in, to, out, width, ssse3);
        case PixelFormat::GreyAlpha: return ConvertFrom<PixelFormat::GreyAlpha>(palette, in, to, out, width, ssse3);
        case PixelFormat::Rgb: return ConvertFrom<PixelFormat::Rgb>(palette, in, to, out, width, ssse3);
        case PixelFormat::Rgba: return ConvertFrom<PixelFormat::Rgba>(palette, in, to, out, width, ssse3);
        case PixelFormat::Index: return ConvertFrom<PixelFormat::Index>(palette, in, to, out, width, ssse3);
    }
}
