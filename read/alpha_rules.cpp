/*
 * Settles where a picture's alpha comes from and builds the alpha table of colour-mapped ones.
 * DecideAlpha works from the header and extension area alone, without looking at a pixel, so its
 * answer can be provisional: opaqueIfUniform asks for the values to be checked afterwards. For map
 * entries, ChooseAlpha hands the bytes of ReadColourMap to MapAlpha, which makes that check and
 * answers an empty table for opaque. For stored pixels ChooseAlpha has them decoded once to check.
 */
#include "read/alpha_rules.h"

#include <algorithm>

#include "read/host_stream.h"
#include "read/stream_read.h"
#include "read/tga_file_info.h"

namespace {

constexpr uint32_t kIndexBits8 = 8;
constexpr uint32_t kIndexBits16 = 16;

// Alpha bits a pixel or entry of `depth` bits can carry: a fourth byte, a top bit, or none.
constexpr uint32_t kFourByteDepth = 32;
constexpr uint32_t kTwoByteDepth = 16;  // 15 bits take two bytes too, but without an alpha bit

// Other depths give 0, 24 and 15 included, which DecideAlpha takes as no alpha.
uint32_t CarriedBits(uint32_t depth) {
    return depth == kFourByteDepth ? kByteAlphaBits : depth == kTwoByteDepth ? kBitAlphaBits : 0;
}

std::string AttributesWords(uint8_t type) {
    switch (type) {
        case 0: return "0 (no alpha)";
        case 1: return "1 (undefined, ignore)";
        case 2: return "2 (undefined, retain)";
        case 3: return "3 (alpha)";
        case 4: return "4 (premultiplied alpha)";
        default: return std::to_string(type);
    }
}

}  // namespace

// An unknown name leaves `*mode` as it was; case matters.
bool AlphaModeNamed(const std::string& name, AlphaMode* mode) {
    if (name == "auto") *mode = AlphaMode::Auto;
    else if (name == "keep") *mode = AlphaMode::Keep;
    else if (name == "drop") *mode = AlphaMode::Drop;
    else return false;
    return true;
}

