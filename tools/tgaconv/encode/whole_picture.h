// The converted picture held whole, for encoders that take it at once
// (WebP, JPEG), each row widened or narrowed to the samples they take.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/tgaconv/encode/picture.h"

enum class Samples { Grey, Rgb, Rgba };

// Whether the layout's pixels can be other than opaque.
bool HasAlpha(const PictureLayout& layout);

class WholePicture {
public:
    // `background` (0xRRGGBB) is what alpha is composited onto when
    // `samples` has none; without it, alpha is to be kept.
    void begin(const PictureLayout& layout, Samples samples, std::optional<uint32_t> background);
    void row(uint32_t y, std::span<const uint8_t> bytes);

    const uint8_t* data() const { return pixels_.data(); }
    uint32_t stride() const { return stride_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    PictureLayout layout_;
    Samples samples_ = Samples::Rgb;
    uint8_t background_[3] = {0, 0, 0};
    uint32_t width_ = 0, height_ = 0, stride_ = 0;
    std::vector<uint8_t> pixels_;
};
