#include "tools/tgaconv/encode/picture_metadata.h"

#include <cstdio>

#include "text/text_escape.h"

namespace {

constexpr double kMaxGamma = 10.0;
// PNG's gAMA holds 1 / gamma times 100000, and libpng refuses to write one
// above 625000000: a smaller gamma would fail the whole picture.
constexpr double kMinGamma = 1.0 / 6250;
constexpr uint16_t kMaxMonth = 12, kMaxHour = 23, kMaxMinute = 59, kMaxSecond = 60;
constexpr uint16_t kMinYear = 1;
constexpr uint8_t kDaysInMonth[kMaxMonth] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr uint16_t kFebruary = 2;

bool LeapYear(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A day of the calendar (Gregorian, any year from 1) at a time of day; the
// second may be a leap second, as PNG's tIME allows.
bool RealDate(const tga_date_time& t) {
    if (t.year < kMinYear || t.month < 1 || t.month > kMaxMonth || t.day < 1) return false;
    const unsigned days = kDaysInMonth[t.month - 1] + (t.month == kFebruary && LeapYear(t.year) ? 1 : 0);
    return t.day <= days && t.hour <= kMaxHour && t.minute <= kMaxMinute && t.second <= kMaxSecond;
}

constexpr uint8_t kUtf8Lead2 = 0xC0, kUtf8Continuation = 0x3F, kUtf8Payload = 6;
constexpr size_t kCommentLines = 4;
constexpr unsigned kVersionScale = 100;
constexpr unsigned char kAsciiEnd = 0x80;

bool Ascii(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= kAsciiEnd) return false;
    }
    return true;
}

// A text as the file stores it: the reader gives Latin-1 converted to UTF-8
// (every character then below U+0100, two bytes at most).
std::string Stored(const tga_info& file, const char* text, uint32_t latin1Bit) {
    std::string s = text;
    if ((file.latin1_texts & latin1Bit) == 0) return s;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u < kAsciiEnd || i + 1 >= s.size()) {
            out += static_cast<char>(u);
        } else {
            out += static_cast<char>(((u & ~kUtf8Lead2) << kUtf8Payload) | (static_cast<unsigned char>(s[i + 1]) & kUtf8Continuation));
            ++i;
        }
    }
    return out;
}

// The version as the file gives it, "4.10a".
std::string VersionText(const tga_info& file) {
    if (file.software_version == 0) return "";
    char text[16];
    snprintf(text, sizeof text, "%u.%02u", file.software_version / kVersionScale, file.software_version % kVersionScale);
    std::string s = text;
    const char letter = file.software_letter;
    if (letter != ' ' && letter != '\0' && static_cast<unsigned char>(letter) < kAsciiEnd) s += letter;
    return s;
}

// PNG text holds no control character but newline: see PngLatin1Text.
void AddText(PictureMetadata& m, const char* key, const std::string& stored) {
    const bool latin1 = Ascii(stored) || !IsUtf8(stored);
    std::string text = latin1 ? PngLatin1Text(stored) : PngUtf8Text(stored);
    if (text.empty()) return;
    m.texts.push_back({key, std::move(text), latin1});
}

}  // namespace

PictureMetadata MetadataOf(const tga_info& file) {
    PictureMetadata m;
    if ((file.present & TGA_HAS_EXTENSION) == 0) return m;
    AddText(m, "Author", Stored(file, file.author, TGA_TEXT_AUTHOR));
    std::string comment;
    size_t lines = kCommentLines;
    while (lines > 0 && *file.comments[lines - 1] == '\0') --lines;
    for (size_t i = 0; i < lines; ++i) {
        comment += (i > 0 ? "\n" : "") + Stored(file, file.comments[i], TGA_TEXT_COMMENT1 << i);
    }
    AddText(m, "Comment", comment);
    const std::string software = Stored(file, file.software, TGA_TEXT_SOFTWARE);
    const std::string version = VersionText(file);
    AddText(m, "Software", software.empty() || version.empty() ? software : software + " " + version);
    AddText(m, "Job Name", Stored(file, file.job_name, TGA_TEXT_JOB_NAME));
    if ((file.present & TGA_HAS_DATE) != 0) {
        const tga_date_time& t = file.date;
        if (RealDate(t)) {
            m.modified = PictureTime{t.year, static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day),
                                     static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                                     static_cast<uint8_t>(t.second)};
        }
    }
    if (file.gamma_denominator != 0) {
        const double gamma = static_cast<double>(file.gamma_numerator) / file.gamma_denominator;
        if (gamma >= kMinGamma && gamma <= kMaxGamma) m.fileGamma = 1.0 / gamma;
    }
    // A pixel numerator/denominator as wide as high: that many pixels per unit down, the other across.
    if (file.aspect_denominator != 0 && file.aspect_numerator != 0) {
        m.pixelsPerUnit = std::pair<uint32_t, uint32_t>{file.aspect_denominator, file.aspect_numerator};
    }
    return m;
}
