// tgaconv's PNG as other decoders read it: every way of deflating (bands
// on a pool or held on one thread, each band by libdeflate, the long-match
// deflate or the run-length one; igzip whole or in bands; zlib streamed or
// in bands at level 0) for every colour type, read back by libpng (which
// inflates with zlib), Pillow and ImageMagick as the pixels of the TGA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/tgaconv_support.h"

namespace {

// Makes two kinds of content side by side. The left third holds y / 4 along the row, so it is long
// runs that stay the same for four rows; the rest climbs by 3 a pixel from y * y and wraps at 256.
// In a 1500-wide picture, pixel 500 of row 0 is 1500 mod 256 = 220.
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

// Keeps Grey8's bytes and reads them as indices. The map has 256 entries, so no index byte can
// fall outside it, and the first byte of each entry is i itself, so no two entries are alike.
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
    // A static initialised by a call: the candidates are tried once, at the first use, and later
    // calls reuse the answer instead of starting Python again.
    static const std::string python = [] {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            if (Shell(std::string(candidate) + " -c 'import PIL'").status == 0) return std::string(candidate);
        }
        // With no Pillow found the tests are not skipped: they run this Python and fail on its
        // exit status, showing its own import error.
        return std::string("python3");
    }();
    return python;
}

// Widens each three-byte pixel of Pattern24 to four by putting an alpha byte after it.
TgaPicture Rgba32(uint16_t width, uint16_t height) {
    TgaPicture p = Pattern24(width, height, true);
    p.pixelDepth = 32;
    p.alphaBits = 8;
    std::vector<uint8_t> pixels;
    for (size_t i = 0; i < p.pixels.size(); i += 3) {
        pixels.insert(pixels.end(), p.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                      p.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
        // i / 3 is the pixel's number and i / 3 / width its row. Even rows take the pixel number
        // mod 256 as alpha, odd rows are opaque: at width 900, row 0 starts at alpha 0, row 1 is
        // 255 throughout and row 2 starts at 1800 mod 256 = 8.
        pixels.push_back(static_cast<uint8_t>(i / 3 / width % 2 == 0 ? i / 3 : 255));
    }
    // Swapped in only now, because the loop above still reads the old three-byte pixels.
    p.pixels = std::move(pixels);
    return p;
}

// Puts the row number mod 256 after each grey byte as its alpha, so alpha is constant along a row
// and starts again from 0 at row 256.
TgaPicture GreyAlpha16(uint16_t width, uint16_t height) {
    TgaPicture p = Grey8(width, height);
    p.pixelDepth = 16;
    p.alphaBits = 8;
    std::vector<uint8_t> pixels;
    for (size_t i = 0; i < p.pixels.size(); ++i) pixels.insert(pixels.end(), {p.pixels[i], static_cast<uint8_t>(i / width)});
    p.pixels = std::move(pixels);
    return p;
}

// A photograph's grain over `p`: small differences between neighbours,
// and every third row the one two above moved five pixels on, so that the
// filtered rows hold long repeats among bytes that short matches do not
// pay on. The long-match deflate takes their bands: 2-4% smaller there
// than libdeflate.
TgaPicture Grained(TgaPicture p) {
    // A fixed seed, so that repeated runs with the same standard library deflate the same picture.
    std::mt19937 random(17);
    std::geometric_distribution<int> magnitude(0.45);
    for (uint8_t& b : p.pixels) {
        // Magnitude 0 comes up 45% of the time and the mean is about 1.2, so most bytes move
        // little or not at all. The sum wraps, so a 0 lowered by 1 becomes 255.
        const int m = magnitude(random);
        b = static_cast<uint8_t>(b + (random() % 2 == 0 ? m : -m));
    }
    const size_t pixelBytes = p.pixelDepth / 8;
    const size_t rowBytes = size_t{p.width} * pixelBytes;
    constexpr size_t kMovedPixels = 5;
    // Rows 2, 5, 8 and so on are written from rows 0, 3, 6, which are never written themselves, so
    // a copy is never copied again. Starting at 2 keeps the source row inside the picture.
    for (size_t y = 2; y < p.height; y += 3) {
        uint8_t* row = p.pixels.data() + y * rowBytes;
        // The first five pixels keep their own grain and the source's last five drop off: a
        // 1100-pixel RGB row moves 3285 of its 3300 bytes, to offset 15. The picture must be at
        // least five pixels wide, or the unsigned length would wrap.
        memmove(row + kMovedPixels * pixelBytes, row - 2 * rowBytes, rowBytes - kMovedPixels * pixelBytes);
    }
    return p;
}

// Picks the maker in Make and, in the test, the channel count to expect. Mapped counts as three
// channels, since its pixels are compared after the palette is applied.
enum class Kind { Rgb, Rgba, Grey, GreyAlpha, Mapped };

// The name becomes the test's name, so it must be unique in the suite and made of letters, digits
// and underscores. The options go onto the command line unquoted, to be split at the spaces.
struct Case {
    std::string name;
    Kind kind;
    uint16_t width, height;
    std::string options;
    bool bottomUp = true;
    bool grained = false;
};

// Each colour type over 1 MB of rows, so that there are bands.
struct KindCase {
    const char* name;
    Kind kind;
    uint16_t width, height;
};
// Bytes of rows: Rgb 1,320,000, Rgba 1,440,000, Grey 1,200,000, GreyAlpha 1,400,000 and Mapped
// 1,200,000, each above 1 MiB (1,048,576). Keep new sizes above that too, or the cases named for
// bands may no longer have them.
constexpr KindCase kKinds[] = {{"Rgb", Kind::Rgb, 1100, 400},
                               {"Rgba", Kind::Rgba, 900, 400},
                               {"Grey", Kind::Grey, 1500, 800},
                               {"GreyAlpha", Kind::GreyAlpha, 1000, 700},
                               {"Mapped", Kind::Mapped, 1500, 800}};

struct WayCase {
    const char* name;
    const char* options;
    // --fast takes igzip only over a few MB of rows: those pictures this
    // many times as tall.
    uint16_t heightTimes = 1;
};
// Each way is crossed with each kind. The names say which path is meant, but the test compares
// only the pixels, so when the writer's thresholds change, these options and sizes need checking
// against them again.
constexpr WayCase kWays[] = {
    {"LibdeflateOrRunsOnAPool", "--threads 4"},
    {"LibdeflateOrRunsOnOneThread", "--threads 1"},
    {"LibdeflateOrRunsOneInFlight", "--threads 4 --memory 1M"},
    {"LibdeflateOrRunsPaethLevel9", "--threads 2 --png-filter paeth --level 9"},
    {"IgzipBandsOnAPool", "--threads 4 --fast", 4},
    {"IgzipWholeOnOneThread", "--threads 1 --fast", 4},
    {"IgzipBandsOnOneThreadInLittleMemory", "--threads 1 --fast --memory 1M", 4},
    {"FastRunLengthBandsOnAPool", "--threads 4 --fast"},
    {"FastRunLengthStreamed", "--threads 1 --fast"},
    {"ZlibStoredBandsOnAPool", "--threads 4 --level 0"},
    {"ZlibStoredStreamed", "--threads 1 --level 0"},
    {"TrialsOnAPool", "--threads 4 --best"},
    {"TrialsOnOneThread", "--threads 1 --best"},
    {"TrialsOneInFlight", "--threads 4 --best --memory 1M"},
};

// Builds three groups: the full cross of ways and kinds, single cases for particular filters,
// shapes and row orders, and the grained pictures.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const WayCase& way : kWays) {
        for (const KindCase& kind : kKinds) {
            // Name and way are joined, as in RgbTrialsOnAPool. The product is an int and is cast
            // back to 16 bits; the tallest is 800 * 4 = 3200, well within range.
            cases.push_back({std::string(kind.name) + way.name, kind.kind, kind.width,
                             static_cast<uint16_t>(kind.height * way.heightTimes), way.options});
        }
    }
    // The two small pictures are 97 * 61 * 3 = 17,751 bytes, far below the others, while
    // GreyWideRows has 1,280,000 bytes in only 80 rows.
    const Case more[] = {
        // Top-down rows go to the bands as the filter decodes them.
        {"RgbTopDownBandsWhileDecoding", Kind::Rgb, 1100, 400, "--threads 4", false},
        {"GreyTopDownBands", Kind::Grey, 1500, 800, "--threads 3", false},
        {"RgbBandsAdaptiveFilter", Kind::Rgb, 1100, 400, "--threads 3 --png-filter adaptive"},
        {"RgbSmallIsWholeWhateverTheThreads", Kind::Rgb, 97, 61, "--threads 8 --png-filter avg"},
        {"GreyBandsSubFilter", Kind::Grey, 1500, 800, "--threads 5 --png-filter sub"},
        {"GreyWideRows", Kind::Grey, 16000, 80, "--threads 4"},
        {"MappedBandsUpFilter", Kind::Mapped, 1500, 800, "--threads 4 --png-filter up"},
        {"RgbSmallTrials", Kind::Rgb, 97, 61, "--threads 8 --best"},
        {"GreyTrialsTopDown", Kind::Grey, 1500, 800, "--threads 3 --best", false},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    // Pictures with a photograph's grain, whose bands go by the long-match deflate.
    for (const KindCase& kind : kKinds) {
        if (kind.kind == Kind::Mapped) continue;  // palette rows take libdeflate alone
        // Both thread settings get the same grained picture, so a failure in just one of them
        // points at how the bands are run and not at the deflating.
        for (const auto& [where, threads] : {std::pair{"OnAPool", "--threads 4"}, std::pair{"OnOneThread", "--threads 1"}}) {
            cases.push_back({std::string(kind.name) + "GrainedLongMatch" + where, kind.kind, kind.width, kind.height,
                             threads, true, true});
        }
    }
    return cases;
}

