// The committed samples: still what the generator writes, and each converted
// by the real tgaconv into a PNG that holds exactly the pixels encoded.
#include <gtest/gtest.h>

#include <set>

#include "tests/tgaconv_support.h"
#include "tools/tgagen/samples.h"

// gtest names the sample in its messages, not the bytes of the record.
void PrintTo(const Sample& s, std::ostream* os) { *os << s.name; }

namespace {

// Each sample becomes a test of its own, so one bad sample is reported by name and doesn't hide
// the others.
class EverySample : public testing::TestWithParam<Sample> {};

TEST_P(EverySample, GeneratorStillWritesTheCommittedBytes) {
    const Sample& s = GetParam();
    // The whole file is compared, so any change in what the generator writes shows up here until
    // the samples are written anew.
    EXPECT_EQ(WriteTga(s.picture), ReadFile(SamplesDir() + "/" + s.name)) << "run tgagen samples/ and commit";
}

TEST_P(EverySample, ConvertsToPngPixelForPixel) {
    const Sample& s = GetParam();
    ScratchDir dir;
    const ProgramRun run = Tgaconv({SamplesDir() + "/" + s.name, "-o", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A successful run must also be silent: a warning on the error stream fails the test even with
    // status 0.
    EXPECT_EQ(run.err, "");
    const PngImage got = ReadPng(dir / "out.png");
    ASSERT_EQ(got.error, "");
    const PngImage want = ExpectedImage(s.picture);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.channels, want.channels);
    // Only the two colour-mapped types may give a palette PNG. A grey-scale or direct colour
    // sample must not, even if it carries a colour map.
    EXPECT_EQ(got.palette, s.picture.imageType == kTgaColourMapped || s.picture.imageType == kTgaRleColourMapped);
    EXPECT_EQ(got.pixels, want.pixels);
}

// gtest accepts only letters, digits and underscores in these names, so the four characters of the
// extension go and each dash becomes an underscore: a-b.tga turns into a_b.
std::string SampleName(const testing::TestParamInfo<Sample>& info) {
    std::string name = info.param.name.substr(0, info.param.name.size() - 4);
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, EverySample, testing::ValuesIn(Samples()), SampleName);

// The opposite direction to EverySample, which finds a missing file but not a leftover one.
TEST(SamplesFolder, HoldsOnlyGeneratedFiles) {
    std::set<std::string> generated;
    for (const Sample& s : Samples()) generated.insert(s.name);
    for (const auto& e : std::filesystem::directory_iterator(SamplesDir())) {
        EXPECT_TRUE(generated.count(e.path().filename().string())) << e.path() << " is not made by tgagen";
    }
}

TEST(SamplesFolder, CoversEveryTypeDepthOrderAndLayoutFeature) {
    std::set<int> types, depths;
    bool bottomUp = false, topDown = false, rightToLeft = false, id = false, mapOffset = false;
    for (const Sample& s : Samples()) {
        const TgaPicture& p = s.picture;
        types.insert(p.imageType);
        depths.insert(p.pixelDepth);
        (p.bottomUp ? bottomUp : topDown) = true;
        rightToLeft |= p.rightToLeft;
        id |= !p.id.empty();
        // A first entry index counts only when the picture has a map for it to apply to.
        mapOffset |= p.colourMapType != 0 && p.mapFirstEntry > 0;
    }
    // The sets must match exactly, so a sample of a new type or depth fails here until it is
    // listed.
    EXPECT_EQ(types, (std::set<int>{1, 2, 3, 9, 10, 11}));
    EXPECT_EQ(depths, (std::set<int>{8, 15, 16, 24, 32}));
    EXPECT_TRUE(bottomUp && topDown && rightToLeft && id && mapOffset);
}

}  // namespace
