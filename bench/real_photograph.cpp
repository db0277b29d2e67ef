#include "bench/real_photograph.h"

#include <string>

#include "bench/stb_baseline.h"

namespace {

// The source coordinate of `at` in a picture of `size` shown `shown` wide:
// centred when shown is smaller, reflected at the edges when larger.
uint32_t SourceCoordinate(uint32_t at, uint32_t shown, uint32_t size) {
    if (shown <= size) return (size - shown) / 2 + at;
    const uint32_t period = 2 * size;
    const uint32_t folded = at % period;
    return folded < size ? folded : period - 1 - folded;
}

}  // namespace

std::vector<uint8_t> RealPhotographRgb(uint32_t width, uint32_t height) {
    constexpr size_t kRgb = 3;
    const RgbImage photo = StbDecodeJpegFile(kRealPhotographPath);
    std::vector<uint8_t> out;
    if (photo.rgb.empty()) return out;
    out.resize(size_t{width} * height * kRgb);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t sy = SourceCoordinate(y, height, photo.height);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t sx = SourceCoordinate(x, width, photo.width);
            const uint8_t* from = &photo.rgb[(size_t{sy} * photo.width + sx) * kRgb];
            uint8_t* to = &out[(size_t{y} * width + x) * kRgb];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return out;
}
