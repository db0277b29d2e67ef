// How each delivered row becomes an output row: which layout the picture
// gets, how a pixel is mapped, whether the row is mirrored, where it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "read/decoder.h"
#include "read/tga_header.h"
#include "read/read_picture.h"

enum class PixelMap {
    Copy,          // grey, grey with alpha: the stored bytes
    PaletteIndex,  // 8-bit index kept; one without an entry becomes the black one
    PaletteLookup, // 16-bit index to its RGB entry
    SwapBgr,       // the filter's blue, green, red to red, green, blue
    StoredBgra,    // stored 32-bit pixels (through the grey-scale view) to RGBA
    Stored16,      // stored 16-bit pixels to RGBA, widened as the filter widens them
    PaletteLookupAlpha, // 16-bit index to its RGB entry and the entry's alpha
};

struct RowPlan {
    PixelLayout layout;
    PixelMap map = PixelMap::SwapBgr;
    uint32_t deliveredPixelBytes = 3;
    bool bottomUp = false;
    bool mirror = false;
    std::vector<PaletteColour> palette;        // PaletteLookup: every entry the filter gave
    std::vector<uint8_t> alpha;      // PaletteLookupAlpha: each entry's alpha
    bool premultiplied = false;      // StoredBgra, Stored16: divide the colours out
    uint32_t paletteEntries = 0;     // PaletteIndex: indices below this have an entry
    uint8_t blackIndex = 0;          // PaletteIndex: what the others become
    // Rows may hold bytes past the end that the filter reads as 0xFF without
    // telling (run-length grey-scale and colour-mapped data).
    bool bytesPastEndPossible = false;
    bool ssse3 = false;              // the processor's byte shuffle may be used

    uint32_t outputRow(uint32_t storedRow) const { return bottomUp ? layout.height - 1 - storedRow : storedRow; }
    // `out` holds layout.rowBytes(); a short `in` leaves the rest black.
    // With `rgba`, a layout of Rgb comes as RGBA, every alpha opaque (then
    // `out` holds 4 bytes a pixel). With `streamed`, RGBA rows may be
    // written past the caches (StoreFence once after the last).
    void convert(std::span<const uint8_t> in, uint8_t* out, uint64_t& outOfPalette, bool rgba = false,
                 bool streamed = false) const;
};

// None, with `why` set, when the delivered rows are of a depth we do not map.
// `alpha` says where the alpha comes from; `mapAlpha` is MapAlpha's answer.
std::optional<RowPlan> MakeRowPlan(const ImageDescription& description, const TgaHeader& header, std::string* why,
                                   const AlphaDecision& alpha = {}, std::span<const uint8_t> mapAlpha = {});
