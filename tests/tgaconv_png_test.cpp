// tgaconv's PNG as other decoders read it: pictures over 1 MB of rows
// deflated in bands on several threads, on one thread as a whole through
// libdeflate or streaming through zlib, with each row filter, read back by
// libpng, Pillow and ImageMagick as the pixels of the TGA.
#include <gtest/gtest.h>

#include "tests/tgaconv_support.h"

namespace {

TgaPicture Grey8(uint16_t width, uint16_t height) {
    TgaPicture p;
    p.imageType = kTgaRleGreyScale;
    p.width = width;
    p.height = height;
    p.pixelDepth = 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) p.pixels.push_back(static_cast<uint8_t>(x < width / 3 ? y / 4 : x * 3 + y * y));
    }
    return p;
}

TgaPicture Mapped8(uint16_t width, uint16_t height) {
    TgaPicture p = Grey8(width, height);
    p.imageType = kTgaRleColourMapped;
    p.colourMapType = 1;
    p.mapEntryBits = 24;
    for (uint32_t i = 0; i < 256; ++i) {
        p.map.insert(p.map.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    }
    return p;
}

// A Python that has Pillow: the first on the path, else Debian's own.
const std::string& PythonWithPillow() {
    static const std::string python = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            if (Shell(std::string(candidate) + " -c 'import PIL'").status == 0) return std::string(candidate);
        }
        return std::string("python3");
    }();
    return python;
}

enum class Kind { Rgb, Grey, Mapped };

struct Case {
    const char* name;
    Kind kind;
    uint16_t width, height;
    const char* options;
    bool bottomUp = true;
};

// 1100 x 400 RGB and 1500 x 800 grey are over 1 MB of rows: bands. On one
// thread RGB is held whole for libdeflate, grey streams through zlib.
const Case kCases[] = {
    {"RgbBandsOnFourThreads", Kind::Rgb, 1100, 400, "--threads 4"},
    // Top-down rows go to the bands as the filter decodes them.
    {"RgbTopDownBandsWhileDecoding", Kind::Rgb, 1100, 400, "--threads 4", false},
    {"RgbBandsAdaptiveFilter", Kind::Rgb, 1100, 400, "--threads 3 --png-filter adaptive"},
    {"RgbBandsPaethLevel9", Kind::Rgb, 1100, 400, "--threads 2 --png-filter paeth --level 9"},
    {"RgbBandsStored", Kind::Rgb, 1100, 400, "--threads 4 --level 0"},
    {"RgbBandsFast", Kind::Rgb, 1100, 400, "--threads 4 --fast"},
    {"RgbWholeFastOnOneThread", Kind::Rgb, 1100, 400, "--threads 1 --fast"},
    {"RgbStreamingFastInLittleMemory", Kind::Rgb, 1100, 400, "--threads 1 --fast --memory 1M"},
    {"GreyBandsFast", Kind::Grey, 1500, 800, "--threads 4 --fast"},
    {"RgbBandsOneInFlight", Kind::Rgb, 1100, 400, "--threads 4 --memory 1M"},
    {"RgbWholeOnOneThread", Kind::Rgb, 1100, 400, "--threads 1"},
    {"RgbStreamingOnOneThreadInLittleMemory", Kind::Rgb, 1100, 400, "--threads 1 --memory 1M"},
    {"RgbSmallIsWholeWhateverTheThreads", Kind::Rgb, 97, 61, "--threads 8 --png-filter avg"},
    {"GreyBands", Kind::Grey, 1500, 800, "--threads 4"},
    {"GreyBandsSubFilter", Kind::Grey, 1500, 800, "--threads 5 --png-filter sub"},
    {"GreyWideRows", Kind::Grey, 16000, 80, "--threads 4"},
    {"GreyStreamingOnOneThread", Kind::Grey, 1500, 800, "--threads 1"},
    {"GreyTopDownBands", Kind::Grey, 1500, 800, "--threads 3", false},
    // Palette pictures stay whole for libdeflate unless a filter is chosen.
    {"MappedWholeWhateverTheThreads", Kind::Mapped, 1500, 800, "--threads 4"},
    {"MappedBandsNoneFilterChosen", Kind::Mapped, 1500, 800, "--threads 4 --png-filter none"},
    {"MappedBandsUpFilter", Kind::Mapped, 1500, 800, "--threads 4 --png-filter up"},
    {"MappedBandsInLittleMemory", Kind::Mapped, 1500, 800, "--threads 4 --memory 1M"},
    {"MappedStreamingOnOneThreadInLittleMemory", Kind::Mapped, 1500, 800, "--threads 1 --memory 1M"},
};

