/*
 * Turns the leading bytes of a TGA file into a TgaHeader and back, and judges whether such a
 * header describes an image that can be converted. Parsing tests only the length, so a parsed
 * header may hold nonsense until PlausibleTgaHeader has accepted it. That check stops at its first
 * failure, which gives the reason, so the order of its tests decides what the user is told. No
 * state is kept between calls.
 */
#include "read/tga_header.h"

#include "format/little_endian.h"

namespace {

bool SupportedType(uint8_t type) {
    switch (type) {
        case kTgaColourMapped: case kTgaDirectColour: case kTgaGreyScale:
        case kTgaRleColourMapped: case kTgaRleDirectColour: case kTgaRleGreyScale:
            return true;
        default:
            return false;
    }
}

bool DirectDepth(uint8_t depth) { return depth == 15 || depth == 16 || depth == 24 || depth == 32; }
bool MapEntryDepth(uint8_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

// A map counts whenever colourMapType is set, even if the pixels do not use it, since its bytes
// still lie before them. An ID of 10 bytes and 256 entries of 24 bits give 18 + 10 + 256 * 3 =
// 796.
uint64_t TgaHeader::dataOffset() const {
    uint64_t offset = kTgaHeaderBytes + idLength;
    if (colourMapType != 0) offset += uint64_t{mapEntryBytes()} * mapLength;
    return offset;
}

uint64_t TgaHeader::plainDataBytes() const { return pixels() * pixelBytes(); }

std::optional<TgaHeader> ParseTgaHeader(std::span<const uint8_t> b) {
    if (b.size() < kTgaHeaderBytes) return std::nullopt;
    TgaHeader h;
    h.idLength = b[0];
    h.colourMapType = b[1];
    h.imageType = b[2];
    h.mapFirstEntry = LoadLe16(b.data() + 3);
    h.mapLength = LoadLe16(b.data() + 5);
    h.mapEntryBits = b[7];
    h.xOrigin = LoadLe16(b.data() + 8);
    h.yOrigin = LoadLe16(b.data() + 10);
    h.width = LoadLe16(b.data() + 12);
    h.height = LoadLe16(b.data() + 14);
    h.pixelDepth = b[16];
    h.descriptor = b[17];
    return h;
}

// The inverse of ParseTgaHeader: a field moved in one must move in the other. `out` needs room for
// the whole header, as an array parameter carries no length.
void EncodeTgaHeader(const TgaHeader& h, uint8_t out[kTgaHeaderBytes]) {
    out[0] = h.idLength;
    out[1] = h.colourMapType;
    out[2] = h.imageType;
    StoreLe16(out + 3, h.mapFirstEntry);
    StoreLe16(out + 5, h.mapLength);
    out[7] = h.mapEntryBits;
    StoreLe16(out + 8, h.xOrigin);
    StoreLe16(out + 10, h.yOrigin);
    StoreLe16(out + 12, h.width);
    StoreLe16(out + 14, h.height);
    out[16] = h.pixelDepth;
    out[17] = h.descriptor;
}

std::string UndeliverableReason(const TgaHeader& h) {
    if (!SupportedType(h.imageType)) return "unsupported image type " + std::to_string(h.imageType);
    // Clearing the run-length bit folds a packed type onto its plain one, 10 onto 2 for example,
    // so the depth rules are written once.
    const uint8_t kind = h.imageType & ~kTgaRleBit;
    if (kind == kTgaDirectColour) {
        if (DirectDepth(h.pixelDepth)) return {};
        return "unsupported pixel depth " + std::to_string(h.pixelDepth) + " for direct colour";
    }
    if (h.pixelDepth == 8 || h.pixelDepth == 15 || h.pixelDepth == 16) return {};
    return "unsupported pixel depth " + std::to_string(h.pixelDepth);
}

bool PlausibleTgaHeader(const TgaHeader& h, uint64_t fileSize, std::string* reason) {
    // An accepted header leaves `reason` untouched, so a caller that reuses a string must clear it
    // first.
    auto refuse = [&](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return false;
    };
    // Colour map type 0 or 1 only: anything else is almost always another format.
    if (h.colourMapType > 1) return refuse("not a TGA file");
    if (!SupportedType(h.imageType)) {
        // Types the format defines but we do not deliver are named; any other
        // value means the file is something else.
        const bool defined = h.imageType < kTgaRleGreyScale || h.imageType == kTgaHuffmanMapped || h.imageType == kTgaHuffmanQuadMapped;
        return refuse(defined ? "unsupported image type " + std::to_string(h.imageType) : "not a TGA file");
    }
    if (std::string why = UndeliverableReason(h); !why.empty()) return refuse(std::move(why));
    const uint8_t kind = h.imageType & ~kTgaRleBit;
    if (kind == kTgaColourMapped && h.colourMapType == 0) return refuse("colour-mapped image without a colour map");
    // An empty map takes no bytes whatever its entry size says, so the size matters only when
    // there are entries.
    if (h.colourMapType != 0 && h.mapLength != 0 && !MapEntryDepth(h.mapEntryBits)) {
        return refuse("unsupported colour map entry size " + std::to_string(h.mapEntryBits));
    }
    if (h.width == 0) return refuse("image of 0 columns");
    if (h.height == 0) return refuse("image of 0 rows");
    // The data offset is never below the header size, so the next test would refuse such a file
    // too; this one gives it the plainer reason.
    if (fileSize < kTgaHeaderBytes) return refuse("not a TGA file");
    // The smallest encoding of any pixel data is one packet of a few bytes.
    if (h.dataOffset() >= fileSize) return refuse("no image data: the file ends before it");
    return true;
}

const char* TgaImageTypeName(uint8_t imageType) {
    switch (imageType & ~kTgaRleBit) {
        case kTgaColourMapped: return SupportedType(imageType) ? "colour-mapped" : "unsupported";
        case kTgaDirectColour: return SupportedType(imageType) ? "direct colour" : "unsupported";
        case kTgaGreyScale: return SupportedType(imageType) ? "grey-scale" : "unsupported";
        default: return "unsupported";
    }
}
