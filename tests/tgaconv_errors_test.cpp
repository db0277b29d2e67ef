// tgaconv's failures as a user meets them: one line naming the file and the
// reason, the documented exit status, and no output (nor temporary file)
// left behind unless the picture was written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/tga_file.h"
#include "tests/tgaconv_support.h"

namespace {

std::vector<uint8_t> Text(const char* s) { return {s, s + strlen(s)}; }

// The length of the data is given apart from the size in the header, so a row can declare far more
// than it holds, such as 65535 x 65535 pixels over 100 bytes, or 0 rows over 16.
std::vector<uint8_t> Grey8(uint16_t width, uint16_t height, size_t dataBytes) {
    return ImageFile(kTgaGreyScale, 8, width, height, Ramp(dataBytes), kTgaTopToBottom).bytes();
}

// A 40 x 30 picture of 24 bits takes 18 + 30 x 120 = 3618 bytes. Dropping 1207, which is ten rows
// and 7 bytes, leaves 19 whole rows and 113 bytes of the next. The tests below state these
// numbers, so they change together.
std::vector<uint8_t> Cut24() {
    std::vector<uint8_t> file = WriteTga(Pattern24(40, 30, false));
    file.resize(file.size() - 40 * 3 * 10 - 7);
    return file;
}

// The map holds entries 0 to 2. Index 9 occurs twice, at the end of the first row and at the start
// of the second, which gives the 2 pixels of the expected warning.
std::vector<uint8_t> IndexBeyondPalette() {
    TgaFile f = ImageFile(kTgaColourMapped, 8, 4, 2, {0, 1, 2, 9, 9, 1, 0, 0}, kTgaTopToBottom);
    f.colourMapType = 1;
    f.mapLength = 3;
    f.mapEntryBits = 24;
    f.map = {255, 255, 255, 0, 0, 255, 0, 255, 0};
    return f.bytes();
}

struct Case {
    const char* name;
    std::vector<uint8_t> file;
    // Joined as it stands to the quoted names, so a value that is not empty must end in a space.
    const char* options;  // before the input
    int status;
    const char* message;  // what standard error holds after "tgaconv: FILE: "
    bool outputWritten;
};

// 65535 x 65535 is 4294836225 pixels, so that row is refused on its declared size although it
// carries 100 bytes of data. 300 x 300 is 90000, one more than the 89999 allowed. The rows with
// --force show that it lifts neither the refusal of an image type nor that of a short header.
const Case kCases[] = {
    {"NotTga", Text("hello, this is plainly text and not a picture at all\n"), "", 2, "not a TGA file", false},
    {"UnsupportedType", ImageFile(5, 8, 4, 4, Ramp(16)).bytes(), "", 2, "unsupported image type 5", false},
    {"UnsupportedTypeForced", ImageFile(5, 8, 4, 4, Ramp(16)).bytes(), "--force ", 2, "unsupported image type 5", false},
    {"ZeroRows", Grey8(4, 0, 16), "", 2, "image of 0 rows", false},
    {"EmptyFile", {}, "", 2, "empty file", false},
    {"BombOverTheLimit", Grey8(65535, 65535, 100), "", 2,
     "image of 65535 x 65535 pixels is over the limit of 268435456 (--max-pixels)", false},
    // Three bytes would open as 65535 x 65535 from invented fields: no picture comes of them, forced or not.
    {"ThreeBytesForced", {0, 0, 3}, "--force ", 2, "header cut short: 3 of 18 bytes", false},
    {"NothingUnderALimitOfNone", Grey8(4, 4, 16), "--max-pixels 0 ", 2,
     "image of 4 x 4 pixels is over the limit of 0 (--max-pixels)", false},
    {"BelowARaisedLimitStillRefusedBySize", Grey8(300, 300, 90000), "--max-pixels 89999 ", 2, "over the limit of 89999",
     false},
    {"TruncatedFilled", Cut24(), "", 1, "warning: the file is 1207 bytes shorter than the 3618 its rows need", true},
    {"IndexBeyondPalette", IndexBeyondPalette(), "", 0,
     "warning: 2 pixels index beyond the palette of 3 entries; drawn black", true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The rows register under Tgaconv/Failures while the plain TEST blocks below form a suite named
// Failures, so googletest does not meet two fixture classes in one suite.
class Failures : public testing::TestWithParam<Case> {};

TEST_P(Failures, SayWhyWithTheStatusAndLeaveNoPartialOutput) {
    const Case& c = GetParam();
    ScratchDir dir;
    WriteFile(dir / "in.tga", c.file);
    std::string arguments = c.options;
    arguments += Quoted({dir / "in.tga", "-o", dir / "out.png"});
    const ProgramRun run = Tgaconv(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string prefix = "tgaconv: " + dir / "in.tga" + ": ";
    // A search with rfind from position 0 can match there and nowhere else, so this asks whether
    // the text starts with the prefix.
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refusal must be a single line. Rows with status 0 or 1 may print more than the warning
    // looked for.
    if (c.status == 2) {
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    const std::vector<std::string> want =
        c.outputWritten ? std::vector<std::string>{"in.tga", "out.png"} : std::vector<std::string>{"in.tga"};
    // The whole listing is compared, so a leftover temporary file fails the row whatever its name.
    EXPECT_EQ(dir.entries(), want);
    if (c.outputWritten) {
        EXPECT_EQ(ReadPng(dir / "out.png").error, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, Failures, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Failures, TruncatedFileNamesTheFirstMissingRowAndFillsTheRest) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", Cut24());
    const ProgramRun run = Tgaconv({dir / "in.tga", dir / "out.png"});
    EXPECT_EQ(run.status, 1);
    // 30 rows of 120 bytes, 1207 bytes missing: rows 0 to 18 are whole, row 19 is cut.
    EXPECT_NE(run.err.find("data ends early: stored row 19 of 30 and those after it are filled"), std::string::npos)
        << run.err;
    const PngImage png = ReadPng(dir / "out.png");
    // Stops at a wrong height, since the iterator arithmetic below counts on 30 whole rows.
    ASSERT_EQ(png.height, 30u);
    // Bottom-up: the stored rows after the last whole one are the top of the picture.
    const PngImage want = ExpectedImage(Pattern24(40, 30, false));
    const size_t rowBytes = 40 * 3;
    EXPECT_TRUE(std::equal(png.pixels.end() - 19 * rowBytes, png.pixels.end(), want.pixels.end() - 19 * rowBytes));
    // Stored row r is picture row 29 - r, so stored rows 19 to 29 are the top 11. The 113 bytes
    // present of row 19 are not shown: that row is expected to be zero too.
    EXPECT_TRUE(std::all_of(png.pixels.begin(), png.pixels.begin() + 11 * rowBytes, [](uint8_t b) { return b == 0; }));
}

TEST(Failures, QuietSilencesWarningsButNotErrorsOrTheStatus) {
    ScratchDir dir;
    WriteFile(dir / "cut.tga", Cut24());
    WriteFile(dir / "text.tga", Text("plainly not a picture\n"));
    const ProgramRun run = Tgaconv({"-q", dir / "cut.tga", dir / "text.tga", "-o", dir / "out"});
    EXPECT_EQ(run.status, 2) << "a refusal is more severe than data ending early";
    // Comparing the whole text, not searching it, is what proves that the warning about cut.tga
    // was silenced.
    EXPECT_EQ(run.err, "tgaconv: " + dir / "text.tga" + ": not a TGA file\n");
}

TEST(Failures, UnwritableOutputLeavesNothingBehind) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga(Pattern24(8, 8, true)));
    const ProgramRun run = Tgaconv({dir / "in.tga", "-o", dir / "missing/out.png"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("cannot write " + dir / "missing/out.png" + ": No such file or directory"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tga"});
    // A device is written in place, never replaced: a full one fails the write.
    const ProgramRun full = Tgaconv({dir / "in.tga", "-o", "/dev/full"});
    EXPECT_EQ(full.status, 3) << full.err;
    EXPECT_NE(full.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << full.err;
    // Had the output been renamed into place, a regular file would now stand at this path.
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Failures, CommandLineAndFilterProblemsHaveTheirOwnStatus) {
    EXPECT_EQ(Tgaconv("").status, 6);
    EXPECT_EQ(Tgaconv("--no-such-option a b").status, 6);
    EXPECT_EQ(Tgaconv("--memory lots a.tga b.png").status, 6);
    const ProgramRun missing = Tgaconv("/no/such/file.tga -o /tmp/x.png");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tgaconv: /no/such/file.tga: No such file or directory\n");
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga(Pattern24(8, 8, true)));
    // The input is sound and its folder can be written, so status 5 can come from the filter
    // alone.
    const ProgramRun noFilter = Tgaconv({"--filter", "/no/such/filter.so", dir / "in.tga", dir / "o.png"});
    EXPECT_EQ(noFilter.status, 5) << noFilter.err;
    const ProgramRun help = Tgaconv("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

}  // namespace
