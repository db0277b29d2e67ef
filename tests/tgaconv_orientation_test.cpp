// Turning rows upright and mirroring them: a bottom-up image decoded in bands
// from checkpoints gives exactly the picture of one buffered in memory, and
// right-to-left files come out mirrored, through the conversion in process
// and through the program.
#include <gtest/gtest.h>

#include "tests/tgaconv_support.h"

namespace {

// A budget that holds a few rows only, and one that holds the whole image.
constexpr uint64_t kFewRows = 4096;
constexpr uint64_t kWhole = kConvertMemoryBudget;

// The second byte steps with each pixel and wraps at 251, so side neighbours differ. With a width
// of 517, pixels one above the other differ too, by 517 % 251 = 15, so a row or column out of
// place shows in the comparison.
TgaPicture Grey16(uint16_t width, uint16_t height, bool rle) {
    TgaPicture p;
    p.imageType = rle ? kTgaRleGreyScale : kTgaGreyScale;
    p.width = width;
    p.height = height;
    p.pixelDepth = 16;
    p.rightToLeft = true;
    // Widened before the product, so that two 16-bit sides at their largest cannot overflow a
    // signed int.
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i) {
        p.pixels.push_back(static_cast<uint8_t>(i / 3));
        p.pixels.push_back(static_cast<uint8_t>(i % 251));
    }
    return p;
}

struct Case {
    const char* name;
    TgaPicture picture;
};

// GoogleTest finds this by argument lookup and prints the name in place of the bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Only the TEST_P runs on this fixture; the plain TESTs below share its name, not its parameters.
class BandedAndBuffered : public testing::TestWithParam<Case> {};

TEST_P(BandedAndBuffered, GiveTheWrittenPicture) {
    const TgaPicture& p = GetParam().picture;
    const std::vector<uint8_t> file = WriteTga(p);
    // A row of 300 pixels at 24 bits is 900 bytes, so 4096 bytes hold four of the 211 rows.
    const Converted banded = ConvertInMemory(file, kFewRows);
    const Converted buffered = ConvertInMemory(file, kWhole);
    ASSERT_EQ(banded.report.status, ReadOutcome::Ok) << banded.report.error;
    ASSERT_EQ(buffered.report.status, ReadOutcome::Ok) << buffered.report.error;
    // Without these two checks both runs could take the same path and the comparison would prove
    // nothing about the other.
    EXPECT_TRUE(banded.report.banded);
    EXPECT_FALSE(buffered.report.banded);
    EXPECT_FALSE(banded.picture.outOfOrder);
    // Each result is held against the expected picture, not against the other, so a mistake common
    // to both paths shows.
    EXPECT_EQ(banded.picture.pixels, ExpectedImage(p).pixels);
    EXPECT_EQ(buffered.picture.pixels, ExpectedImage(p).pixels);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must differ, so
// a new case needs a name without spaces.
INSTANTIATE_TEST_SUITE_P(
    BottomUp, BandedAndBuffered,
    testing::Values(Case{"Rle24", Pattern24(300, 211, true)}, Case{"Plain24", Pattern24(301, 97, false)},
                    Case{"RightToLeftGreyAlpha", Grey16(517, 63, false)},
                    Case{"RightToLeftRleGreyAlpha", Grey16(600, 40, true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandedAndBuffered, TinyBudgetKeepsFewCheckpointsAndTheSamePicture) {
    // With a budget of one byte every band would be a row; the checkpoints
    // are capped instead, and the bands grow.
    const TgaPicture p = Pattern24(2, 9000, true);
    const Converted c = ConvertInMemory(WriteTga(p), 1);
    ASSERT_EQ(c.report.status, ReadOutcome::Ok) << c.report.error;
    EXPECT_TRUE(c.report.banded);
    EXPECT_EQ(c.picture.pixels, ExpectedImage(p).pixels);
}

TEST(BandedAndBuffered, AgreeOnDataThatEndsEarly) {
    const Case cases[] = {{"plain 24", Pattern24(200, 120, false)}, {"rle 24", Pattern24(200, 120, true)},
                          {"rle grey+alpha", Grey16(300, 50, true)}};
    for (const Case& c : cases) {
        std::vector<uint8_t> file = WriteTga(c.picture);
        // Cuts in the pixel data: of the 72000 pixel bytes of the plain 200 x 120 picture about
        // two thirds stay, some 80 rows.
        file.resize(file.size() * 2 / 3);
        const Converted banded = ConvertInMemory(file, kFewRows);
        const Converted buffered = ConvertInMemory(file, kWhole);
        EXPECT_EQ(banded.report.status, ReadOutcome::Incomplete) << c.name;
        EXPECT_EQ(buffered.report.status, ReadOutcome::Incomplete) << c.name;
        EXPECT_TRUE(banded.report.banded) << c.name;
        // Must be an ASSERT, as the value is dereferenced next.
        ASSERT_TRUE(banded.report.firstMissingRow.has_value()) << c.name;
        EXPECT_GT(*banded.report.firstMissingRow, 0u) << c.name;
        EXPECT_LT(*banded.report.firstMissingRow, c.picture.height) << c.name;
        EXPECT_EQ(banded.report.firstMissingRow, buffered.report.firstMissingRow) << c.name;
        // The missing rows have no written original to match, so the two paths are compared with
        // each other, and the size shows that the picture still has its full height.
        EXPECT_EQ(banded.picture.pixels, buffered.picture.pixels) << c.name;
        EXPECT_EQ(banded.picture.pixels.size(), ExpectedImage(c.picture).pixels.size()) << c.name;
    }
}

TEST(RightToLeft, TopDownRowsAreMirroredToo) {
    // An odd width has a middle column, 16 of 0 to 32, which mirroring leaves in place.
    TgaPicture p = Pattern24(33, 9, true, false);
    p.rightToLeft = true;
    const Converted c = ConvertInMemory(WriteTga(p), kWhole);
    ASSERT_EQ(c.report.status, ReadOutcome::Ok) << c.report.error;
    EXPECT_EQ(c.picture.pixels, ExpectedImage(p).pixels);
}

TEST(BandedAndBuffered, ProgramWritesTheSamePngEitherWay) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga(Pattern24(640, 480, true)));
    // The pixels take 640 x 480 x 3 = 921600 bytes, about fourteen times 64K.
    const ProgramRun small = Tgaconv({"--memory", "64K", "-v", dir / "in.tga", dir / "banded.png"});
    const ProgramRun large = Tgaconv({dir / "in.tga", dir / "buffered.png"});
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_NE(small.out.find("banded"), std::string::npos) << small.out;
    // Whole files are compared, so the compressed stream too must not depend on the budget.
    EXPECT_EQ(ReadFile(dir / "banded.png"), ReadFile(dir / "buffered.png"));
}

}  // namespace