// Returning before `source` is set means no alpha, with `why` giving the reason where there is
// one.
AlphaDecision DecideAlpha(const TgaHeader& h, const TgaFileInfo& file, AlphaMode mode) {
    AlphaDecision d;
    const uint8_t kind = h.imageType & ~kTgaRleBit;
    const bool mapped = kind == kTgaColourMapped;
    if (kind == kTgaGreyScale) {
        d.why = h.pixelDepth == kTwoByteDepth ? "grey with alpha, as stored" : "none: grey without alpha";
        return d;
    }
    if (mapped && h.pixelDepth != kIndexBits8 && h.pixelDepth != kIndexBits16) return d;
    // The index depth says nothing about alpha: 8-bit indices into 32-bit entries give depth 32,
    // so 8 alpha bits.
    const uint32_t depth = mapped ? h.mapEntryBits : h.pixelDepth;
    const char* what = mapped ? "colour-map entries" : "pixels";
    // Set before the mode and attributes are consulted, so a dropped or ignored channel keeps its
    // nonzero bits, from which ConvertTga sets alphaCarried.
    d.bits = CarriedBits(depth);
    if (d.bits == 0) {
        d.why = "none: " + std::to_string(depth) + "-bit " + what + " carry no alpha";
        return d;
    }
    const AlphaSource source = mapped ? AlphaSource::MapEntries : AlphaSource::StoredPixels;
    const std::optional<TgaAttributes> attributes = file.attributes();
    // An empty optional compares unequal, so this is false without attributes.
    const bool premultiplied = attributes == TgaAttributes::Premultiplied;
    if (mode == AlphaMode::Drop) {
        d.why = "dropped (--alpha drop)";
        return d;
    }
    // Overrides even attributes that deny alpha, and leaves opaqueIfUniform false: an all-zero
    // channel stays transparent.
    if (mode == AlphaMode::Keep) {
        d.source = source;
        d.premultiplied = premultiplied;
        d.why = "kept (--alpha keep)" + std::string(premultiplied ? ", premultiplied colours divided out" : "");
        return d;
    }
    const std::string base = std::to_string(depth) + "-bit " + what;
    if (attributes) {
        const std::string said = "the extension area's attributes type " + AttributesWords(file.extension->attributesType);
        if (*attributes == TgaAttributes::NoAlpha || *attributes == TgaAttributes::UndefinedIgnore ||
            *attributes == TgaAttributes::UndefinedRetain) {
            d.why = "none: " + said;
            return d;
        }
        d.source = source;
        d.premultiplied = premultiplied;
        d.opaqueIfUniform = true;
        d.why = "kept: " + base + ", " + said + (premultiplied ? ", colours divided out" : "");
    } else if (d.bits == kByteAlphaBits) {
        d.source = source;
        d.opaqueIfUniform = true;
        d.why = "kept: " + base + " and no extension area to say otherwise";
    } else if ((h.descriptor & kTgaAlphaBitsMask) == kBitAlphaBits) {
        d.source = source;
        d.opaqueIfUniform = true;
        d.why = "kept: " + base + " and the descriptor's 1 alpha bit (set bit opaque)";
    } else {
        // The descriptor counts the alpha bits of a pixel: of two bytes only 1
        // says the top bit is alpha; another count (0, or the 8 some writers
        // put there) is no alpha bit a 16-bit pixel has.
        const unsigned said = h.descriptor & kTgaAlphaBitsMask;
        d.why = "none: " + base + (said == 0 ? std::string(" and the descriptor names no alpha bit")
                                             : " and the descriptor's " + std::to_string(said) +
                                                   " alpha bits, which 16 bits cannot hold beside 15 of colour (1 would be the top bit)") +
                ", with no extension area to say otherwise";
        return d;
    }
    // Reached by the kept cases of `auto` alone, all of which set opaqueIfUniform.
    d.why += d.bits == kByteAlphaBits ? "; opaque if every alpha is 0" : "; opaque if every alpha bit is alike";
    return d;
}

// Shrinks to the bytes actually read, so the last entry may be partial.
std::vector<uint8_t> ReadColourMap(HostStreamBase& stream, const TgaHeader& h) {
    std::vector<uint8_t> map(size_t{h.mapLength} * h.mapEntryBytes());
    if (!map.empty()) map.resize(ReadStreamAt(stream, kTgaHeaderBytes + h.idLength, map.data(), map.size()));
    return map;
}

std::vector<uint8_t> MapAlpha(const TgaHeader& h, std::span<const uint8_t> map, const AlphaDecision& d) {
    const uint32_t entryBytes = h.mapEntryBytes();
    // Rounds down to whole entries: 1002 bytes of 4-byte entries give 250, and the 2 spare bytes
    // are ignored.
    const size_t entries = map.size() / entryBytes;
    std::vector<uint8_t> alpha(h.mapFirstEntry + entries, kOpaqueAlpha);
    for (size_t e = 0; e < entries; ++e) alpha[h.mapFirstEntry + e] = StoredAlpha(map.data() + e * entryBytes, d.bits);
    if (d.opaqueIfUniform) {
        // Starts at the map's first entry, since the opaque filler before it would make a uniform
        // map look varied. With no entries both tests hold without reading `*first`, and the table
        // comes back empty.
        const auto first = alpha.begin() + h.mapFirstEntry;
        const bool alike = std::all_of(first, alpha.end(), [&](uint8_t a) { return a == *first; });
        const bool zero = std::all_of(first, alpha.end(), [](uint8_t a) { return a == 0; });
        // A fourth byte that is 255 throughout still returns a table; a top bit counts as opaque
        // whether set or clear throughout.
        if (d.bits == kByteAlphaBits ? zero : alike) return {};
    }
    return alpha;
}
