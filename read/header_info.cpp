// --info and --json: the header as a host reads it, no pixel decoded.
#include <cstdio>
#include <string>
#include <vector>

#include "read/convert.h"
#include "read/picture_reader.h"
#include "read/tga_file_info.h"
#include "text/text_escape.h"

namespace {

std::string Order(const TgaHeader& h) {
    return std::string(h.bottomUp() ? "bottom-up" : "top-down") + ", " + (h.rightToLeft() ? "right to left" : "left to right");
}

std::string Verdict(const TgaHeader& h, std::optional<uint64_t> fileSize, size_t present) {
    if (present < kTgaHeaderBytes) return ShortHeaderReason(present);
    std::string why;
    return PlausibleTgaHeader(h, fileSize.value_or(UINT64_MAX), &why) ? std::string() : why;
}

// Bytes a field's value needs: every byte up to its last one.
constexpr size_t kIdLengthEnd = 1;
constexpr size_t kImageTypeEnd = 3;
constexpr size_t kColourMapEnd = 8;
constexpr size_t kOriginEnd = 12;
constexpr size_t kSizeEnd = 16;
constexpr size_t kPixelDepthEnd = 17;
constexpr size_t kDescriptorEnd = 18;

}  // namespace


namespace {

std::string DateText(const TgaDateTime& t) {
    char text[64];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

std::string JobTimeText(const std::array<uint16_t, 3>& t) {
    char text[64];
    snprintf(text, sizeof text, "%u:%02u:%02u", t[0], t[1], t[2]);
    return text;
}

std::string RatioText(const TgaRatio& r) {
    char text[48];
    snprintf(text, sizeof text, "%u/%u", r.numerator, r.denominator);
    return text;
}

std::string HexLong(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// Every field of the file beyond the header, empty ones left out, as
// (label, JSON key, value as text in UTF-8, whether the value is a number,
// whether it was read as Latin-1) in order.
struct Field {
    std::string label, key, value;
    bool number = false;
    bool latin1 = false;
};

std::vector<Field> FileFields(const TgaFileInfo& f) {
    std::vector<Field> out;
    auto text = [&out](const std::string& label, const std::string& key, const std::string& v) {
        if (!v.empty()) out.push_back({label, key, TextAsUtf8(v), false, TextIsLatin1(v) && TextAsUtf8(v) != v});
    };
    auto number = [&out](const std::string& label, const std::string& key, uint64_t v) {
        out.push_back({label, key, std::to_string(v), true});
    };
    if (!f.id.empty()) {
        bool isText = false;
        const std::string id = IdFieldText(f.id, &isText);
        out.push_back({isText ? "image ID" : "image ID (hex)", isText ? "id" : "idHex", id, false});
    }
    if (!f.extension) return out;
    const TgaExtension& x = *f.extension;
    text("author", "author", x.author);
    for (size_t i = 0; i < x.comments.size(); ++i) {
        text("comment " + std::to_string(i + 1), "comment" + std::to_string(i + 1), x.comments[i]);
    }
    if (x.stamp) text("date", "date", DateText(*x.stamp));
    text("job", "jobName", x.jobName);
    if (x.jobTime) text("job time", "jobTime", JobTimeText(*x.jobTime));
    text("software", "software", x.software);
    text("version", "softwareVersion", x.softwareVersionText());
    if (x.keyColour != 0) text("key colour", "keyColour", HexLong(x.keyColour));
    if (x.pixelAspect.set()) text("pixel aspect", "pixelAspect", RatioText(x.pixelAspect));
    if (x.gamma.set()) text("gamma", "gamma", RatioText(x.gamma));
    if (x.colourCorrectionOffset != 0) number("colour table at", "colourCorrectionOffset", x.colourCorrectionOffset);
    if (x.postageStampOffset != 0) number("stamp at", "postageStampOffset", x.postageStampOffset);
    if (x.postageStampSize) {
        text("stamp size", "postageStampSize",
             std::to_string((*x.postageStampSize)[0]) + " x " + std::to_string((*x.postageStampSize)[1]));
    }
    if (x.scanLineOffset != 0) number("scan lines at", "scanLineOffset", x.scanLineOffset);
    number("attributes", "attributesType", x.attributesType);
    return out;
}

std::string Label(const std::string& name) {
    char label[24];
    snprintf(label, sizeof label, "%-15s ", name.c_str());
    return label;
}

}  // namespace

std::string HeaderText(const TgaHeader& h, std::optional<uint64_t> fileSize, size_t present, const TgaFileInfo* file) {
    std::string out;
    auto line = [&out](const char* name, const std::string& value) { out += Label(name) + value + "\n"; };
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
        line("data offset", std::to_string(h.dataOffset()));
    }
    if (fileSize) line("file size", std::to_string(*fileSize) + " bytes");
    const std::string why = Verdict(h, fileSize, present);
    line("verdict", why.empty() ? std::string("plausible TGA") : why);
    if (file == nullptr) return out;
    line("alpha", DecideAlpha(h, *file, AlphaMode::Auto).why);
    line("TGA 2.0", file->tga2 ? "yes" : "no");
    for (const Field& f : FileFields(*file)) out += Label(f.label) + TerminalText(f.value) + "\n";
    for (const TgaDeveloperTag& t : file->developerTags) {
        out += Label("developer tag") + std::to_string(t.tag) + ": " + std::to_string(t.size) + " bytes at " +
               std::to_string(t.offset) + "\n";
    }
    for (const std::string& d : file->damage) line("damaged", d);
    return out;
}

std::string HeaderJson(const TgaHeader& h, std::optional<uint64_t> fileSize, const std::string& name, size_t present,
                       const TgaFileInfo* file) {
    const std::string why = Verdict(h, fileSize, present);
    std::string out = "{\"file\": " + JsonString(name);
    // The names of the fields whose text is not UTF-8, read as Latin-1.
    std::vector<std::string> latin1;
    if (!IsUtf8(name)) latin1.push_back("file");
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
    auto latin1Field = [&field, &latin1] {
        if (latin1.empty()) return;
        std::string list = "[";
        for (const std::string& key : latin1) list += std::string(list.size() > 1 ? ", " : "") + JsonString(key);
        field("readAsLatin1", list + "]");
    };
    if (file == nullptr) {
        latin1Field();
        return out + "}";
    }
    field("alpha", JsonString(DecideAlpha(h, *file, AlphaMode::Auto).why));
    boolean("tga2", file->tga2);
    for (const Field& f : FileFields(*file)) {
        field(f.key.c_str(), f.number ? f.value : JsonString(f.value));
        if (f.latin1) latin1.push_back(f.key);
    }
    if (!file->developerTags.empty()) {
        std::string tags = "[";
        for (const TgaDeveloperTag& t : file->developerTags) {
            tags += std::string(tags.size() > 1 ? ", " : "") + "{\"tag\": " + std::to_string(t.tag) +
                    ", \"offset\": " + std::to_string(t.offset) + ", \"size\": " + std::to_string(t.size) + "}";
        }
        field("developerTags", tags + "]");
    }
    if (!file->damage.empty()) {
        std::string list = "[";
        for (const std::string& d : file->damage) list += std::string(list.size() > 1 ? ", " : "") + JsonString(d);
        field("damaged", list + "]");
    }
    latin1Field();
    return out + "}";
}

std::string InfoJson(const FileRecord& record, const std::string* name, const std::string& openError) {
    const std::string file = name != nullptr ? "\"file\": " + JsonString(*name) : std::string();
    auto withError = [](std::string out, const std::string& error) {
        out.pop_back();
        return out + (out.size() > 1 ? ", " : "") + "\"error\": " + JsonString(error) + "}";
    };
    if (!openError.empty()) return withError("{" + file + "}", openError);
    const std::string error = !record.header ? std::string("empty file")
                              : record.present < kTgaHeaderBytes ? ShortHeaderReason(record.present) : std::string();
    std::string out;
    if (record.header) {
        out = HeaderJson(*record.header, record.size, name != nullptr ? *name : std::string(), record.present,
                         record.file ? &*record.file : nullptr);
        // Without a name the record starts at its first field.
        // (Appended, not "{" + substr: g++ 12 -O3 flags that as an overlapping copy.)
        if (name == nullptr) out = std::string("{").append(out, out.find(',') + 2);
    } else {
        out = "{" + file;
        if (record.size) out += std::string(file.empty() ? "" : ", ") + "\"fileSize\": " + std::to_string(*record.size);
        out += "}";
    }
    return error.empty() ? out : withError(out, error);
}
