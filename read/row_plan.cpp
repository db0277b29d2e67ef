/*
 * Decides once per picture how decoded pixels become output pixels, then applies that to each row.
 * MakeRowPlan picks the output layout and a PixelMap from the decoder's description, the header
 * and the alpha decision, and prepares the palette and alpha tables. RowPlan::convert is const and
 * follows the plan row by row, walking backwards through mirrored rows and adding to the caller's
 * count of unknown indices. The colour swaps go through SwapRedBlue, which uses vector code where
 * it can and words or single bytes for the rest.
 */
#include "read/row_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "format/little_endian.h"
#include "host/widen5.h"
#include "read/simd.h"

namespace {

// A PNG palette holds at most 256 entries, which is also as far as an 8-bit index reaches.
constexpr uint32_t kPngPaletteMax = 256;
constexpr uint32_t kIndexBits8 = 8;
constexpr uint32_t kIndexBits16 = 16;
constexpr uint32_t kGreyBits = 8;
constexpr uint32_t kGreyAlphaBits = 16;
constexpr uint32_t kDirectBits = 24;
constexpr PaletteColour kBlack{};
constexpr uint32_t kStoredBits32 = 32;
constexpr uint32_t kStoredBits16 = 16;
// The fields of a 16-bit pixel: blue in the low five bits, then green, then red.
constexpr unsigned kGreenShift = 5;
constexpr unsigned kRedShift = 10;

}  // namespace

