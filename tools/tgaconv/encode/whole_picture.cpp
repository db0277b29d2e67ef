/*
 * Gathers a picture row by row into one buffer of grey, RGB or RGBA samples that an encoder can
 * take whole. begin() fixes the layout, the sample format and the background, so it must come
 * before the rows. row() then expands each source pixel to red, green, blue and alpha, and
 * composites it onto the background unless the samples keep alpha. Rows may come in any order, as
 * y alone sets their place.
 */
#include "tools/tgaconv/encode/whole_picture.h"

#include <algorithm>

#include "format/alpha.h"

namespace {

constexpr uint32_t kRedShift = 16;
constexpr uint32_t kGreenShift = 8;
constexpr uint32_t kByteMask = 0xff;

uint32_t SamplesPerPixel(Samples s) { return s == Samples::Grey ? 1 : s == Samples::Rgb ? 3 : 4; }

// Straight alpha over an opaque background, rounded to nearest.
uint8_t Over(uint32_t colour, uint32_t alpha, uint32_t background) {
    // Full alpha gives the colour back exactly and zero alpha the background; adding half the
    // divisor first turns truncation into rounding.
    return static_cast<uint8_t>((colour * alpha + background * (kOpaqueAlpha - alpha) + kOpaqueAlpha / 2) / kOpaqueAlpha);
}

}  // namespace

bool HasAlpha(const PictureLayout& layout) {
    // A palette counts as having alpha once it lists any, even if each listed value is opaque.
    return layout.colour == PictureColour::Rgba || layout.colour == PictureColour::GreyAlpha ||
           (layout.colour == PictureColour::Palette && !layout.paletteAlpha.empty());
}

void WholePicture::begin(const PictureLayout& layout, Samples samples, std::optional<uint32_t> background) {
    layout_ = layout;
    samples_ = samples;
    const uint32_t rgb = background.value_or(0);
    background_[0] = static_cast<uint8_t>((rgb >> kRedShift) & kByteMask);
    background_[1] = static_cast<uint8_t>((rgb >> kGreenShift) & kByteMask);
    background_[2] = static_cast<uint8_t>(rgb & kByteMask);
    width_ = layout.width;
    height_ = layout.height;
    stride_ = width_ * SamplesPerPixel(samples);
    // Rows that are not delivered stay zero: black, or transparent black in RGBA.
    pixels_.assign(uint64_t{stride_} * height_, 0);
}

// `bytes` must hold a full row in the layout's own format, as its length is not checked here.
void WholePicture::row(uint32_t y, std::span<const uint8_t> bytes) {
    if (y >= height_) return;
    uint8_t* out = pixels_.data() + uint64_t{y} * stride_;
    const uint32_t channels = SamplesPerPixel(samples_);
    const size_t paletteSize = layout_.palette.size();
    for (uint32_t x = 0; x < width_; ++x) {
        uint32_t r = 0, g = 0, b = 0, a = kOpaqueAlpha;
        switch (layout_.colour) {
            case PictureColour::Grey: r = g = b = bytes[x]; break;
            case PictureColour::GreyAlpha: r = g = b = bytes[2 * x]; a = bytes[2 * x + 1]; break;
            case PictureColour::Palette: {
                const uint8_t index = bytes[x];
                // With 4 colours and 2 alphas, index 3 takes its colour and stays opaque, while
                // index 9 becomes opaque black.
                if (index < paletteSize) {
                    const PaletteColour& c = layout_.palette[index];
                    r = c.red, g = c.green, b = c.blue;
                }
                if (index < layout_.paletteAlpha.size()) a = layout_.paletteAlpha[index];
                break;
            }
            case PictureColour::Rgb: r = bytes[3 * x]; g = bytes[3 * x + 1]; b = bytes[3 * x + 2]; break;
            case PictureColour::Rgba:
                r = bytes[4 * x], g = bytes[4 * x + 1], b = bytes[4 * x + 2], a = bytes[4 * x + 3];
                break;
        }
        uint8_t* p = out + uint64_t{x} * channels;
        if (samples_ == Samples::Rgba) {
            p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
            p[3] = static_cast<uint8_t>(a);
            continue;
        }
        const uint8_t red = Over(r, a, background_[0]);
        if (samples_ == Samples::Grey) {
            p[0] = red;  // a grey picture over a grey background: every channel alike
            continue;
        }
        p[0] = red, p[1] = Over(g, a, background_[1]), p[2] = Over(b, a, background_[2]);
    }
}
