// --info and --json: the header as a host reads it, no pixel decoded.
#include <cstdio>
#include <string>

#include "tools/tgaconv/convert.h"

namespace {

std::string Order(const TgaHeader& h) {
    return std::string(h.bottomUp() ? "bottom-up" : "top-down") + ", " + (h.rightToLeft() ? "right to left" : "left to right");
}

// Empty means plausible; otherwise the text is the reason it is not. A header cut short is
// reported as such before its fields are judged, since some of them were not read. An unknown file
// size is passed as the largest possible one, so that it does not count against the header.
std::string Verdict(const TgaHeader& h, std::optional<uint64_t> fileSize, size_t present) {
    if (present < kTgaHeaderBytes) return ShortHeaderReason(present);
    std::string why;
    return PlausibleTgaHeader(h, fileSize.value_or(UINT64_MAX), &why) ? std::string() : why;
}

// Bytes a field's value needs: every byte up to its last one.
constexpr size_t kIdLengthEnd = 1;
// The image type is the third byte, so 3 bytes must be present. With 13 bytes present, the ID
// length, image type, colour map and origin are reported, but not the size, which ends at 16.
constexpr size_t kImageTypeEnd = 3;
constexpr size_t kColourMapEnd = 8;
constexpr size_t kOriginEnd = 12;
constexpr size_t kSizeEnd = 16;
constexpr size_t kPixelDepthEnd = 17;
constexpr size_t kDescriptorEnd = 18;

}  // namespace

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            // An escape takes 6 characters and the terminating zero.
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// `present` is how many header bytes were read; a field is printed only when its last byte is
// among them, so a short header still shows what it has.
std::string HeaderText(const TgaHeader& h, std::optional<uint64_t> fileSize, size_t present) {
    std::string out;
    auto line = [&out](const char* name, const std::string& value) {
        char label[24];
        // Pads names to 15 columns and a space, so that the values line up.
        snprintf(label, sizeof label, "%-15s ", name);
        out += label + value + "\n";
    };
    auto has = [present](size_t end) { return present >= end; };
    if (!has(kTgaHeaderBytes)) line("header", "incomplete: " + std::to_string(present) + " of " + std::to_string(kTgaHeaderBytes) + " bytes");
    if (has(kImageTypeEnd)) {
        line("image type", std::to_string(h.imageType) + " (" + TgaImageTypeName(h.imageType) +
                               (h.runLength() ? ", run-length)" : ")"));
    }
    if (has(kSizeEnd)) line("size", std::to_string(h.width) + " x " + std::to_string(h.height));
    if (has(kPixelDepthEnd)) line("pixel depth", std::to_string(h.pixelDepth) + " bits");
    if (has(kDescriptorEnd)) {
        line("order", Order(h));
        line("alpha bits", std::to_string(h.descriptor & kTgaAlphaBitsMask));
    }
    if (has(kOriginEnd)) line("origin", std::to_string(h.xOrigin) + ", " + std::to_string(h.yOrigin));
    if (has(kIdLengthEnd)) line("image ID", std::to_string(h.idLength) + " bytes");
    if (has(kColourMapEnd)) {
        line("colour map", h.colourMapType == 0
                               ? std::string("none")
                               : std::to_string(h.mapLength) + " entries of " + std::to_string(h.mapEntryBits) +
                                     " bits from index " + std::to_string(h.mapFirstEntry));
        // The offset depends on the ID length and the colour map fields, so it waits for the last
        // of those bytes.
        line("data offset", std::to_string(h.dataOffset()));
    }
    if (fileSize) line("file size", std::to_string(*fileSize) + " bytes");
    const std::string why = Verdict(h, fileSize, present);
    line("verdict", why.empty() ? std::string("plausible TGA") : why);
    return out;
}

// Gives the same facts as HeaderText as one JSON object. Keys whose bytes are absent are left out
// rather than written as zero, "complete" appears only when the header is short, and "plausible"
// is written in every case.
std::string HeaderJson(const TgaHeader& h, std::optional<uint64_t> fileSize, const std::string& name, size_t present) {
    const std::string why = Verdict(h, fileSize, present);
    std::string out = "{\"file\": " + JsonString(name);
    // The comma comes first because "file" has already opened the object: width 640 adds `,
    // "width": 640`. The value goes in as it stands, so strings must come through JsonString.
    auto field = [&out](const char* key, const std::string& value) { out += std::string(", \"") + key + "\": " + value; };
    auto number = [&field](const char* key, uint64_t v) { field(key, std::to_string(v)); };
    auto boolean = [&field](const char* key, bool v) { field(key, v ? "true" : "false"); };
    auto has = [present](size_t end) { return present >= end; };
    if (!has(kTgaHeaderBytes)) {
        boolean("complete", false);
        number("headerBytes", present);
    }
    if (has(kImageTypeEnd)) {
        number("imageType", h.imageType);
        field("kind", JsonString(TgaImageTypeName(h.imageType)));
        boolean("runLength", h.runLength());
    }
    if (has(kSizeEnd)) {
        number("width", h.width);
        number("height", h.height);
    }
    if (has(kPixelDepthEnd)) number("pixelDepth", h.pixelDepth);
    if (has(kDescriptorEnd)) {
        boolean("bottomUp", h.bottomUp());
        boolean("rightToLeft", h.rightToLeft());
        number("alphaBits", h.descriptor & kTgaAlphaBitsMask);
    }
    if (has(kOriginEnd)) {
        number("xOrigin", h.xOrigin);
        number("yOrigin", h.yOrigin);
    }
    if (has(kIdLengthEnd)) number("idLength", h.idLength);
    if (has(kColourMapEnd)) {
        number("colourMapType", h.colourMapType);
        number("mapFirstEntry", h.mapFirstEntry);
        number("mapLength", h.mapLength);
        number("mapEntryBits", h.mapEntryBits);
        number("dataOffset", h.dataOffset());
    }
    if (fileSize) number("fileSize", *fileSize);
    boolean("plausible", why.empty());
    if (!why.empty()) field("problem", JsonString(why));
    return out + "}";
}
