// Whether a picture keeps an alpha channel, and why: the rules of --alpha.
//   32-bit direct colour and 32-bit colour-map entries carry alpha in their
//   fourth byte, 16-bit ones in their top bit when the descriptor gives one
//   alpha bit or the extension area says alpha. The extension area's
//   attributes type decides first (0, 1, 2: no alpha; 3: alpha; 4:
//   premultiplied, divided out); without one the descriptor's alpha-bit count
//   does not take a 32-bit file's alpha away, since files with 0 there and
//   real alpha exist. Under `auto` an alpha channel that is 0 in every pixel
//   (16 bits: the same bit in every pixel) is taken as opaque, since its
//   writer forgot it. A set 16-bit top bit is opaque: the bit is the alpha's
//   top bit, as the fourth byte of a 32-bit pixel is, where 255 is opaque.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/alpha.h"
#include "read/tga_header.h"

struct TgaFileInfo;

enum class AlphaMode { Auto, Keep, Drop };

// Alpha bits a pixel or map entry carries: a fourth byte, or a top bit.
constexpr uint32_t kByteAlphaBits = 8;
constexpr uint32_t kBitAlphaBits = 1;

// "auto", "keep", "drop"; false for another name.
bool AlphaModeNamed(const std::string& name, AlphaMode* mode);

enum class AlphaSource {
    None,          // no alpha in the output
    StoredPixels,  // from the stored pixels, through a grey-scale view of the file
    MapEntries,    // from the colour map's entries
};

struct AlphaDecision {
    AlphaSource source = AlphaSource::None;
    bool premultiplied = false;   // colours were multiplied by alpha: divide them out
    bool opaqueIfUniform = false; // auto: every pixel alike means opaque
    uint32_t bits = 0;            // 8 (a fourth byte) or 1 (a top bit)
    std::string why;              // a few words for --info and -v
};

AlphaDecision DecideAlpha(const TgaHeader& header, const TgaFileInfo& file, AlphaMode mode);

// The colour map's bytes as stored, mapLength entries; short when the file is.
std::vector<uint8_t> ReadColourMap(class HostStreamBase& stream, const TgaHeader& header);

// The alpha of each palette index (index k is map entry k - mapFirstEntry;
// indices before the map are opaque), for a MapEntries decision; empty when
// the entries are alike and the decision says that means opaque.
std::vector<uint8_t> MapAlpha(const TgaHeader& header, std::span<const uint8_t> map, const AlphaDecision& decision);

// The alpha of a stored pixel of `bits` alpha bits (8: byte 3; 1: bit 15).
inline uint8_t StoredAlpha(const uint8_t* pixel, uint32_t bits) {
    constexpr uint8_t kTopBit = 0x80;
    return bits == kByteAlphaBits ? pixel[3] : ((pixel[1] & kTopBit) != 0 ? kOpaqueAlpha : 0);
}

// `colour` of straight alpha from one multiplied by `alpha`.
inline uint8_t Unpremultiply(uint8_t colour, uint8_t alpha) {
    constexpr uint32_t kMax = 255;
    if (alpha == 0) return 0;
    const uint32_t v = (colour * kMax + alpha / 2u) / alpha;
    return static_cast<uint8_t>(v > kMax ? kMax : v);
}