// Checks the delivered depth against the kind of image and refuses combinations convert() has no
// case for. `mapAlpha` matters only when the alpha decision names the map entries as its source.
std::optional<RowPlan> MakeRowPlan(const ImageDescription& d, const TgaHeader& h, std::string* why,
                                   const AlphaDecision& alpha, std::span<const uint8_t> mapAlpha) {
    RowPlan plan;
    plan.ssse3 = HaveSsse3();
    plan.layout.width = d.width;
    plan.layout.height = d.height;
    plan.bottomUp = d.bottomUp;
    plan.mirror = h.rightToLeft();
    plan.deliveredPixelBytes = d.bitsPerPixel / 8;
    plan.bytesPastEndPossible = h.runLength() && d.kind != ImageKind::DirectColour;
    // The message gives the depth in the header, while the tests that lead here look at the
    // delivered depth; the two can differ.
    auto refuse = [&] {
        *why = "unsupported pixel depth " + std::to_string(h.pixelDepth);
        return std::nullopt;
    };
    // Has to come before the switch: these pixels are described as grey-scale though they hold
    // colours, and a 16-bit one would otherwise be taken for grey with alpha.
    if (alpha.source == AlphaSource::StoredPixels) {
        // The grey-scale view delivers the stored pixels.
        if (d.kind != ImageKind::GreyScale || (d.bitsPerPixel != kStoredBits32 && d.bitsPerPixel != kStoredBits16)) {
            return refuse();
        }
        plan.layout.colour = PictureColour::Rgba;
        plan.map = d.bitsPerPixel == kStoredBits32 ? PixelMap::StoredBgra : PixelMap::Stored16;
        plan.premultiplied = alpha.premultiplied;
        // The view reads zeros past the end without telling.
        plan.bytesPastEndPossible = h.runLength();
        return plan;
    }
    const bool withMapAlpha = alpha.source == AlphaSource::MapEntries && !mapAlpha.empty();
    // Entries past the end of the alpha list are opaque.
    auto alphaOf = [&](size_t index) { return index < mapAlpha.size() ? mapAlpha[index] : kOpaqueAlpha; };
    // Premultiplied entries: their colours divided out, once, here.
    std::vector<PaletteColour> palette = d.palette;
    // Done before the palette is used below, so that the search for black and both palette outputs
    // see the divided colours.
    if (withMapAlpha && alpha.premultiplied) {
        for (size_t k = 0; k < palette.size(); ++k) {
            const uint8_t a = alphaOf(k);
            palette[k] = {Unpremultiply(palette[k].red, a), Unpremultiply(palette[k].green, a), Unpremultiply(palette[k].blue, a)};
        }
    }
    switch (d.kind) {
        case ImageKind::GreyScale:
            if (d.bitsPerPixel == kGreyBits) {
                plan.layout.colour = PictureColour::Grey;
            } else if (d.bitsPerPixel == kGreyAlphaBits) {
                plan.layout.colour = PictureColour::GreyAlpha;
            } else {
                return refuse();
            }
            plan.map = PixelMap::Copy;
            return plan;
        case ImageKind::ColourMapped:
            if (d.bitsPerPixel == kIndexBits8) {
                plan.layout.colour = PictureColour::Palette;
                plan.map = PixelMap::PaletteIndex;
                // The layout's palette may still grow by one entry below; paletteEntries stays at
                // the number the file gave, and convert() judges indices by that.
                const uint32_t kept = std::min<uint32_t>(palette.size(), kPngPaletteMax);
                plan.layout.palette.assign(palette.begin(), palette.begin() + kept);
                plan.paletteEntries = kept;
                // An index without an entry is drawn opaque black: with an
                // entry of our own when the palette has no opaque black and
                // room for one (past the tRNS entries, so opaque).
                auto opaqueBlack = [&](uint32_t k) { return palette[k] == kBlack && (!withMapAlpha || alphaOf(k) == kOpaqueAlpha); };
                uint32_t black = 0;
                while (black < kept && !opaqueBlack(black)) ++black;
                if (black < kept) {
                    plan.blackIndex = static_cast<uint8_t>(black);
                } else if (kept < kPngPaletteMax) {
                    // With 16 entries and no opaque black, blackIndex is 16 and the layout gets 17
                    // entries. A pixel of index 200 is written as 16 and counted, and so is a
                    // pixel of index 16, since paletteEntries is still 16.
                    plan.blackIndex = static_cast<uint8_t>(kept);
                    plan.layout.palette.push_back(kBlack);
                }
                if (withMapAlpha) {
                    // tRNS holds entries up to the last one not opaque.
                    for (uint32_t k = 0; k < kept; ++k) plan.layout.paletteAlpha.push_back(alphaOf(k));
                    // Alphas 0, 255, 128, 255, 255 are cut to 0, 255, 128. The 255 in the middle
                    // stays because a tRNS value belongs to an entry by its position. A list that
                    // is opaque throughout ends up empty.
                    while (!plan.layout.paletteAlpha.empty() && plan.layout.paletteAlpha.back() == kOpaqueAlpha) {
                        plan.layout.paletteAlpha.pop_back();
                    }
                }
                return plan;
            }
            // Indices of 16 bits can go beyond a PNG palette, so the picture becomes direct colour
            // and convert() looks up each pixel.
            if (d.bitsPerPixel == kIndexBits16) {
                plan.layout.colour = withMapAlpha ? PictureColour::Rgba : PictureColour::Rgb;
                plan.map = withMapAlpha ? PixelMap::PaletteLookupAlpha : PixelMap::PaletteLookup;
                plan.palette = palette;
                if (withMapAlpha) {
                    // The alpha list is given the palette's length, so one range check on the
                    // index in convert() covers both tables.
                    plan.alpha.resize(palette.size());
                    for (size_t k = 0; k < palette.size(); ++k) plan.alpha[k] = alphaOf(k);
                }
                return plan;
            }
            return refuse();
        case ImageKind::DirectColour:
            if (d.bitsPerPixel != kDirectBits) return refuse();
            plan.layout.colour = PictureColour::Rgb;
            plan.map = PixelMap::SwapBgr;
            return plan;
    }
    return refuse();
}

