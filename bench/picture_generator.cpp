/*
 * Makes the pixels and header fields of one TGA picture for a benchmark kind. A synthetic
 * generator or the photograph loader first yields one Colour per pixel, row by row from the top,
 * and a converter then turns that list into palette indices, grey values or direct-colour bytes.
 * The synthetic generators share one Random passed by reference, so adding, dropping or reordering
 * a draw shifts the draws after it and changes the picture for a given seed. Pixels are laid out
 * uncompressed even for run-length kinds.
 */
#include "bench/picture_generator.h"

#include <algorithm>
#include <array>
#include <vector>

#include "bench/real_photograph.h"
#include "format/alpha.h"
#include "format/little_endian.h"

namespace {

// splitmix64: small, fast and the same on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be zero; the result lies in 0 to n - 1.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

struct Colour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// A coarse grid of random values, bilinearly interpolated: smooth areas.
class SmoothField {
public:
    static constexpr uint32_t kCell = 256;

    // The two extra grid lines give the last pixel a right and a lower neighbour: at width 300, x
    // = 299 lies in cell 1 and reads column 2 of the 3. columns_ and rows_ must stay declared
    // before values_, whose size is computed from them.
    SmoothField(Random& random, uint32_t width, uint32_t height)
        : columns_(width / kCell + 2), rows_(height / kCell + 2), values_(columns_ * rows_) {
        for (auto& v : values_) v = static_cast<int>(random.below(256));
    }
    int at(uint32_t x, uint32_t y) const {
        const uint32_t cx = x / kCell, cy = y / kCell;
        const int fx = static_cast<int>(x % kCell), fy = static_cast<int>(y % kCell);
        const int k = static_cast<int>(kCell);
        const int top = value(cx, cy) * (k - fx) + value(cx + 1, cy) * fx;
        const int bottom = value(cx, cy + 1) * (k - fx) + value(cx + 1, cy + 1) * fx;
        // Division waits until here, so rounding happens once; the largest sum, 255 * 256 * 256,
        // fits an int. With 0 at the left corners, 200 at the right ones, fx = 64 and fy = 0, top
        // is 12800 and the result is 50.
        return (top * (k - fy) + bottom * fy) / (k * k);
    }

private:
    int value(uint32_t cx, uint32_t cy) const { return values_[cy * columns_ + cx]; }
    uint32_t columns_, rows_;
    std::vector<int> values_;
};

struct Disc {
    int x, y, radius;
    int shift;
};

// Smooth gradients, discs with hard edges, textured regions with noise, and
// neighbours that repeat often enough to make short runs.
std::vector<Colour> Photograph(Random& random, uint32_t width, uint32_t height) {
    constexpr uint32_t kDiscs = 40;
    constexpr uint32_t kRepeatPercent = 45;
    constexpr int kNoise = 6;
    const SmoothField red(random, width, height), green(random, width, height),
        blue(random, width, height), texture(random, width, height);
    std::vector<Disc> discs;
    for (uint32_t i = 0; i < kDiscs; ++i) {
        // Braces evaluate the four draws from left to right, which plain function arguments would
        // not guarantee. Shifts run from -80 to 79, so a disc can darken or brighten.
        discs.push_back({static_cast<int>(random.below(width)), static_cast<int>(random.below(height)),
                         static_cast<int>(random.below(width / 8 + 1)) + 4,
                         static_cast<int>(random.below(160)) - 80});
    }
    std::vector<Colour> out(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            Colour& c = out[static_cast<size_t>(y) * width + x];
            // The first column has no left neighbour, so it computes its own colour and takes no
            // draw here. A repeat copies a finished pixel, so repeats can chain into longer runs.
            if (x > 0 && random.chance(kRepeatPercent)) {
                c = out[static_cast<size_t>(y) * width + x - 1];
                continue;
            }
            int shift = 0;
            for (const Disc& d : discs) {
                const int dx = static_cast<int>(x) - d.x, dy = static_cast<int>(y) - d.y;
                // Shifts add up where discs overlap.
                if (dx * dx + dy * dy < d.radius * d.radius) shift += d.shift;
            }
            // Noise only where the texture field is high; elsewhere smooth.
            const bool textured = texture.at(x, y) > 110;
            const int noise = textured ? static_cast<int>(random.below(2 * kNoise + 1)) - kNoise : 0;
            // Blue takes the noise with the opposite sign, so noise alters the hue as well: fields
            // at 100, shift 30 and noise 5 give 135, 135, 125.
            c = {Clamp(red.at(x, y) + shift + noise), Clamp(green.at(x, y) + shift + noise),
                 Clamp(blue.at(x, y) + shift - noise)};
        }
    }
    return out;
}