// Makes the picture in memory. The test both writes it out as a TGA and derives the expected
// pixels from it, so the expectation does not depend on reading the file back.
TgaPicture Make(const Case& c) {
    TgaPicture p;
    switch (c.kind) {
        case Kind::Grey: p = Grey8(c.width, c.height); break;
        case Kind::GreyAlpha: p = GreyAlpha16(c.width, c.height); break;
        case Kind::Mapped: p = Mapped8(c.width, c.height); break;
        case Kind::Rgba: p = Rgba32(c.width, c.height); break;
        case Kind::Rgb: p = Pattern24(c.width, c.height, true, c.bottomUp); break;
    }
    // Set for each kind here, since only Pattern24 is told the direction. The other pictures keep
    // the same bytes either way and differ only in this flag, which Grained leaves alone.
    p.bottomUp = c.bottomUp;
    return c.grained ? Grained(std::move(p)) : p;
}

class PngReadBack : public testing::TestWithParam<Case> {};

// One conversion is read back three times, each time against the same expected pixels. A failed
// comparison lets the next reader run, so the output shows whether one decoder disagrees or all
// three do.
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
    // This holds for the --best cases too: their unmapped pictures must not be ones that --best
    // would turn into a palette, and the mapped one must keep its own.
    EXPECT_EQ(png.palette, c.kind == Kind::Mapped);
    EXPECT_EQ(png.pixels, expected.pixels) << "libpng";

    // Indexed by channel count, so entry 0 is only a filler.
    static constexpr const char* kPillowLayouts[] = {"", "L", "LA", "RGB", "RGBA"};
    static constexpr const char* kMagickLayouts[] = {"", "gray:", "graya:", "rgb:", "rgba:"};
    // Checked before the two tables are indexed with it, and fatal, so a wrong count stops the
    // test here.
    ASSERT_EQ(expected.channels, c.kind == Kind::Rgba ? 4u : c.kind == Kind::GreyAlpha ? 2u : c.kind == Kind::Grey ? 1u : 3u);
    const std::string layout = kPillowLayouts[expected.channels];
    // Python sees the PNG, the raw file and the mode as argv 1 to 3. convert() applies a palette
    // where there is one, and tobytes() gives packed rows to compare byte for byte. The script
    // sits in single quotes for the shell, so it can use only double quotes inside.
    const ProgramRun pillow = Shell(PythonWithPillow() + " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                    "open(sys.argv[2], \"wb\").write(im.convert(sys.argv[3]).tobytes())' " +
                                    Quoted({dir / "out.png", dir / "pillow.raw", layout}));
    ASSERT_EQ(pillow.status, 0) << pillow.err;
    EXPECT_EQ(ReadFile(dir / "pillow.raw"), expected.pixels) << "Pillow";

    const std::string magickLayout = kMagickLayouts[expected.channels];
    // The prefix on the output name makes ImageMagick write bare samples with no header, and
    // -depth 8 keeps them one byte each.
    const ProgramRun magick = Shell("convert " + Quoted({dir / "out.png"}) + " -depth 8 " +
                                    Quoted({magickLayout + dir / "magick.raw"}));
    ASSERT_EQ(magick.status, 0) << magick.err;
    // ImageMagick can warn about a damaged PNG and still exit with 0, so its error output has to
    // be empty as well.
    EXPECT_TRUE(magick.err.empty()) << magick.err;
    EXPECT_EQ(ReadFile(dir / "magick.raw"), expected.pixels) << "ImageMagick";
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, PngReadBack, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PngReadBack, SameWhetherDecodedInBandsOrWhole) {
    // A bottom-up picture decoded from checkpoints hands the writer the same
    // rows as one held whole, so the bands come out alike.
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga(Pattern24(1100, 400, true)));
    // 2M is little beside 1,320,000 bytes of rows, and -v makes the program report how it decoded.
    const ProgramRun banded = Tgaconv({"--threads", "4", "--memory", "2M", "-v", dir / "in.tga", dir / "banded.png"});
    const ProgramRun whole = Tgaconv({"--threads", "4", dir / "in.tga", dir / "whole.png"});
    ASSERT_EQ(banded.status, 0) << banded.err;
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Shows that the first run really decoded in bands; without this the test could compare two
    // whole decodes and still pass.
    EXPECT_NE(banded.out.find("banded"), std::string::npos) << banded.out;
    EXPECT_EQ(ReadPng(dir / "banded.png").pixels, ReadPng(dir / "whole.png").pixels);
}

