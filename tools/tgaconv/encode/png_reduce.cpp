#include "tools/tgaconv/encode/png_reduce.h"

#include <algorithm>
#include <array>

namespace {

constexpr size_t kMaxPaletteEntries = 256;
constexpr uint8_t kOpaque = 255;
// The set of pixels seen, open addressing at most a quarter full.
constexpr size_t kSetSlots = 4 * kMaxPaletteEntries;
constexpr uint64_t kEmptySlot = UINT64_MAX;
// A pixel's sort key: its bytes as R, G, B, A from the top, and above
// them a bit for opaque, so that translucent entries come first and tRNS
// stays short.
constexpr int kOpaqueKeyShift = 32;
constexpr uint32_t kKnuthHash = 2654435761u;

uint64_t KeyOf(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint32_t rgba = uint32_t{r} << 24 | uint32_t{g} << 16 | uint32_t{b} << 8 | a;
    return uint64_t{a == kOpaque} << kOpaqueKeyShift | rgba;
}

// The different pixels of a picture, as long as there are few enough for a palette.
class PixelSet {
public:
    PixelSet() { slots_.fill(kEmptySlot); }

    // False once there are more than a palette holds.
    bool add(uint64_t key) {
        size_t at = (static_cast<uint32_t>(key) * kKnuthHash) % kSetSlots;
        while (slots_[at] != key) {
            if (slots_[at] == kEmptySlot) {
                if (count_ == kMaxPaletteEntries) return false;
                slots_[at] = key;
                ++count_;
                break;
            }
            at = (at + 1) % kSetSlots;
        }
        return true;
    }

    std::vector<uint64_t> sorted() const {
        std::vector<uint64_t> keys;
        for (const uint64_t k : slots_) {
            if (k != kEmptySlot) keys.push_back(k);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

private:
    std::array<uint64_t, kSetSlots> slots_;
    size_t count_ = 0;
};

// What every pixel has in common, each fact dropped at its first exception.
struct Facts {
    bool opaque = true;
    bool grey = true;
    bool few = true;  // at most a palette's pixels, all in `set`
    PixelSet set;

    bool anyLeft() const { return opaque || grey || few; }
};

void Survey(const PictureLayout& layout, std::span<const uint8_t> pixels, Facts& f) {
    const uint32_t bytes = layout.pixelBytes();
    const bool hasAlpha = layout.colour == PictureColour::Rgba || layout.colour == PictureColour::GreyAlpha;
    const bool colour = layout.colour != PictureColour::GreyAlpha;
    f.opaque = hasAlpha;
    f.grey = colour;
    f.few = colour;
    for (size_t i = 0; i + bytes <= pixels.size() && f.anyLeft(); i += bytes) {
        const uint8_t* p = pixels.data() + i;
        const uint8_t a = hasAlpha ? p[bytes - 1] : kOpaque;
        if (a != kOpaque) f.opaque = false;
        if (!colour) continue;
        if (p[0] != p[1] || p[1] != p[2]) f.grey = false;
        if (f.few && !f.set.add(KeyOf(p[0], p[1], p[2], a))) f.few = false;
    }
}

}  // namespace

PngReduction ChoosePngReduction(const PictureLayout& layout, std::span<const uint8_t> pixels) {
    PngReduction r;
    r.colour = layout.colour;
    const bool reducible = layout.colour == PictureColour::Rgb || layout.colour == PictureColour::Rgba ||
                           layout.colour == PictureColour::GreyAlpha;
    if (!reducible || pixels.empty()) return r;
    Facts f;
    Survey(layout, pixels, f);
    const bool opaque = layout.colour == PictureColour::Rgb || f.opaque;
    // Grey takes a byte a pixel and no palette: before a palette when both
    // are exact. A palette takes a byte a pixel where grey with alpha takes two.
    if (layout.colour == PictureColour::GreyAlpha) {
        if (opaque) r.colour = PictureColour::Grey;
    } else if (opaque && f.grey) {
        r.colour = PictureColour::Grey;
    } else if (f.few) {
        r.colour = PictureColour::Palette;
    } else if (f.grey) {
        r.colour = PictureColour::GreyAlpha;
    } else if (opaque) {
        r.colour = PictureColour::Rgb;
    }
    if (r.colour != PictureColour::Palette) return r;
    r.keys = f.set.sorted();
    for (const uint64_t k : r.keys) {
        const auto rgba = static_cast<uint32_t>(k);
        r.palette.push_back({static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
                             static_cast<uint8_t>(rgba >> 8)});
        if ((k >> kOpaqueKeyShift) == 0) r.paletteAlpha.push_back(static_cast<uint8_t>(rgba));
    }
    return r;
}

void ReducePngRow(const PictureLayout& layout, const PngReduction& r, const uint8_t* row, uint8_t* out) {
    const uint32_t bytes = layout.pixelBytes();
    const bool hasAlpha = layout.colour == PictureColour::Rgba || layout.colour == PictureColour::GreyAlpha;
    for (uint32_t x = 0; x < layout.width; ++x) {
        const uint8_t* p = row + uint64_t{x} * bytes;
        const uint8_t a = hasAlpha ? p[bytes - 1] : kOpaque;
        switch (r.colour) {
            case PictureColour::Grey: *out++ = p[0]; break;
            case PictureColour::GreyAlpha: *out++ = p[0]; *out++ = a; break;
            case PictureColour::Rgb: out = std::copy(p, p + 3, out); break;
            case PictureColour::Rgba: out = std::copy(p, p + 4, out); break;
            case PictureColour::Palette: {
                const uint64_t key = KeyOf(p[0], p[1], p[2], a);
                *out++ = static_cast<uint8_t>(std::lower_bound(r.keys.begin(), r.keys.end(), key) - r.keys.begin());
                break;
            }
        }
    }
}