namespace {

// Blue, green, red (and alpha) to red, green, blue (and alpha), a pixel
// a word: bytes 0 and 2 trade places, byte 3 is kept or made opaque.
constexpr uint32_t kKeptBytes = 0xFF00FF00u;
constexpr uint32_t kLowByte = 0xFFu;
constexpr uint32_t kOpaqueWord = 0xFF000000u;
constexpr uint32_t kMiddleByte = 0x0000FF00u;
constexpr int kTwoBytes = 16;

// Copying with memcpy allows any alignment. The masks take byte 0 in memory as the low byte of the
// word, that is, little-endian order.
inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void StoreWord(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// Bytes 10 20 30 40 (hex) load as 0x40302010. The kept part is 0x40002000, 0x30 comes down to the
// low byte and 0x10 goes up to the third, giving 0x40102030, stored as 30 20 10 40.
inline uint32_t SwapWord(uint32_t v) { return (v & kKeptBytes) | ((v >> kTwoBytes) & kLowByte) | ((v & kLowByte) << kTwoBytes); }

// `src` is the first pixel to be read and `step` the signed distance to the next, so a mirrored
// row starts at its last pixel. Input and output must not overlap, as __restrict promises the
// compiler.
template <uint32_t InBytes, uint32_t OutBytes>
void SwapRedBlue(const uint8_t* __restrict src, ptrdiff_t step, uint8_t* __restrict out, uint32_t count, bool ssse3,
                 bool streamed) {
    uint32_t x = 0;
    if constexpr (InBytes == 4 && OutBytes == 4) {
        // The vector routine only walks forwards, so mirrored rows skip it. It answers how many
        // pixels it did, and the loop goes on from there.
        if (step > 0) {
            x = BgraToRgbaSse2(src, out, count, streamed);
            src += size_t{x} * InBytes;
            out += size_t{x} * OutBytes;
        }
        for (; x < count; ++x, src += step, out += OutBytes) StoreWord(out, SwapWord(LoadWord(src)));
        return;
    }
    if constexpr (InBytes == 3 && OutBytes == 4) {
        if (step > 0 && ssse3) {
            x = BgrToRgbaSsse3(src, out, count, streamed);
            src += size_t{x} * InBytes;
            out += size_t{x} * OutBytes;
        }
    }
    // A word load takes one byte past a 3-byte pixel: not for the last one
    // in memory, which a mirrored row meets first (it takes the bytes one by one).
    const uint32_t wordSafe = step < 0 || count == 0 ? 0 : count - 1;
    for (; x < wordSafe; ++x, src += step, out += OutBytes) {
        const uint32_t v = LoadWord(src);
        const uint32_t rgb = (v & kMiddleByte) | ((v >> kTwoBytes) & kLowByte) | ((v & kLowByte) << kTwoBytes);
        if constexpr (OutBytes == 4) {
            StoreWord(out, rgb | kOpaqueWord);
        } else {
            // Written byte by byte, because a word store would touch a fourth byte, past the end
            // of the row at its last pixel.
            out[0] = static_cast<uint8_t>(rgb);
            out[1] = static_cast<uint8_t>(rgb >> 8);
            out[2] = static_cast<uint8_t>(rgb >> kTwoBytes);
        }
    }
    // Takes the last pixel of a forward row unless the vector code has done it, and the whole of a
    // mirrored one.
    for (; x < count; ++x, src += step, out += OutBytes) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
        if constexpr (OutBytes == 4) out[3] = kOpaqueAlpha;
    }
}

template <uint32_t InBytes, uint32_t OutBytes>
void SwapRedBlue(const uint8_t* src, bool mirror, uint8_t* out, uint32_t count, bool ssse3, bool streamed) {
    if (mirror) {
        SwapRedBlue<InBytes, OutBytes>(src, -static_cast<ptrdiff_t>(InBytes), out, count, ssse3, streamed);
    } else {
        SwapRedBlue<InBytes, OutBytes>(src, static_cast<ptrdiff_t>(InBytes), out, count, ssse3, streamed);
    }
}

}  // namespace