// Compares whole files, not just pixels: the thread count must not change a byte of the --best
// output.
TEST(PngReadBack, BestIsTheSameOnAnyThreadsNoLargerThanLevelNineAndTheLaterOptionCounts) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga(Pattern24(1100, 400, true)));
    const struct {
        const char* name;
        std::vector<std::string> options;
    } kRuns[] = {{"best.png", {"--best", "--threads", "4"}},
                 {"best1.png", {"--best", "--threads", "1"}},
                 {"fastbest.png", {"--fast", "--best", "--threads", "4"}},
                 {"nine.png", {"--level", "9", "--threads", "4"}},
                 {"bestnine.png", {"--best", "--level", "9", "--threads", "4"}}};
    // fastbest.png puts --best after --fast and must equal best.png; bestnine.png puts --level 9
    // after --best and must equal nine.png. Swapping the options inside a run would change what it
    // proves.
    for (const auto& r : kRuns) {
        std::string args;
        for (const std::string& o : r.options) args += o + " ";
        const ProgramRun run = Tgaconv(args + Quoted({dir / "in.tga", dir / r.name}));
        ASSERT_EQ(run.status, 0) << r.name << run.err;
    }
    const std::vector<uint8_t> best = ReadFile(dir / "best.png");
    EXPECT_EQ(best, ReadFile(dir / "best1.png"));
    EXPECT_EQ(best, ReadFile(dir / "fastbest.png"));
    EXPECT_EQ(ReadFile(dir / "nine.png"), ReadFile(dir / "bestnine.png"));
    // Strictly smaller, not merely no larger: this picture has to leave --best something to gain
    // over level 9.
    EXPECT_LT(best.size(), ReadFile(dir / "nine.png").size());
    EXPECT_EQ(ReadPng(dir / "best.png").pixels, ReadPng(dir / "nine.png").pixels);
}

