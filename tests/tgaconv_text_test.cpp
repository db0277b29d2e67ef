// Text from a file is data, not a command: names and the TGA 2.0 fields go
// to a terminal escaped, into JSON as valid UTF-8 (read as Latin-1 where
// they are not UTF-8, and the record says so), and into PNG text chunks
// without control characters; UTF-8 is checked by the standard's table,
// and a date stamp becomes tIME only when it is a real calendar date.
#include <gtest/gtest.h>
#include <png.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "text/text_escape.h"
#include "tests/tgaconv_support.h"

namespace {

// Takes ints so that values such as 0xC2 need no cast in the list. Bytes are appended one by one,
// so a zero byte is kept and a hex escape cannot swallow the letters after it.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (const int b : bytes) s += static_cast<char>(b);
    return s;
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

// The cases sit on both sides of each limit: ED 9F BF is U+D7FF and passes, ED A0 80 would be
// U+D800 and fails, EE 80 80 is U+E000 and passes again. The last case makes sure that a valid
// start does not settle the answer for the whole string.
TEST(Utf8, EachByteRunOfTheStandardsTable) {
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ASCII", "plain", true},
        {"lowest two-byte", Bytes({0xC2, 0x80}), true},
        {"highest two-byte", Bytes({0xDF, 0xBF}), true},
        {"lowest three-byte", Bytes({0xE0, 0xA0, 0x80}), true},
        {"last before the surrogates", Bytes({0xED, 0x9F, 0xBF}), true},
        {"first after the surrogates", Bytes({0xEE, 0x80, 0x80}), true},
        {"highest three-byte", Bytes({0xEF, 0xBF, 0xBF}), true},
        {"lowest four-byte", Bytes({0xF0, 0x90, 0x80, 0x80}), true},
        {"U+10FFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {"overlong C0", Bytes({0xC0, 0x80}), false},
        {"overlong C1", Bytes({0xC1, 0xBF}), false},
        {"overlong three-byte", Bytes({0xE0, 0x80, 0xAF}), false},
        {"overlong three-byte, highest", Bytes({0xE0, 0x9F, 0xBF}), false},
        {"overlong four-byte", Bytes({0xF0, 0x80, 0x80, 0xAF}), false},
        {"overlong four-byte, highest", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
        {"first surrogate", Bytes({0xED, 0xA0, 0x80}), false},
        {"last surrogate", Bytes({0xED, 0xBF, 0xBF}), false},
        {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), false},
        {"lead F5", Bytes({0xF5, 0x80, 0x80, 0x80}), false},
        {"lead F6", Bytes({0xF6, 0x80, 0x80, 0x80}), false},
        {"lead F7", Bytes({0xF7, 0xBF, 0xBF, 0xBF}), false},
        {"five-byte form", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), false},
        {"FF", Bytes({0xFF}), false},
        {"lone continuation", Bytes({0x80}), false},
        {"two-byte cut short", Bytes({0xC3}), false},
        {"three-byte cut short", Bytes({0xE1, 0x80}), false},
        {"four-byte cut short", Bytes({0xF1, 0x80, 0x80}), false},
        {"continuation missing", Bytes({0xC3, 0x41}), false},
        {"valid then a surrogate", "caf\xc3\xa9 " + Bytes({0xED, 0xA0, 0x80}), false},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(IsUtf8(c.bytes), c.valid) << c.name;
}

// utf8proc_iterate returns how many bytes one character took, or a negative error. Stopping at
// zero as well guarantees that the loop moves forward. An empty string is valid, as in the table
// above.
bool Utf8procValid(const std::string& s) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// Every string of one to three bytes, and every four bytes whose last three
// lie in 80-BF, judged as utf8proc judges them.
TEST(Utf8, AgreesWithUtf8procOnEveryShortString) {
    // Some 21 million strings are checked, so disagreements are counted and reported once at the
    // end instead of failing one by one.
    size_t disagree = 0;
    std::string first;
    auto check = [&](const std::string& s) {
        if (IsUtf8(s) == Utf8procValid(s)) return;
        // Only the first disagreement is kept, escaped so that its raw bytes can be read in the
        // failure message.
        if (disagree++ == 0) first = TerminalText(s);
    };
    for (int a = 0; a < 256; ++a) {
        check(Bytes({a}));
        for (int b = 0; b < 256; ++b) {
            check(Bytes({a, b}));
            for (int c = 0; c < 256; ++c) check(Bytes({a, b, c}));
        }
    }
    // Leads below F0 start no four-byte form, so they are left to the shorter strings. The 16 * 64
    // * 64 * 64 strings here take in overlong forms such as F0 80 80 80, values above U+10FFFF and
    // the leads F5 to FF.
    for (int a = 0xF0; a < 0x100; ++a) {
        for (int b = 0x80; b < 0xC0; ++b) {
            for (int c = 0x80; c < 0xC0; ++c) {
                for (int d = 0x80; d < 0xC0; ++d) check(Bytes({a, b, c, d}));
            }
        }
    }
    EXPECT_EQ(disagree, 0u) << "first: " << first;
}

TEST(TerminalText, EscapesWhatSteersATerminalAndNothingElse) {
    struct Case {
        std::string in, shown;
    };
    for (const Case& c : {Case{"plain text", "plain text"},
                          Case{"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
                          Case{"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
                          Case{"a\nverdict", "a\\nverdict"},
                          Case{"tab\there\r", "tab\\there\\r"},
                          Case{"del\x7f", "del\\x7f"},
                          Case{"csi \xc2\x9b" "2J", "csi \\u009b2J"},
                          Case{"rlo \xe2\x80\xae", "rlo \\u202e"},
                          Case{"line \xe2\x80\xa8", "line \\u2028"},
                          Case{"caf\xe9", "caf\\xe9"},
                          Case{Bytes({0xED, 0xA0, 0x80}), "\\xed\\xa0\\x80"},
                          Case{"back\\slash", "back\\\\slash"}}) {
        EXPECT_EQ(TerminalText(c.in), c.shown) << c.shown;
    }
    // By default a backslash is doubled, so that text from the file cannot pass for an escape.
    // With false it stays single, but ESC is still escaped.
    EXPECT_EQ(TerminalText("back\\slash \x1b", false), "back\\slash \\x1b");
}

TEST(PngText, KeepsPrintableLatin1AndNewlineOnly) {
    // Only the control bytes go: without its ESC, "[2J" is left as ordinary text. 80 to 9F are
    // dropped as controls and A0 is the first byte kept above them.
    EXPECT_EQ(PngLatin1Text("a\x01" "b\x1b[2J\x7f" "c\x80\x9f\xa0\xe9\xff"), "ab[2Jc\xa0\xe9\xff");
    // CR LF becomes one newline, not two; a CR alone becomes a newline and a tab a space.
    EXPECT_EQ(PngLatin1Text("one\r\ntwo\rthree\tfour\n"), "one\ntwo\nthree four\n");
    // Here controls are judged by character, not by byte: C2 85 and C2 9B vanish as pairs, while
    // the euro sign E2 82 AC keeps its middle byte, which the Latin-1 filter would drop.
    EXPECT_EQ(PngUtf8Text("\xc3\xa9\x1b[1m\xc2\x85\xc2\x9b\xe2\x82\xac\r\n"), "\xc3\xa9[1m\xe2\x82\xac\n");
}

// Small and unpacked, since these tests look at names, texts and dates, not at pixels.
TgaPicture Small() { return Pattern24(6, 4, false); }

// A terminal's title set and its screen cleared, and a line forged.
TgaExtensionArea Hostile() {
    TgaExtensionArea a;
    a.author = "\x1b]0;owned\x07\x1b[2J";
    // The leading newline and the padding copy the layout of the --info output, so printed raw
    // this would look like a verdict line of its own.
    a.comments = {"\nverdict         plausible TGA", "", "", ""};
    // A lone 9B is not UTF-8, so the whole field is read as Latin-1 and the byte becomes U+009B.
    a.jobName = "job \x9b" "31m";  // Latin-1 with a C1 CSI
    return a;
}

TEST(TerminalText, InfoShowsEveryControlCharacterEscaped) {
    ScratchDir dir;
    // The file name carries an escape sequence too, as names reach the terminal just as fields do.
    const std::string name = dir / "in\x1b[2J.tga";
    WriteFile(name, WriteTga2(Small(), Hostile()));
    WriteFile(dir / "other.tga", WriteTga(Small()));
    const ProgramRun run = Tgaconv({"--info", name, dir / "other.tga"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The cast matters where char is signed: bytes from 80 up would be negative and fail the
    // comparison.
    for (const char c : run.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << TerminalText(run.out);
    // The loop above looks at single bytes and lets C2 9B through, so the encoded control needs
    // its own search.
    EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << "a C1 control as UTF-8";
    EXPECT_NE(run.out.find("author          \\x1b]0;owned\\x07\\x1b[2J\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("comment 1       \\nverdict         plausible TGA\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("job             job \\u009b31m\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("in\\x1b[2J.tga:\n"), std::string::npos) << run.out;
    // One verdict line per file, none forged.
    size_t verdicts = 0;
    // Stepping past each match keeps find from returning the same one for ever. A comment printed
    // unescaped would add a third line to the two real ones.
    for (size_t at = 0; (at = run.out.find("\nverdict", at)) != std::string::npos; ++at) ++verdicts;
    EXPECT_EQ(verdicts, 2u) << run.out;
    // A message naming the file on standard error is escaped too.
    WriteFile(dir / "bad\x1b[31m.tga", {'n', 'o'});
    // Two bytes are too few for a TGA header, so the conversion fails and its message has to name
    // the file.
    const ProgramRun bad = Tgaconv({dir / "bad\x1b[31m.tga", "-o", dir / "out.png"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("bad\\x1b[31m.tga"), std::string::npos) << bad.err;
}

// Every line of `out` through Python's JSON reader, each record's `key` printed as Python reads it.
ProgramRun PythonReads(const std::string& out, const std::string& key) {
    ScratchDir dir;
    WriteFile(dir / "records", {out.begin(), out.end()});
    // The strict decoder raises on bytes that are not UTF-8 and json.loads on a line that is not
    // JSON, so the exit status is itself a check. ascii() keeps the output plain ASCII, with None
    // for a missing key. The script holds no single quote, as Quoted requires.
    return Shell("/usr/bin/python3 -c " +
                 Quoted({"import json, sys\n"
                         "for line in open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\"):\n"
                         "    r = json.loads(line)\n"
                         "    print(ascii(r.get(sys.argv[2])), ascii(r.get(\"readAsLatin1\")))\n"}) +
                 " " + Quoted({dir / "records", key}));
}

TEST(JsonText, RecordsAreUtf8WhateverTheNameAndFieldsHold) {
    ScratchDir dir;
    TgaExtensionArea area;
    area.author = "M\xfcller";                               // Latin-1
    area.software = "Paint " + Bytes({0xED, 0xA0, 0x80});     // a surrogate: not UTF-8
    area.jobName = "\xc3\xa9t\xc3\xa9";                       // UTF-8
    area.comments = {"\x1b[2J \xc2\x9b", "", "", ""};         // UTF-8 with controls
    const std::string latin1Name = dir / "caf\xe9.tga";
    WriteFile(latin1Name, WriteTga2(Small(), area));
    const ProgramRun info = Tgaconv({"--info", "--json", latin1Name});
    ASSERT_EQ(info.status, 0) << info.err;
    // The whole output is checked, because one raw byte from the name or a field would make the
    // record unreadable.
    EXPECT_TRUE(IsUtf8(info.out)) << TerminalText(info.out);
    EXPECT_EQ(info.out.find('\x1b'), std::string::npos);
    EXPECT_NE(info.out.find("\"comment1\": \"\\u001b[2J \\u009b\""), std::string::npos) << info.out;
    // As Python's ascii() shows what it read.
    struct Read {
        const char* key;
        std::string shown;
    };
    // The file entry has no opening quote because the folder's path comes before the name. The
    // space at the end of each is the one Python's print puts between its two values.
    for (const Read& r : {Read{"file", "caf\\xe9.tga' "}, Read{"author", "'M\\xfcller' "},
                          Read{"software", "'Paint \\xed\\xa0\\x80' "}, Read{"jobName", "'\\xe9t\\xe9' "}}) {
        const ProgramRun read = PythonReads(info.out, r.key);
        ASSERT_EQ(read.status, 0) << read.err;
        // The list names the three values that were not UTF-8, whichever key is asked for; jobName
        // and the comment are absent because they were. The surrogate's bytes ED A0 80 come back
        // as three separate characters.
        EXPECT_NE(read.out.find(r.shown + "['file', 'author', 'software']\n"), std::string::npos) << read.out;
    }
    // A record of a file that cannot be read, and the records of a batch.
    const ProgramRun missing = Tgaconv({"--info", "--json", dir / "gon\xe9.tga"});
    // Failure is told by the exit status, yet a record still goes to standard output, and it has
    // to be readable although the name is not UTF-8.
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(PythonReads(missing.out, "file").status, 0) << missing.out;
    const ProgramRun batch = Tgaconv({"--json", latin1Name, "-o", dir / "out/"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    const ProgramRun read = PythonReads(batch.out, "file");
    EXPECT_EQ(read.status, 0) << batch.out << read.err;
    EXPECT_NE(read.out.find("caf\\xe9.tga'"), std::string::npos) << read.out;
}

struct PngTexts {
    std::vector<std::pair<std::string, std::string>> texts;
    std::optional<png_time> modified;
};

// A file that cannot be opened gives the same empty result as a PNG without texts, so callers
// check the conversion first.
PngTexts ReadTexts(const std::string& path) {
    PngTexts out;
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a nonzero value. The block is then skipped
    // and the clean-up below runs, as it does after success.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, in);
        // Reads up to the image data, so only texts and a time stored before the pixels are seen.
        png_read_info(png, info);
        png_textp texts = nullptr;
        const int count = png_get_text(png, info, &texts, nullptr);
        // The key and text belong to libpng's structures, which are destroyed below, so they are
        // copied now. The time is copied for the same reason.
        for (int i = 0; i < count; ++i) out.texts.emplace_back(texts[i].key, texts[i].text);
        png_timep t = nullptr;
        if (png_get_tIME(png, info, &t) != 0) out.modified = *t;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(in);
    return out;
}

TEST(PngText, ControlCharactersNeverReachTheChunksAndPngcheckIsClean) {
    ScratchDir dir;
    TgaExtensionArea area;
    area.author = "a\x01" "b\x1b[2J\x7f" "c\x80\x9f\xe9";      // Latin-1: tEXt
    area.comments = {"one\r", "two\tthree", "", ""};
    area.jobName = "\xc3\xa9t\xc3\xa9\x1b[1m\xc2\x85";          // UTF-8: iTXt
    WriteFile(dir / "in.tga", WriteTga2(Small(), area));
    ASSERT_EQ(Tgaconv({dir / "in.tga", dir / "out.png"}).status, 0);
    const PngTexts got = ReadTexts(dir / "out.png");
    using Text = std::pair<std::string, std::string>;
    // Comparing the whole list also fixes the order and rules out further texts. The two comment
    // lines share one entry with a single newline between them, though the first ends in CR, and
    // the empty lines add nothing.
    EXPECT_EQ(got.texts, (std::vector<Text>{{"Author", "ab[2Jc\xe9"}, {"Comment", "one\ntwo three"},
                                            {"Job Name", "\xc3\xa9t\xc3\xa9[1m"}}));
    // A second opinion on the file's structure, apart from libpng. pngcheck has to be installed,
    // as a shell that cannot find it exits with 127.
    const ProgramRun check = Shell("pngcheck -t " + Quoted({dir / "out.png"}));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("OK"), std::string::npos) << check.out;
}

TEST(PngTime, OnlyForARealCalendarDate) {
    struct Case {
        const char* name;
        std::array<uint16_t, 6> stamp;  // month, day, year, hour, minute, second
        bool written;
    };
    // 2024 is a leap year by 4, 1900 is not by 100, and 2000 is again by 400. Second 60 is
    // accepted because tIME allows for a leap second, while hour 24 and minute 60 are one past
    // their ranges.
    for (const Case& c : {Case{"an ordinary day", {12, 24, 2026, 10, 11, 12}, true},
                          Case{"30 February", {2, 30, 2024, 0, 0, 0}, false},
                          Case{"31 April", {4, 31, 2026, 0, 0, 0}, false},
                          Case{"29 February of a common year", {2, 29, 2021, 0, 0, 0}, false},
                          Case{"29 February of a leap year", {2, 29, 2024, 0, 0, 0}, true},
                          Case{"29 February 2000", {2, 29, 2000, 0, 0, 0}, true},
                          Case{"29 February 1900", {2, 29, 1900, 0, 0, 0}, false},
                          Case{"31 December, a leap second", {12, 31, 2016, 23, 59, 60}, true},
                          Case{"a year before PNG", {3, 1, 1990, 9, 30, 0}, true},
                          Case{"month 13", {13, 1, 2026, 0, 0, 0}, false},
                          Case{"day 0", {1, 0, 2026, 0, 0, 0}, false},
                          Case{"hour 24", {1, 1, 2026, 24, 0, 0}, false},
                          Case{"minute 60", {1, 1, 2026, 0, 60, 0}, false},
                          Case{"year 0", {1, 1, 0, 0, 0, 0}, false}}) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a PNG from the case before cannot be read by
        // mistake.
        ScratchDir dir;
        TgaExtensionArea area;
        area.stamp = c.stamp;
        WriteFile(dir / "in.tga", WriteTga2(Small(), area));
        // The conversion must succeed even with an impossible date; only the tIME chunk is left
        // out.
        ASSERT_EQ(Tgaconv({dir / "in.tga", dir / "out.png"}).status, 0);
        const std::optional<png_time> t = ReadTexts(dir / "out.png").modified;
        ASSERT_EQ(t.has_value(), c.written);
        if (t) {
            // The stamp starts with the month, so the year is at index 2: {12, 24, 2026, ...} must
            // give year 2026, month 12, day 24.
            EXPECT_EQ(t->year, c.stamp[2]);
            EXPECT_EQ(t->month, c.stamp[0]);
            EXPECT_EQ(t->day, c.stamp[1]);
            EXPECT_EQ(t->second, c.stamp[5]);
        }
    }
}

}  // namespace
