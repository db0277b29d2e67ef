// --info and --json: the header as a host reads it, no pixel decoded.
#include <cstdio>
#include <string>
#include <vector>

#include "read/read_picture.h"
#include "read/picture_reader.h"
#include "read/tga_file_info.h"
#include "text/text_escape.h"

namespace {

std::string Order(const TgaHeader& h) {
    return std::string(h.bottomUp() ? "bottom-up" : "top-down") + ", " + (h.rightToLeft() ? "right to left" : "left to right");
}

// Answers an empty string for a plausible header and the reason otherwise. A short header is
// turned away before its fields are judged, since some of them were not read. An unknown file size
// is passed on as the largest possible one, so that it is not mistaken for an empty file.
std::string Verdict(const TgaHeader& h, std::optional<uint64_t> fileSize, size_t present) {
    if (present < kTgaHeaderBytes) return ShortHeaderReason(present);
    std::string why;
    return PlausibleTgaHeader(h, fileSize.value_or(UINT64_MAX), &why) ? std::string() : why;
}

// Bytes a field's value needs: every byte up to its last one.
constexpr size_t kIdLengthEnd = 1;
// The type is the single byte at offset 2, so three bytes must be present before it can be shown.
constexpr size_t kImageTypeEnd = 3;
// Spans the map type at offset 1 and the map's first index, length and entry bits at offsets 3 to
// 7. The data offset shares this bound, because the ID length and the map fields that determine it
// all lie within these bytes.
constexpr size_t kColourMapEnd = 8;
constexpr size_t kOriginEnd = 12;
constexpr size_t kSizeEnd = 16;
constexpr size_t kPixelDepthEnd = 17;
constexpr size_t kDescriptorEnd = 18;


std::string DateText(const TgaDateTime& t) {
    char text[64];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// The hours are not padded, as a job may run for far more than a day: 5, 7 and 9 give 5:07:09, and
// 120, 0 and 3 give 120:00:03.
std::string JobTimeText(const std::array<uint16_t, 3>& t) {
    char text[64];
    snprintf(text, sizeof text, "%u:%02u:%02u", t[0], t[1], t[2]);
    return text;
}

// Shown as the stored pair instead of a quotient, so nothing is rounded and a zero denominator
// needs no special case.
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
        // The Latin-1 mark is set only when the conversion changed the bytes. Plain ASCII is the
        // same in both encodings and stays unmarked, while a lone byte E9 becomes C3 A9 and is
        // marked.
        if (!v.empty()) out.push_back({label, key, TextAsUtf8(v), false, TextIsLatin1(v) && TextAsUtf8(v) != v});
    };
    // Unlike `text`, this adds the field whatever its value, so a caller for whom 0 means absent
    // has to test for it first.
    auto number = [&out](const std::string& label, const std::string& key, uint64_t v) {
        out.push_back({label, key, std::to_string(v), true});
    };
    if (!f.id.empty()) {
        bool isText = false;
        const std::string id = IdFieldText(f.id, &isText);
        // The key changes with the form of the value, so a JSON reader can tell hex digits from an
        // ID that is really text.
        out.push_back({isText ? "image ID" : "image ID (hex)", isText ? "id" : "idHex", id, false});
    }
    if (!f.extension) return out;
    const TgaExtension& x = *f.extension;
    text("author", "author", x.author);
    // Numbered by position in the file, not by what is shown: if the first comment is empty and
    // the second is not, the output has only comment 2.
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
    // Added without a test, because 0 is a meaningful attributes type and not a sign that the
    // field is missing.
    number("attributes", "attributesType", x.attributesType);
    return out;
}

std::string Label(const std::string& name) {
    char label[24];
    // Pads to 15 characters and adds a space, so the values line up: "size" gets 11 blanks and
    // then the space. Names of up to 22 characters keep that space; snprintf cuts longer ones to
    // fit the buffer.
    snprintf(label, sizeof label, "%-15s ", name.c_str());
    return label;
}

std::string Number(uint64_t v) { return std::to_string(v); }
std::string Boolean(bool v) { return v ? "true" : "false"; }

using Pairs = std::vector<std::pair<std::string, std::string>>;

// What --info says of one thing, as lines of text and as JSON fields: both
// forms are rendered from one list of these, so they cannot drift apart.
struct Item {
    Pairs lines;  // label, text as shown
    Pairs json;   // key, JSON value
    bool latin1 = false;  // the one JSON field's text was read as Latin-1
};

// The header's fields, each shown once the bytes up to `end` are present.
struct HeaderField {
    // Compared with the number of header bytes read; the field is left out entirely when even its
    // last byte is missing.
    size_t end;
    const char* label;
    // Plain function pointers are enough because the lambdas in the table capture nothing, and
    // they let the table be constexpr. One text line may stand for several JSON fields, hence the
    // Pairs in the other one.
    std::string (*text)(const TgaHeader&);
    Pairs (*json)(const TgaHeader&);
};