// --best writes a picture in a smaller colour type only where every pixel
// survives: Pillow, expanding the PNG back to the TGA's own colour type,
// gives the TGA's pixels, and a picture one pixel away from a reduction is
// not reduced. The PNG colour types: 0 grey, 2 RGB, 3 palette, 4 grey with
// alpha, 6 RGBA.
struct Rgba {
    uint8_t r, g, b, a;
};
using PixelAt = Rgba (*)(uint32_t x, uint32_t y);
// 64 * 40 = 2560 pixels, ten times 256: four rows run through the levels 0 to 255 once, so each
// level occurs ten times. The colour counts below rest on these sizes.
constexpr uint16_t kReduceWidth = 64, kReduceHeight = 40;

// All 256 values, each many times, across the picture.
uint8_t Level(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + y * kReduceWidth); }
// The single pixel that spoils a reduction. Its level is 5 + 7 * 64 = 453, mod 256 = 197, which
// nine other pixels share, so changing it adds a colour without removing one.
bool Odd(uint32_t x, uint32_t y) { return x == 5 && y == 7; }
Rgba Grey(uint32_t x, uint32_t y) { return {Level(x, y), Level(x, y), Level(x, y), 255}; }
// 7, 8, 7 is one step from grey. With the 256 greys still present it makes 257 colours, so a
// palette cannot take the picture either.
Rgba GreyButOne(uint32_t x, uint32_t y) { return Odd(x, y) ? Rgba{7, 8, 7, 255} : Grey(x, y); }
// Red is the level itself, so there are exactly 256 colours, and red never equals 255 - red, so
// none of them is grey.
Rgba Colours256(uint32_t x, uint32_t y) {
    const uint8_t i = Level(x, y);
    return {i, static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 255};
}
// 1, 2, 3 is new, since the colour with red 1 is 1, 254, 7. That makes 257, one more than a
// palette holds.
Rgba Colours257(uint32_t x, uint32_t y) { return Odd(x, y) ? Rgba{1, 2, 3, 255} : Colours256(x, y); }
// x * 3 reaches 189 and y * 5 reaches 195, so neither wraps and the 2560 pixels all differ, which
// rules out a palette.
Rgba Many(uint32_t x, uint32_t y) { return {static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), Level(x, y), 255}; }
Rgba ManyButOneTranslucent(uint32_t x, uint32_t y) {
    Rgba p = Many(x, y);
    // 254 is the least departure from opaque, so a check that tolerates nearly opaque pixels would
    // be caught.
    if (Odd(x, y)) p.a = 254;
    return p;
}
Rgba Colours256Translucent(uint32_t x, uint32_t y) {
    Rgba p = Colours256(x, y);
    // Alpha depends on the colour alone, so there are still 256 different entries: red 0 to 99
    // gives alpha 0 to 198, the rest are opaque.
    p.a = static_cast<uint8_t>(p.r < 100 ? p.r * 2 : 255);
    return p;
}
// Alpha runs from 0 to 39 * 6 = 234, so no row is opaque. Each row pairs its own alpha with 64
// different levels, 2560 pairs in all, too many for a palette.
Rgba GreyTranslucent(uint32_t x, uint32_t y) {
    return {Level(x, y), Level(x, y), Level(x, y), static_cast<uint8_t>(y * 6)};
}
Rgba GreyTranslucentButOne(uint32_t x, uint32_t y) {
    Rgba p = GreyTranslucent(x, y);
    // At the odd pixel green becomes 198 beside red and blue of 197, so grey with alpha would lose
    // it.
    if (Odd(x, y)) p.g = static_cast<uint8_t>(p.g + 1);
    return p;
}

