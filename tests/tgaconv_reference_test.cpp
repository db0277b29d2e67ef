// tgaconv beside a reference decoder: TGA files written by Pillow and by
// ImageMagick in each type and depth they make, and some of ours, decoded by
// Pillow; our PNG holds the same samples, alpha included. 16-bit colour is
// compared in 5-bit values, since decoders widen 5 bits to 8 differently.
// Where our rules differ from Pillow's (it drops a 16-bit pixel's alpha bit,
// which we keep when the descriptor gives one), the colours still agree.
#include <gtest/gtest.h>

#include "tests/tgaconv_support.h"

namespace {

constexpr const char* kScript = TGA_SOURCE_DIR "/tests/tgaconv_reference.py";

// A Python that has Pillow: the first on the path, else Debian's own.
const std::string& PythonWithPillow() {
    static const std::string python = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            if (Shell(std::string(candidate) + " -c 'import PIL'").status == 0) return std::string(candidate);
        }
        return std::string();
    }();
    return python;
}

bool HaveImageMagick() { return Shell("convert -version").status == 0; }

struct Case {
    const char* name;
    const char* make;  // arguments of the script before OUT.tga; empty: `sample` is used
    const char* sample = "";
    bool fiveBit = false;
    bool oursKeepsAlphaBit = false;  // Pillow gives RGB, we RGBA: colours compared
};

const Case kCases[] = {
    {"PillowGrey8", "pillow L none -1"},
    {"PillowGrey8Rle", "pillow L rle -1"},
    {"PillowGreyAlpha16", "pillow LA none -1"},
    {"PillowGreyAlpha16RleTopDown", "pillow LA rle 1"},
    {"PillowMapped8", "pillow P none -1"},
    {"PillowMapped8Rle", "pillow P rle 1"},
    {"PillowRgb24", "pillow RGB none -1"},
    {"PillowRgb24RleTopDown", "pillow RGB rle 1"},
    {"PillowRgba32", "pillow RGBA none 1"},
    {"PillowRgba32Rle", "pillow RGBA rle -1"},
    {"PillowRgba32BottomUp", "pillow RGBA none -1"},
    {"PillowRgba32RleTopDown", "pillow RGBA rle 1"},
    {"MagickTrueColor24", "magick TrueColor none"},
    {"MagickTrueColor24Rle", "magick TrueColor rle"},
    {"MagickTrueColorAlpha32", "magick TrueColorAlpha none"},
    {"MagickTrueColorAlpha32Rle", "magick TrueColorAlpha rle"},
    {"MagickTrueColorAlpha32TopDown", "magick TrueColorAlpha none top"},
    {"MagickTrueColorAlpha32RleTopDown", "magick TrueColorAlpha rle top"},
    {"MagickAlphaSet32", "magick AlphaSet none"},
    {"MagickAlphaSet32Rle", "magick AlphaSet rle"},
    {"MagickAlphaSet32RleTopDown", "magick AlphaSet rle top"},
    {"MagickGrey8", "magick Grayscale none"},
    {"MagickGrey8Rle", "magick Grayscale rle"},
    {"MagickPalette8", "magick Palette none"},
    {"MagickPalette8Rle", "magick Palette rle"},
    // Neither writes 16-bit colour: our samples stand in.
    {"OursDirect16", "", "direct-16-bottomup.tga", true, true},
    {"OursDirect16Rle", "", "direct-rle-16-topdown.tga", true, true},
    {"OursMapped8Map16Offset", "", "mapped-rle-8-map16-offset-topdown.tga", true},
    {"OursRightToLeft24Rle", "", "direct-rle-24-bottomup-righttoleft.tga"},
    {"OursGreyAlpha16RleBottomUp", "", "grey-rle-16-bottomup.tga"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PillowAgrees : public testing::TestWithParam<Case> {};

TEST_P(PillowAgrees, OnEverySample) {
    const Case& c = GetParam();
    const std::string& python = PythonWithPillow();
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (Debian: python3-pil)";
    const std::string make = c.make;
    if (make.rfind("magick", 0) == 0 && !HaveImageMagick()) GTEST_SKIP() << "no ImageMagick convert (Debian: imagemagick)";

    ScratchDir dir;
    const std::string tga = make.empty() ? SamplesDir() + "/" + c.sample : dir / "in.tga";
    if (!make.empty()) {
        const ProgramRun written = Shell(python + " " + Quoted({kScript}) + " " + make + " " + Quoted({tga}));
        ASSERT_EQ(written.status, 0) << written.err;
    }
    const ProgramRun decoded = Shell(python + " " + Quoted({kScript, "decode", tga, dir / "want.raw"}));
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const ProgramRun converted = Tgaconv({tga, dir / "got.png"});
    ASSERT_EQ(converted.status, 0) << converted.err;

    PngImage got = ReadPng(dir / "got.png");
    ASSERT_EQ(got.error, "");
    std::vector<uint8_t> want = ReadFile(dir / "want.raw");
    if (c.oursKeepsAlphaBit) {
        ASSERT_EQ(got.channels, 4u);
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i + 4 <= got.pixels.size(); i += 4) rgb.insert(rgb.end(), &got.pixels[i], &got.pixels[i + 3]);
        got.pixels = rgb;
        got.channels = 3;
    }
    EXPECT_EQ(std::to_string(got.channels) + "\n", decoded.out);
    ASSERT_EQ(got.pixels.size(), want.size());
    if (c.fiveBit) {
        for (uint8_t& b : got.pixels) b >>= 3;
        for (uint8_t& b : want) b >>= 3;
    }
    EXPECT_EQ(got.pixels, want);
}

INSTANTIATE_TEST_SUITE_P(Reference, PillowAgrees, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