// The order here is the order of the output, not that of the bytes in the file. With only 12 bytes
// present, the image type, origin, image ID, colour map and data offset are shown, while size,
// depth, order and alpha bits are skipped.
constexpr HeaderField kHeaderFields[] = {
    {kImageTypeEnd, "image type",
     [](const TgaHeader& h) {
         return std::to_string(h.imageType) + " (" + TgaImageTypeName(h.imageType) + (h.runLength() ? ", run-length)" : ")");
     },
     [](const TgaHeader& h) -> Pairs {
         return {{"imageType", Number(h.imageType)}, {"kind", JsonString(TgaImageTypeName(h.imageType))},
                 {"runLength", Boolean(h.runLength())}};
     }},
    {kSizeEnd, "size", [](const TgaHeader& h) { return std::to_string(h.width) + " x " + std::to_string(h.height); },
     [](const TgaHeader& h) -> Pairs {
         return {{"width", Number(h.width)}, {"height", Number(h.height)}};
     }},
    {kPixelDepthEnd, "pixel depth", [](const TgaHeader& h) { return std::to_string(h.pixelDepth) + " bits"; },
     [](const TgaHeader& h) -> Pairs {
         return {{"pixelDepth", Number(h.pixelDepth)}};
     }},
    {kDescriptorEnd, "order", Order,
     [](const TgaHeader& h) -> Pairs {
         return {{"bottomUp", Boolean(h.bottomUp())}, {"rightToLeft", Boolean(h.rightToLeft())}};
     }},
    {kDescriptorEnd, "alpha bits", [](const TgaHeader& h) { return std::to_string(h.descriptor & kTgaAlphaBitsMask); },
     [](const TgaHeader& h) -> Pairs {
         return {{"alphaBits", Number(h.descriptor & kTgaAlphaBitsMask)}};
     }},
    {kOriginEnd, "origin", [](const TgaHeader& h) { return std::to_string(h.xOrigin) + ", " + std::to_string(h.yOrigin); },
     [](const TgaHeader& h) -> Pairs {
         return {{"xOrigin", Number(h.xOrigin)}, {"yOrigin", Number(h.yOrigin)}};
     }},
    {kIdLengthEnd, "image ID", [](const TgaHeader& h) { return std::to_string(h.idLength) + " bytes"; },
     [](const TgaHeader& h) -> Pairs {
         return {{"idLength", Number(h.idLength)}};
     }},
    {kColourMapEnd, "colour map",
     [](const TgaHeader& h) {
         return h.colourMapType == 0 ? std::string("none")
                                     : std::to_string(h.mapLength) + " entries of " + std::to_string(h.mapEntryBits) +
                                           " bits from index " + std::to_string(h.mapFirstEntry);
     },
     [](const TgaHeader& h) -> Pairs {
         // The raw fields are given even when the map type is 0 and the text says "none", so stray
         // values in an unused map description remain visible.
         return {{"colourMapType", Number(h.colourMapType)}, {"mapFirstEntry", Number(h.mapFirstEntry)},
                 {"mapLength", Number(h.mapLength)}, {"mapEntryBits", Number(h.mapEntryBits)}};
     }},
    {kColourMapEnd, "data offset", [](const TgaHeader& h) { return std::to_string(h.dataOffset()); },
     [](const TgaHeader& h) -> Pairs {
         return {{"dataOffset", Number(h.dataOffset())}};
     }},
};