enum class Stored { Rgb24, Rgba32, GreyAlpha16 };

// Calls `at` once per pixel and stores the result in the chosen layout, with no run-length image
// type.
TgaPicture Picture(Stored stored, PixelAt at, uint16_t width = kReduceWidth, uint16_t height = kReduceHeight) {
    TgaPicture p;
    p.imageType = stored == Stored::GreyAlpha16 ? kTgaGreyScale : kTgaDirectColour;
    p.width = width;
    p.height = height;
    p.pixelDepth = stored == Stored::Rgb24 ? 24 : stored == Stored::Rgba32 ? 32 : 16;
    p.alphaBits = stored == Stored::Rgb24 ? 0 : 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Rgba c = at(x, y);
            // Only red and alpha are stored here, so `at` has to return greys for this layout.
            if (stored == Stored::GreyAlpha16) {
                p.pixels.insert(p.pixels.end(), {c.r, c.a});
            } else {
                // TGA keeps colour bytes in the order blue, green, red.
                p.pixels.insert(p.pixels.end(), {c.b, c.g, c.r});
                if (stored == Stored::Rgba32) p.pixels.push_back(c.a);
            }
        }
    }
    return p;
}

struct ReductionCase {
    const char* name;
    Stored stored;
    PixelAt at;
    int colourType;  // of the PNG --best writes
    bool transparency = false;  // with a tRNS chunk
};