// Flat rectangles of a few colours, with lines of dark 5 x 7 glyphs on them.
std::vector<Colour> FlatArtwork(Random& random, uint32_t width, uint32_t height) {
    constexpr uint32_t kColours = 8;
    constexpr uint32_t kRectangles = 24;
    constexpr uint32_t kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = 6, kLineHeight = 10;
    constexpr uint32_t kGlyphs = 64;
    constexpr uint32_t kTextLinePercent = 30;
    std::array<Colour, kColours> colours{};
    for (auto& c : colours) {
        c = {static_cast<uint8_t>(random.below(256)), static_cast<uint8_t>(random.below(256)),
             static_cast<uint8_t>(random.below(256))};
    }
    std::vector<Colour> out(static_cast<size_t>(width) * height, colours[0]);
    for (uint32_t i = 0; i < kRectangles; ++i) {
        const uint32_t x0 = random.below(width), y0 = random.below(height);
        // The added 1 keeps at least one column and min clips at the edge: width 800, x0 = 700 and
        // a draw of 250 give 951, cut to 800.
        const uint32_t x1 = std::min(width, x0 + random.below(width / 2 + 1) + 1);
        const uint32_t y1 = std::min(height, y0 + random.below(height / 2 + 1) + 1);
        const Colour c = colours[random.below(kColours)];
        // Later rectangles cover earlier ones.
        for (uint32_t y = y0; y < y1; ++y) std::fill(&out[y * width + x0], &out[y * width + x1], c);
    }
    std::array<uint64_t, kGlyphs> glyphs{};
    // Only the low 35 bits of each value are used, one per cell of a 5 x 7 glyph.
    for (auto& g : glyphs) g = random.next();
    const Colour ink{16, 16, 24};
    // Only whole lines are drawn: height 25 gives lines at 0 and 10. Glyphs fill seven of the ten
    // rows, and the other three separate the lines.
    for (uint32_t line = 0; line + kLineHeight <= height; line += kLineHeight) {
        if (!random.chance(kTextLinePercent)) continue;
        const uint32_t start = random.below(width / 4 + 1);
        const uint32_t end = std::min(width, start + random.below(width) + 1);
        for (uint32_t x = start; x + kAdvance <= end; x += kAdvance) {
            if (random.chance(15)) continue;  // a space between words
            const uint64_t bits = glyphs[random.below(kGlyphs)];
            for (uint32_t gy = 0; gy < kGlyphHeight; ++gy) {
                for (uint32_t gx = 0; gx < kGlyphWidth; ++gx) {
                    // The cell at gx = 3, gy = 2 is bit 13. Clear bits leave the rectangle beneath
                    // showing.
                    if ((bits >> (gy * kGlyphWidth + gx)) & 1u) out[(line + gy) * width + x + gx] = ink;
                }
            }
        }
    }
    return out;
}

// The weights sum to 256, so white stays 255 and the result fits a byte; pure red gives 19635 >> 8
// = 76.
uint8_t Luma(const Colour& c) { return static_cast<uint8_t>((77 * c.red + 150 * c.green + 29 * c.blue) >> 8); }

constexpr uint32_t kMapEntries = 256;

// A palette of 256 colours and the nearest-by-luma index of each pixel; good
// enough to give the colour-mapped kinds the same structure as the others.
void ToColourMapped(const std::vector<Colour>& colours, TgaPicture& picture) {
    picture.colourMapType = 1;
    picture.mapEntryBits = 24;
    for (uint32_t i = 0; i < kMapEntries; ++i) {
        const auto v = static_cast<uint8_t>(i);
        picture.map.insert(picture.map.end(), {static_cast<uint8_t>(v / 2), v, static_cast<uint8_t>(255 - v)});
    }
    picture.pixels.reserve(colours.size());
    // The luma itself is the index, without a search, since each value from 0 to 255 has a palette
    // entry.
    for (const Colour& c : colours) picture.pixels.push_back(Luma(c));
}

void ToDirect(const std::vector<Colour>& colours, uint8_t depth, TgaPicture& picture) {
    picture.pixels.reserve(colours.size() * (depth == 32 ? 4 : depth == 24 ? 3 : 2));
    for (const Colour& c : colours) {
        if (depth == 16 || depth == 15) {
            // Five bits per channel with blue lowest and the top bit clear: blue 255, green 128,
            // red 8 become 31 + 512 + 1024 = 1567.
            const auto v = static_cast<uint16_t>((c.blue >> 3) | (c.green >> 3) << 5 | (c.red >> 3) << 10);
            AppendLe16(picture.pixels, v);
            continue;
        }
        picture.pixels.insert(picture.pixels.end(), {c.blue, c.green, c.red});
        if (depth == 32) picture.pixels.push_back(kOpaqueAlpha);
    }
}

}  // namespace

TgaPicture GeneratePicture(const BenchKind& kind, uint16_t width, uint16_t height, uint64_t seed) {
    Random random(seed);
    std::vector<Colour> colours;
    switch (kind.content) {
        case Content::Photograph: colours = Photograph(random, width, height); break;
        case Content::FlatArtwork: colours = FlatArtwork(random, width, height); break;
        case Content::RealPhotograph: {
            const std::vector<uint8_t> rgb = RealPhotographRgb(width, height);
            colours.reserve(rgb.size() / 3);
            // Takes whole triples only. When the photograph is missing, rgb is empty, so colours
            // and later the pixels stay empty while the header fields are still set.
            for (size_t i = 0; i + 2 < rgb.size(); i += 3) colours.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
            break;
        }
    }
    TgaPicture picture;
    picture.imageType = kind.imageType;
    picture.width = width;
    picture.height = height;
    picture.pixelDepth = kind.pixelDepth;
    picture.bottomUp = false;
    if (kind.pixelDepth == 32) picture.alphaBits = 8;
    // Masking the run-length bit sends a compressed kind through the same converter as its
    // uncompressed twin.
    switch (kind.imageType & ~kTgaRleBit) {
        case kTgaColourMapped: ToColourMapped(colours, picture); break;
        case kTgaGreyScale:
            picture.pixels.reserve(colours.size());
            for (const Colour& c : colours) picture.pixels.push_back(Luma(c));
            break;
        default: ToDirect(colours, kind.pixelDepth, picture); break;
    }
    return picture;
}

uint64_t DeliveredBytes(const BenchKind& kind, uint32_t width, uint32_t height) {
    const bool direct = (kind.imageType & ~kTgaRleBit) == kTgaDirectColour;
    // Widening the first factor makes the whole product 64-bit. 100 x 50 direct-colour pixels
    // count 15000 bytes even at depth 16; at depth 8, colour-mapped ones count 5000.
    return uint64_t{width} * height * (direct ? 3 : kind.pixelDepth / 8);
}