// `out` needs room for a full row: width times 4 bytes when an Rgb layout is widened, otherwise
// width times the layout's pixel size. `outOfPalette` is added to and not reset, so it can run
// over the whole picture.
void RowPlan::convert(std::span<const uint8_t> in, uint8_t* out, uint64_t& outOfPalette, bool rgba,
                      bool streamed) const {
    constexpr uint32_t kRgbaBytes = 4;
    const uint32_t width = layout.width;
    // `rgba` changes only Rgb layouts; any other keeps its own pixel size.
    const bool widened = rgba && layout.colour == PictureColour::Rgb;
    const uint32_t outBytes = widened ? kRgbaBytes : layout.pixelBytes();
    const uint32_t inBytes = deliveredPixelBytes;
    // Only complete pixels count: 25 bytes of 3-byte pixels make 8, and the odd byte is ignored.
    // The divisor is not 0, since the depths MakeRowPlan accepts are 8, 16, 24 and 32 bits.
    const uint32_t whole = static_cast<uint32_t>(std::min<uint64_t>(width, in.size() / inBytes));
    if (whole < width) memset(out + uint64_t{whole} * outBytes, 0, uint64_t{width - whole} * outBytes);
    // A right-to-left row is stored with its rightmost pixel first: walk it backwards.
    const uint8_t* src = in.data() + (mirror && whole > 0 ? uint64_t{whole - 1} * inBytes : 0);
    const ptrdiff_t step = mirror ? -static_cast<ptrdiff_t>(inBytes) : static_cast<ptrdiff_t>(inBytes);
    switch (map) {
        case PixelMap::Copy:
            if (!mirror) {
                memcpy(out, src, uint64_t{whole} * outBytes);
                return;
            }
            for (uint32_t x = 0; x < whole; ++x, src += step, out += outBytes) memcpy(out, src, outBytes);
            return;
        case PixelMap::PaletteIndex:
            for (uint32_t x = 0; x < whole; ++x, src += step) {
                // Compared with the file's own entry count and not the layout's palette, which may
                // hold an added black.
                const bool known = src[0] < paletteEntries;
                out[x] = known ? src[0] : blackIndex;
                outOfPalette += known ? 0 : 1;
            }
            return;
        case PixelMap::PaletteLookup:
        case PixelMap::PaletteLookupAlpha: {
            const bool withAlpha = map == PixelMap::PaletteLookupAlpha;
            // The fourth byte is written only when the output pixel has one; in a 3-byte row it
            // would be the next pixel's red.
            const bool opaque = widened && !withAlpha;
            for (uint32_t x = 0; x < whole; ++x, src += step, out += outBytes) {
                const uint32_t index = LoadLe16(src);
                const bool known = index < palette.size();
                const PaletteColour c = known ? palette[index] : kBlack;
                outOfPalette += known ? 0 : 1;
                out[0] = c.red;
                out[1] = c.green;
                out[2] = c.blue;
                if (withAlpha) out[3] = known ? alpha[index] : kOpaqueAlpha;
                if (opaque) out[3] = kOpaqueAlpha;
            }
            return;
        }
        case PixelMap::SwapBgr:
            if (widened) {
                SwapRedBlue<3, 4>(src, mirror, out, whole, ssse3, streamed);
            } else {
                // Output of 3 bytes a pixel has no vector path here, so there is nothing for
                // `streamed` to act on.
                SwapRedBlue<3, 3>(src, mirror, out, whole, ssse3, false);
            }
            return;
        case PixelMap::StoredBgra:
            // Without a division to do, the row is a plain swap and can take the fast path;
            // premultiplied pixels go one by one, each divided by its own alpha.
            if (!premultiplied) {
                SwapRedBlue<4, 4>(src, mirror, out, whole, ssse3, streamed);
                return;
            }
            for (uint32_t x = 0; x < whole; ++x, src += step, out += outBytes) {
                const uint8_t a = src[3];
                out[0] = premultiplied ? Unpremultiply(src[2], a) : src[2];
                out[1] = premultiplied ? Unpremultiply(src[1], a) : src[1];
                out[2] = premultiplied ? Unpremultiply(src[0], a) : src[0];
                out[3] = a;
            }
            return;
        case PixelMap::Stored16:
            // One alpha bit, so premultiplied colours are either whole or 0: nothing to divide.
            for (uint32_t x = 0; x < whole; ++x, src += step, out += outBytes) {
                // The shifts leave the higher fields in place, so the channel is in the low five
                // bits: for 0x7C00 the red value is 31, and the green one 0x3E0, whose low five
                // bits are 0.
                const uint16_t v = LoadLe16(src);
                out[0] = VwWiden5(v >> kRedShift);
                out[1] = VwWiden5(v >> kGreenShift);
                out[2] = VwWiden5(v);
                out[3] = StoredAlpha(src, kBitAlphaBits);
            }
            return;
    }
}
