#include "text/text_escape.h"

#include <cstdint>
#include <cstdio>

namespace {

// The well-formed sequences of the Unicode standard (its table 3-7): the
// lead byte's range, the second byte's, and the length. Every byte after
// the second is a plain continuation, 80-BF.
struct Utf8Row {
    uint8_t leadLow, leadHigh, secondLow, secondHigh;
    uint8_t length;
};
constexpr Utf8Row kUtf8Rows[] = {
    {0x00, 0x7F, 0x00, 0x00, 1},  // U+0000..U+007F
    {0xC2, 0xDF, 0x80, 0xBF, 2},  // U+0080..U+07FF
    {0xE0, 0xE0, 0xA0, 0xBF, 3},  // U+0800..U+0FFF
    {0xE1, 0xEC, 0x80, 0xBF, 3},  // U+1000..U+CFFF
    {0xED, 0xED, 0x80, 0x9F, 3},  // U+D000..U+D7FF: no surrogates
    {0xEE, 0xEF, 0x80, 0xBF, 3},  // U+E000..U+FFFF
    {0xF0, 0xF0, 0x90, 0xBF, 4},  // U+10000..U+3FFFF
    {0xF1, 0xF3, 0x80, 0xBF, 4},  // U+40000..U+FFFFF
    {0xF4, 0xF4, 0x80, 0x8F, 4},  // U+100000..U+10FFFF
};
// The bits of the lead byte that belong to the code point, by length.
constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
constexpr uint8_t kContinuationLow = 0x80, kContinuationHigh = 0xBF, kContinuationBits = 0x3F;
constexpr unsigned kBitsPerContinuation = 6;

constexpr char32_t kTwoByteStart = 0x80;
constexpr uint8_t kTwoByteLead = 0xC0;
constexpr char32_t kSpace = 0x20, kDelete = 0x7F;
constexpr char32_t kC1Low = 0x80, kC1High = 0x9F;

// The length of the well-formed sequence at `at`, with its code point; 0
// when none starts there.
size_t SequenceAt(std::string_view s, size_t at, char32_t* codePoint) {
    const auto lead = static_cast<uint8_t>(s[at]);
    for (const Utf8Row& row : kUtf8Rows) {
        if (lead < row.leadLow || lead > row.leadHigh) continue;
        if (s.size() - at < row.length) return 0;
        char32_t value = lead & kLeadBits[row.length];
        for (size_t k = 1; k < row.length; ++k) {
            const auto b = static_cast<uint8_t>(s[at + k]);
            const uint8_t low = k == 1 ? row.secondLow : kContinuationLow;
            const uint8_t high = k == 1 ? row.secondHigh : kContinuationHigh;
            if (b < low || b > high) return 0;
            value = value << kBitsPerContinuation | (b & kContinuationBits);
        }
        *codePoint = value;
        return row.length;
    }
    return 0;
}

void AppendLatin1(std::string& out, char32_t c) {
    if (c < kTwoByteStart) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(kTwoByteLead | (c >> kBitsPerContinuation));
        out += static_cast<char>(kContinuationLow | (c & kContinuationBits));
    }
}

bool IsControl(char32_t c) { return c < kSpace || c == kDelete || (c >= kC1Low && c <= kC1High); }

// Characters a terminal is steered by or that break or reorder a line,
// beyond the controls: shown as \u escapes.
struct Range {
    char32_t low, high;
};
constexpr Range kShownAsCodePoint[] = {
    {kC1Low, kC1High}, {0x061C, 0x061C}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069},
};

struct Named {
    char32_t c;
    const char* shown;
};
constexpr Named kNamed[] = {{'\n', "\\n"}, {'\t', "\\t"}, {'\r', "\\r"}};

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char text[16];
    snprintf(text, sizeof text, format, value);
    out += text;
}

// What PNG text keeps of a code point: itself, a newline, a space, or nothing.
enum class PngKeep { Copy, Newline, Space, Drop };

PngKeep PngKeepOf(char32_t c, char32_t next) {
    if (c == '\n') return PngKeep::Copy;
    if (c == '\r') return next == '\n' ? PngKeep::Drop : PngKeep::Newline;
    if (c == '\t') return PngKeep::Space;
    return IsControl(c) ? PngKeep::Drop : PngKeep::Copy;
}

void AppendPng(std::string& out, PngKeep keep, std::string_view bytes) {
    switch (keep) {
        case PngKeep::Copy: out += bytes; break;
        case PngKeep::Newline: out += '\n'; break;
        case PngKeep::Space: out += ' '; break;
        case PngKeep::Drop: break;
    }
}

}  // namespace

bool IsUtf8(std::string_view s) {
    char32_t c = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t n = SequenceAt(s, i, &c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Latin1AsUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) AppendLatin1(out, static_cast<uint8_t>(c));
    return out;
}

std::string TerminalText(std::string_view s, bool escapeBackslash) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const size_t n = SequenceAt(s, i, &c);
        if (n == 0) {
            AppendEscape(out, "\\x%02x", static_cast<uint8_t>(s[i]));
            ++i;
            continue;
        }
        i += n;
        bool done = false;
        for (const Named& named : kNamed) {
            if (c == named.c) {
                out += named.shown;
                done = true;
            }
        }
        for (const Range& r : kShownAsCodePoint) {
            if (!done && c >= r.low && c <= r.high) {
                AppendEscape(out, "\\u%04x", static_cast<unsigned>(c));
                done = true;
            }
        }
        if (done) continue;
        if (c < kSpace || c == kDelete) {
            AppendEscape(out, "\\x%02x", static_cast<unsigned>(c));
        } else if (c == '\\' && escapeBackslash) {
            out += "\\\\";
        } else {
            out += s.substr(i - n, n);
        }
    }
    return out;
}

std::string PngLatin1Text(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t next = i + 1 < s.size() ? static_cast<uint8_t>(s[i + 1]) : 0;
        AppendPng(out, PngKeepOf(static_cast<uint8_t>(s[i]), next), s.substr(i, 1));
    }
    return out;
}

std::string PngUtf8Text(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const size_t n = SequenceAt(s, i, &c);
        if (n == 0) {
            ++i;  // not UTF-8: nothing iTXt could hold
            continue;
        }
        const char32_t next = i + n < s.size() ? static_cast<uint8_t>(s[i + n]) : 0;
        AppendPng(out, PngKeepOf(c, next), s.substr(i, n));
        i += n;
    }
    return out;
}

namespace {

// U+0080..U+009F in UTF-8: C2 80..C2 9F.
constexpr unsigned char kC1LeadByte = 0xC2, kC1LowByte = 0x80, kC1HighByte = 0x9F;
constexpr unsigned char kDeleteByte = 0x7F;
constexpr unsigned char kSpaceByte = 0x20;

}  // namespace

// Always UTF-8: text that is not is read as Latin-1. The controls of C1 and
// DEL are escaped with those of C0, so that a record shown on a terminal
// cannot steer it.
std::string JsonString(const std::string& s) {
    const std::string text = IsUtf8(s) ? s : Latin1AsUtf8(s);
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (u == kC1LeadByte && next >= kC1LowByte && next <= kC1HighByte) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", next);
            out += escaped;
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < kSpaceByte || u == kDeleteByte) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