TgaPicture Make(const Case& c) {
    TgaPicture p;
    switch (c.kind) {
        case Kind::Grey: p = Grey8(c.width, c.height); break;
        case Kind::Mapped: p = Mapped8(c.width, c.height); break;
        case Kind::Rgb: return Pattern24(c.width, c.height, true, c.bottomUp);
    }
    p.bottomUp = c.bottomUp;
    return p;
}

class PngReadBack : public testing::TestWithParam<Case> {};

TEST_P(PngReadBack, ByLibpngPillowAndImageMagickAsThePixels) {
    const Case& c = GetParam();
    ScratchDir dir;
    const TgaPicture picture = Make(c);
    WriteFile(dir / "in.tga", WriteTga(picture));
    const ProgramRun run = Tgaconv(std::string(c.options) + " " + Quoted({dir / "in.tga", dir / "out.png"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const PngImage expected = ExpectedImage(picture);

    const PngImage png = ReadPng(dir / "out.png");
    ASSERT_TRUE(png.error.empty()) << png.error;
    EXPECT_EQ(png.palette, c.kind == Kind::Mapped);
    EXPECT_EQ(png.pixels, expected.pixels) << "libpng";

    const std::string layout = expected.channels == 1 ? "L" : "RGB";
    const ProgramRun pillow = Shell(PythonWithPillow() + " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                    "open(sys.argv[2], \"wb\").write(im.convert(sys.argv[3]).tobytes())' " +
                                    Quoted({dir / "out.png", dir / "pillow.raw", layout}));
    ASSERT_EQ(pillow.status, 0) << pillow.err;
    EXPECT_EQ(ReadFile(dir / "pillow.raw"), expected.pixels) << "Pillow";

    const std::string magickLayout = expected.channels == 1 ? "gray:" : "rgb:";
    const ProgramRun magick = Shell("convert " + Quoted({dir / "out.png"}) + " -depth 8 " +
                                    Quoted({magickLayout + dir / "magick.raw"}));
    ASSERT_EQ(magick.status, 0) << magick.err;
    EXPECT_TRUE(magick.err.empty()) << magick.err;
    EXPECT_EQ(ReadFile(dir / "magick.raw"), expected.pixels) << "ImageMagick";
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, PngReadBack, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngReadBack, SameWhetherDecodedInBandsOrWhole) {
    // A bottom-up picture decoded from checkpoints hands the writer the same
    // rows as one held whole, so the bands come out alike.
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga(Pattern24(1100, 400, true)));
    const ProgramRun banded = Tgaconv({"--threads", "4", "--memory", "2M", "-v", dir / "in.tga", dir / "banded.png"});
    const ProgramRun whole = Tgaconv({"--threads", "4", dir / "in.tga", dir / "whole.png"});
    ASSERT_EQ(banded.status, 0) << banded.err;
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(banded.out.find("banded"), std::string::npos) << banded.out;
    EXPECT_EQ(ReadPng(dir / "banded.png").pixels, ReadPng(dir / "whole.png").pixels);
}

TEST(PngReadBack, ShortFileInBandsIsStillOneWholePng) {
    // The missing rows are filled, so the writer still gets every row and
    // ends the stream with its last band.
    ScratchDir dir;
    std::vector<uint8_t> file = WriteTga(Pattern24(1100, 400, true, false));
    file.resize(file.size() / 2);
    WriteFile(dir / "in.tga", file);
    const ProgramRun run = Tgaconv({"-q", "--threads", "4", dir / "in.tga", dir / "out.png"});
    EXPECT_EQ(run.status, static_cast<int>(ConvertStatus::Truncated)) << run.err;
    const PngImage png = ReadPng(dir / "out.png");
    ASSERT_TRUE(png.error.empty()) << png.error;
    EXPECT_EQ(png.height, 400u);
}

TEST(PngReadBack, ThreadsRefusedOutsideTheirRange) {
    for (const char* n : {"0", "1025", "many"}) {
        const ProgramRun run = Tgaconv(std::string("--threads ") + n + " a.tga b.png");
        EXPECT_EQ(run.status, static_cast<int>(ConvertStatus::Usage)) << n;
        EXPECT_NE(run.err.find("--threads"), std::string::npos) << run.err;
    }
}

}  // namespace