// Where two reductions would fit, the expected type also fixes the choice: the opaque grey
// pictures have 256 colours and could be a palette, but must come out as type 0.
constexpr ReductionCase kReductions[] = {
    {"RgbGreyAsGrey", Stored::Rgb24, Grey, 0},
    {"RgbGreyButOnePixelKept", Stored::Rgb24, GreyButOne, 2},
    {"Rgb256ColoursAsPalette", Stored::Rgb24, Colours256, 3},
    {"Rgb257ColoursKept", Stored::Rgb24, Colours257, 2},
    {"RgbaOpaqueAsRgb", Stored::Rgba32, Many, 2},
    {"RgbaOneTranslucentPixelKept", Stored::Rgba32, ManyButOneTranslucent, 6},
    {"RgbaOpaqueGreyAsGrey", Stored::Rgba32, Grey, 0},
    {"RgbaOpaque256ColoursAsPalette", Stored::Rgba32, Colours256, 3},
    {"Rgba256TranslucentColoursAsPaletteWithAlpha", Stored::Rgba32, Colours256Translucent, 3, true},
    {"RgbaTranslucentGreyAsGreyWithAlpha", Stored::Rgba32, GreyTranslucent, 4},
    {"RgbaTranslucentGreyButOnePixelKept", Stored::Rgba32, GreyTranslucentButOne, 6},
    {"GreyAlphaOpaqueAsGrey", Stored::GreyAlpha16, Grey, 0},
    {"GreyAlphaTranslucentKept", Stored::GreyAlpha16, GreyTranslucent, 4},
};

