#include "read/picture_metadata.h"

#include "read/tga_extension.h"
#include "read/text_escape.h"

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
bool RealDate(const TgaDateTime& t) {
    if (t.year < kMinYear || t.month < 1 || t.month > kMaxMonth || t.day < 1) return false;
    const unsigned days = kDaysInMonth[t.month - 1] + (t.month == kFebruary && LeapYear(t.year) ? 1 : 0);
    return t.day <= days && t.hour <= kMaxHour && t.minute <= kMaxMinute && t.second <= kMaxSecond;
}

// PNG text holds no control character but newline: see PngLatin1Text.
void AddText(PictureMetadata& m, const char* key, const std::string& stored) {
    const bool latin1 = TextIsLatin1(stored);
    std::string text = latin1 ? PngLatin1Text(stored) : PngUtf8Text(stored);
    if (text.empty()) return;
    m.texts.push_back({key, std::move(text), latin1});
}

}  // namespace

PictureMetadata MetadataOf(const TgaFileInfo& file) {
    PictureMetadata m;
    if (!file.extension) return m;
    const TgaExtension& x = *file.extension;
    AddText(m, "Author", x.author);
    std::string comment;
    size_t lines = x.comments.size();
    while (lines > 0 && x.comments[lines - 1].empty()) --lines;
    for (size_t i = 0; i < lines; ++i) comment += (i > 0 ? "\n" : "") + x.comments[i];
    AddText(m, "Comment", comment);
    const std::string version = x.softwareVersionText();
    AddText(m, "Software", x.software.empty() || version.empty() ? x.software : x.software + " " + version);
    AddText(m, "Job Name", x.jobName);
    if (x.stamp) {
        const TgaDateTime& t = *x.stamp;
        if (RealDate(t)) {
            m.modified = PictureTime{t.year, static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day),
                                     static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                                     static_cast<uint8_t>(t.second)};
        }
    }
    if (x.gamma.set() && x.gamma.value() >= kMinGamma && x.gamma.value() <= kMaxGamma) m.fileGamma = 1.0 / x.gamma.value();
    // A pixel numerator/denominator as wide as high: that many pixels per unit down, the other across.
    if (x.pixelAspect.set() && x.pixelAspect.numerator != 0) {
        m.pixelsPerUnit = std::pair<uint32_t, uint32_t>{x.pixelAspect.denominator, x.pixelAspect.numerator};
    }
    return m;
}