// Everything --info says, in order: the header's fields that are present,
// the verdict and, with `file`, the alpha decision and the TGA 2.0 fields.
std::vector<Item> Items(const TgaHeader& h, std::optional<uint64_t> fileSize, size_t present, const TgaFileInfo* file) {
    std::vector<Item> items;
    // `json` must already be a finished JSON value: strings go through JsonString first, numbers
    // and booleans through Number and Boolean.
    auto one = [&items](std::string label, std::string text, std::string key, std::string json) {
        items.push_back({{{std::move(label), std::move(text)}}, {{std::move(key), std::move(json)}}});
    };
    // These two keys appear only for a short header, so a reader should take a missing "complete"
    // as a whole one. Ten bytes give "incomplete: 10 of 18 bytes".
    if (present < kTgaHeaderBytes) {
        items.push_back({{{"header", "incomplete: " + std::to_string(present) + " of " + std::to_string(kTgaHeaderBytes) + " bytes"}},
                         {{"complete", Boolean(false)}, {"headerBytes", Number(present)}}});
    }
    for (const HeaderField& f : kHeaderFields) {
        if (present >= f.end) items.push_back({{{f.label, f.text(h)}}, f.json(h)});
    }
    if (fileSize) one("file size", std::to_string(*fileSize) + " bytes", "fileSize", Number(*fileSize));
    const std::string why = Verdict(h, fileSize, present);
    // An empty reason means plausible, and only then is the "problem" key left out.
    Item verdict{{{"verdict", why.empty() ? std::string("plausible TGA") : why}}, {{"plausible", Boolean(why.empty())}}};
    if (!why.empty()) verdict.json.emplace_back("problem", JsonString(why));
    items.push_back(std::move(verdict));
    if (file == nullptr) return items;
    const std::string alpha = DecideAlpha(h, *file, AlphaMode::Auto).why;
    one("alpha", alpha, "alpha", JsonString(alpha));
    one("TGA 2.0", file->tga2 ? "yes" : "no", "tga2", Boolean(file->tga2));
    for (const Field& f : FileFields(*file)) {
        // Each form needs its own escaping, so the value is kept raw in Field and treated here.
        // Numbers go into the JSON unquoted. Each Item made here has exactly one JSON field, which
        // is what its Latin-1 mark refers to.
        items.push_back({{{f.label, TerminalText(f.value)}}, {{f.key, f.number ? f.value : JsonString(f.value)}}, f.latin1});
    }
    // Each tag gets its own text line, but all of them share one JSON array, since repeating a key
    // within an object would lose entries in many parsers. Tag 3 with size 20 at offset 500 reads
    // "3: 20 bytes at 500".
    if (!file->developerTags.empty()) {
        Item tags;
        std::string list = "[";
        for (const TgaDeveloperTag& t : file->developerTags) {
            tags.lines.emplace_back("developer tag", std::to_string(t.tag) + ": " + std::to_string(t.size) + " bytes at " +
                                                         std::to_string(t.offset));
            // The list starts as a lone bracket, so a size above 1 means an entry is already there
            // and a comma is due.
            list += std::string(list.size() > 1 ? ", " : "") + "{\"tag\": " + std::to_string(t.tag) +
                    ", \"offset\": " + std::to_string(t.offset) + ", \"size\": " + std::to_string(t.size) + "}";
        }
        tags.json.emplace_back("developerTags", list + "]");
        items.push_back(std::move(tags));
    }
    if (!file->damage.empty()) {
        Item damage;
        std::string list = "[";
        for (const std::string& d : file->damage) {
            damage.lines.emplace_back("damaged", d);
            list += std::string(list.size() > 1 ? ", " : "") + JsonString(d);
        }
        damage.json.emplace_back("damaged", list + "]");
        items.push_back(std::move(damage));
    }
    return items;
}

}  // namespace

std::string HeaderText(const TgaHeader& h, std::optional<uint64_t> fileSize, size_t present, const TgaFileInfo* file) {
    std::string out;
    for (const Item& item : Items(h, fileSize, present, file)) {
        for (const auto& [label, text] : item.lines) out += Label(label) + text + "\n";
    }
    return out;
}

std::string HeaderJson(const TgaHeader& h, std::optional<uint64_t> fileSize, const std::string& name, size_t present,
                       const TgaFileInfo* file) {
    // The name must remain the first field, even when it is empty: InfoJson drops it by cutting at
    // the first comma.
    std::string out = "{\"file\": " + JsonString(name);
    // The names of the fields whose text is not UTF-8, read as Latin-1.
    std::vector<std::string> latin1;
    if (!IsUtf8(name)) latin1.push_back("file");
    for (const Item& item : Items(h, fileSize, present, file)) {
        // Keys are written without escaping, which holds as long as they are the plain names built
        // in this code; values arrive already rendered as JSON.
        for (const auto& [key, value] : item.json) out += ", \"" + key + "\": " + value;
        if (item.latin1) latin1.push_back(item.json.front().first);
    }
    if (!latin1.empty()) {
        std::string list = "[";
        for (const std::string& key : latin1) list += std::string(list.size() > 1 ? ", " : "") + JsonString(key);
        out += ", \"readAsLatin1\": " + list + "]";
    }
    return out + "}";
}

// Yields one JSON object in every case: only the error when opening failed, the size and an error
// when there is no header, and otherwise the header's fields, with an error added if the header is
// short. A null `name` leaves out the "file" field.
std::string InfoJson(const FileRecord& record, const std::string* name, const std::string& openError) {
    const std::string file = name != nullptr ? "\"file\": " + JsonString(*name) : std::string();
    auto withError = [](std::string out, const std::string& error) {
        // Reopens a finished object by dropping its closing brace. From an empty object just the
        // opening brace is left, so the size is 1 and no comma is written before the error.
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
        // The separator depends on whether a name was written, since without one the size is the
        // object's first field.
        if (record.size) out += std::string(file.empty() ? "" : ", ") + "\"fileSize\": " + std::to_string(*record.size);
        out += "}";
    }
    return error.empty() ? out : withError(out, error);
}