// Pillow's pixels of `png` in the mode of `channels`.
std::vector<uint8_t> PillowPixels(const std::string& png, uint32_t channels, const std::string& raw) {
    static constexpr const char* kModes[] = {"", "L", "LA", "RGB", "RGBA"};
    const ProgramRun pillow = Shell(PythonWithPillow() + " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                    "open(sys.argv[2], \"wb\").write(im.convert(sys.argv[3]).tobytes())' " +
                                    Quoted({png, raw, kModes[channels]}));
    // Not an ASSERT, because gtest's fatal checks return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(pillow.status, 0) << pillow.err;
    return ReadFile(raw);
}

// A plain search for the four bytes of the name, not a walk from chunk to chunk; `name` must have
// at least four characters.
bool HasChunk(const std::vector<uint8_t>& png, const char* name) {
    return std::search(png.begin(), png.end(), name, name + 4) != png.end();
}

// 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of width, 4 of height and 1 of bit
// depth come before the colour type: 25.
constexpr size_t kIhdrColourTypeAt = 25;

class PngReduction : public testing::TestWithParam<ReductionCase> {};

TEST_P(PngReduction, BestTakesOnlyExactReductions) {
    const ReductionCase& c = GetParam();
    ScratchDir dir;
    const TgaPicture picture = Picture(c.stored, c.at);
    WriteFile(dir / "in.tga", WriteTga(picture));
    // Both runs write the same out.png and must reach the same colour type, so the reduction
    // cannot depend on the thread count.
    for (const char* threads : {"1", "4"}) {
        const ProgramRun run = Tgaconv({"--best", "--threads", threads, dir / "in.tga", dir / "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> png = ReadFile(dir / "out.png");
        ASSERT_GT(png.size(), kIhdrColourTypeAt);
        EXPECT_EQ(png[kIhdrColourTypeAt], c.colourType) << threads << " threads";
        EXPECT_EQ(HasChunk(png, "tRNS"), c.transparency);
        // The expected pixels have the TGA's own channel count, so Pillow must widen a reduced PNG
        // back to them exactly.
        const PngImage expected = ExpectedImage(picture);
        EXPECT_EQ(PillowPixels(dir / "out.png", expected.channels, dir / "pillow.raw"), expected.pixels);
    }
    // Without --best the colour type is the picture's own.
    const ProgramRun run = Tgaconv({dir / "in.tga", dir / "plain.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The PNG type that matches each stored layout: 24-bit is RGB, 32-bit is RGBA and 16-bit is
    // grey with alpha.
    const int own = c.stored == Stored::Rgb24 ? 2 : c.stored == Stored::Rgba32 ? 6 : 4;
    EXPECT_EQ(ReadFile(dir / "plain.png")[kIhdrColourTypeAt], own);
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, PngReduction, testing::ValuesIn(kReductions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngReduction, PictureTheBudgetCannotHoldIsKeptAsItIs) {
    // 1.3 MB of grey RGB rows: beside --best's bands 2 MiB cannot hold
    // them, so they go out as RGB, the same pixels; 128 MiB can.
    ScratchDir dir;
    const TgaPicture picture = Picture(Stored::Rgb24, Grey, 1100, 400);
    WriteFile(dir / "in.tga", WriteTga(picture));
    const struct {
        const char* memory;
        int colourType;
    } kRuns[] = {{"2M", 2}, {"128M", 0}};
    // Only the memory differs between the runs. The pixels are read as RGB both times, so the grey
    // PNG has to expand to the same bytes as the one left as RGB.
    for (const auto& r : kRuns) {
        const ProgramRun run = Tgaconv({"--best", "--threads", "4", "--memory", r.memory, dir / "in.tga", dir / "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(dir / "out.png")[kIhdrColourTypeAt], r.colourType) << r.memory;
        EXPECT_EQ(PillowPixels(dir / "out.png", 3, dir / "pillow.raw"), ExpectedImage(picture).pixels) << r.memory;
    }
}

TEST(PngReadBack, ShortFileInBandsIsStillOneWholePng) {
    // The missing rows are filled, so the writer still gets every row and
    // ends the stream with its last band.
    ScratchDir dir;
    std::vector<uint8_t> file = WriteTga(Pattern24(1100, 400, true, false));
    // Cuts off the second half of the file while its header still promises 400 rows.
    file.resize(file.size() / 2);
    WriteFile(dir / "in.tga", file);
    const ProgramRun run = Tgaconv({"-q", "--threads", "4", dir / "in.tga", dir / "out.png"});
    // The run must report the truncation and still leave a PNG behind. This is not fatal, so the
    // PNG is checked even when the status is wrong.
    EXPECT_EQ(run.status, static_cast<int>(ExitStatus::Truncated)) << run.err;
    const PngImage png = ReadPng(dir / "out.png");
    ASSERT_TRUE(png.error.empty()) << png.error;
    // The full height, not the part that was present in the file.
    EXPECT_EQ(png.height, 400u);
}

TEST(PngReadBack, ThreadsRefusedOutsideTheirRange) {
    // 0 and 1025 lie just outside the range 1 to 1024, and the last is no number at all. The test
    // creates no a.tga, so the refusal has to come from the option and not from the input.
    for (const char* n : {"0", "1025", "many"}) {
        const ProgramRun run = Tgaconv(std::string("--threads ") + n + " a.tga b.png");
        EXPECT_EQ(run.status, static_cast<int>(ExitStatus::Usage)) << n;
        EXPECT_NE(run.err.find("--threads"), std::string::npos) << run.err;
    }
}

}  // namespace
