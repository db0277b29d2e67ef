/*
 * Builds a fixed set of 24 by 16 pictures by arithmetic alone, so each run gives the same bytes.
 * Level supplies the pattern; Direct, Grey and Mapped lay it out for their image type over a
 * common Frame, and Samples chooses type, depth and orientation. Pixels are stored here from the
 * top row down, left to right and unpacked, whatever the flags say: the writer does the reordering
 * and the run-length packing.
 */
#include "tools/tgagen/samples.h"

#include <cstdint>

namespace {

constexpr uint16_t kWidth = 24;
constexpr uint16_t kHeight = 16;
constexpr uint32_t kMapEntries = 32;
constexpr uint16_t kMapOffset = 8;

// Flat bands (long runs), a gradient and a checker corner (short raw packets),
// so run-length files mix run and raw packets. Answers a level 0 to 255 per
// channel.
uint8_t Level(uint32_t x, uint32_t y, uint32_t channel) {
    if (y < kHeight / 4) return static_cast<uint8_t>(channel == 0 ? 200 : channel == 1 ? 40 : 90);
    // Columns 18 to 23 of rows 12 to 15. Neighbours in a row alternate between 255 and 0, so no
    // run can form here.
    if (x >= kWidth * 3 / 4 && y >= kHeight * 3 / 4) return ((x + y) % 2 == 0) ? 255 : 0;
    // Each step in x adds 11 or 12, so neighbours differ. At x 1, y 4, channel 0 gives 11 + 52 + 0
    // = 63 and channel 1 gives 11 + 104 + 71 = 186.
    return static_cast<uint8_t>((x * 255 / (kWidth - 1) + y * 13 * (channel + 1) + channel * 71) % 256);
}

void Put16(std::vector<uint8_t>& out, uint32_t r, uint32_t g, uint32_t b, bool attribute) {
    // The top five bits of each channel are kept, red highest, and the low byte goes out first.
    // The band's 200, 40, 90 become 25, 5, 11, packed as 0x64AB and stored as AB 64.
    const uint32_t v = (attribute ? 0x8000u : 0u) | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The fields every sample sets alike.
TgaPicture Frame(uint8_t type, uint8_t depth, bool bottomUp) {
    TgaPicture p;
    p.imageType = type;
    p.width = kWidth;
    p.height = kHeight;
    p.pixelDepth = depth;
    p.bottomUp = bottomUp;
    return p;
}

TgaPicture Direct(uint8_t type, uint8_t depth, bool bottomUp) {
    TgaPicture p = Frame(type, depth, bottomUp);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t r = Level(x, y, 0), g = Level(x, y, 1), b = Level(x, y, 2);
            if (depth == 15 || depth == 16) {
                // At 16 bits the even columns alone set the attribute bit, which makes any two
                // neighbours in a row differ; at 15 bits it stays clear.
                Put16(p.pixels, r, g, b, depth == 16 && x % 2 == 0);
                continue;
            }
            p.pixels.insert(p.pixels.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
            // Alpha falls by 8 a row, from 255 at the top to 135 in row 15.
            if (depth == 32) p.pixels.push_back(static_cast<uint8_t>(255 - y * 8));
        }
    }
    if (depth == 32) p.alphaBits = 8;
    if (depth == 16) p.alphaBits = 1;
    return p;
}

TgaPicture Grey(uint8_t type, uint8_t depth, bool bottomUp) {
    TgaPicture p = Frame(type, depth, bottomUp);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            p.pixels.push_back(Level(x, y, 1));
            // The second byte is alpha: 255 in the left half, and in the right half 0 in the top
            // row up to 240 in the last.
            if (depth == 16) p.pixels.push_back(static_cast<uint8_t>(x < kWidth / 2 ? 255 : y * 16));
        }
    }
    if (depth == 16) p.alphaBits = 8;
    return p;
}

TgaPicture Mapped(uint8_t type, uint8_t entryBits, uint16_t firstEntry, bool bottomUp) {
    // The pixels are 8-bit indices whatever the map holds; `entryBits` sets the width of the map's
    // entries only.
    TgaPicture p = Frame(type, 8, bottomUp);
    p.colourMapType = 1;
    p.mapFirstEntry = firstEntry;
    p.mapEntryBits = entryBits;
    for (uint32_t i = 0; i < kMapEntries; ++i) {
        const uint32_t r = i * 8, g = 255 - i * 8, b = (i * 40) % 256;
        if (entryBits == 15 || entryBits == 16) {
            Put16(p.map, r, g, b, false);
            continue;
        }
        p.map.insert(p.map.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
        if (entryBits == 32) p.map.push_back(0xFF);
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Indices count from `firstEntry`, not from 0. With an offset of 8, level 200 gives 8
            // + 200 % 32 = 16, which is entry 8 of the stored map; the highest index, 39, still
            // fits the byte.
            p.pixels.push_back(static_cast<uint8_t>(firstEntry + Level(x, y, 0) % kMapEntries));
        }
    }
    return p;
}

// The text's bytes without its terminating NUL.
std::vector<uint8_t> Id(const char* text) { return {text, text + std::char_traits<char>::length(text)}; }

}  // namespace

std::vector<Sample> Samples() {
    std::vector<Sample> s;
    auto add = [&s](std::string name, TgaPicture p) { s.push_back({std::move(name), std::move(p)}); };

    TgaPicture mapped = Mapped(kTgaColourMapped, 24, 0, true);
    mapped.id = Id("tgagen colour-mapped sample");
    add("mapped-8-map24-bottomup-id.tga", mapped);
    add("mapped-rle-8-map16-offset-topdown.tga", Mapped(kTgaRleColourMapped, 16, kMapOffset, false));
    add("mapped-8-map32-offset-bottomup.tga", Mapped(kTgaColourMapped, 32, kMapOffset, true));
    add("mapped-rle-8-map15-bottomup.tga", Mapped(kTgaRleColourMapped, 15, 0, true));

    add("direct-15-topdown.tga", Direct(kTgaDirectColour, 15, false));
    add("direct-16-bottomup.tga", Direct(kTgaDirectColour, 16, true));
    add("direct-24-topdown.tga", Direct(kTgaDirectColour, 24, false));
    add("direct-32-bottomup.tga", Direct(kTgaDirectColour, 32, true));
    add("direct-rle-16-topdown.tga", Direct(kTgaRleDirectColour, 16, false));
    add("direct-rle-24-bottomup.tga", Direct(kTgaRleDirectColour, 24, true));
    add("direct-rle-32-topdown.tga", Direct(kTgaRleDirectColour, 32, false));
    TgaPicture mirrored = Direct(kTgaRleDirectColour, 24, true);
    // Setting the flag afterwards is enough: the pixels stay in left to right order, and the
    // writer reverses each row.
    mirrored.rightToLeft = true;
    add("direct-rle-24-bottomup-righttoleft.tga", mirrored);
    TgaPicture mirroredTop = Direct(kTgaDirectColour, 32, false);
    mirroredTop.rightToLeft = true;
    add("direct-32-topdown-righttoleft.tga", mirroredTop);

    TgaPicture grey = Grey(kTgaGreyScale, 8, true);
    grey.id = Id("grey");
    add("grey-8-bottomup-id.tga", grey);
    add("grey-16-topdown.tga", Grey(kTgaGreyScale, 16, false));
    add("grey-rle-8-topdown.tga", Grey(kTgaRleGreyScale, 8, false));
    add("grey-rle-16-bottomup.tga", Grey(kTgaRleGreyScale, 16, true));
    return s;
}
