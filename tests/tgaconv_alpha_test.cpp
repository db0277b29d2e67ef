// The rules of --alpha on small files of our own, where they differ from
// what a reader of the pixels alone would do: the extension area's attributes
// type, an all-zero channel, premultiplied colours, the 16-bit top bit,
// colour-map entries; banded and buffered alike; PNG and PAM.
#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/tgaconv_support.h"

namespace {

// Passed as ReadOptions::memoryBudget rather than as a count of rows. The banding test relies on
// it being small enough that its 100 by 90 picture is reported as banded, while the default budget
// serves as the buffered side.
constexpr uint64_t kFewRows = 512;

// 32-bit BGRA pixels: colour from the position, alpha from `alpha`.
TgaPicture Bgra(uint16_t width, uint16_t height, bool rle, uint8_t (*alpha)(uint32_t i)) {
    TgaPicture p;
    p.imageType = rle ? kTgaRleDirectColour : kTgaDirectColour;
    p.width = width;
    p.height = height;
    p.pixelDepth = 32;
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i) {
        p.pixels.insert(p.pixels.end(), {static_cast<uint8_t>(i / 5), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i / 97 * 40), alpha(i)});
    }
    return p;
}

// Mixes zero and non-zero alpha: pixels 0 to 3 get 0, 7, 14, 0. The non-zero values keep the
// all-zero rule from applying, even when only the first few pixels of a file are present.
uint8_t Varied(uint32_t i) { return static_cast<uint8_t>(i % 3 == 0 ? 0 : i * 7); }
uint8_t Zero(uint32_t) { return 0; }

// 16-bit pixels with the top bit from `bit`.
TgaPicture Argb1555(uint16_t width, uint16_t height, uint8_t alphaBits, bool (*bit)(uint32_t i)) {
    TgaPicture p;
    p.imageType = kTgaRleDirectColour;
    p.width = width;
    p.height = height;
    p.pixelDepth = 16;
    p.alphaBits = alphaBits;
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i) {
        // The mask keeps the colour out of the top bit, which belongs to bit(i) alone. With the
        // top bit set, pixel 4 is 148 | 0x8000 = 0x8094, stored low byte first as 0x94, 0x80.
        const uint16_t v = static_cast<uint16_t>((i * 37) & 0x7FFF) | (bit(i) ? 0x8000 : 0);
        p.pixels.insert(p.pixels.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    return p;
}

// Reads a file held in memory through ReadPicture and hands back report and picture together.
// Nothing is asserted here, since the cut test expects Incomplete as well as Ok; each caller
// checks what it needs.
Converted Convert(const std::vector<uint8_t>& file, AlphaMode mode, uint64_t budget = kConvertMemoryBudget) {
    BufferStream stream(file);
    ReadOptions options;
    options.alpha = mode;
    options.memoryBudget = budget;
    Converted c;
    c.report = ReadPicture(Filter(), stream, options, c.picture);
    return c;
}

TgaExtensionArea Attributes(uint8_t type) {
    TgaExtensionArea a;
    a.attributesType = type;
    return a;
}

// One row of the table: a complete file, the mode to read it in, and the layout and reason
// expected.
struct Rule {
    const char* name;
    std::vector<uint8_t> file;
    AlphaMode mode;
    PictureColour colour;
    const char* why;  // a few words of the report's alpha line
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Rule.
// It makes a failure print the row's name instead of a dump of the file's bytes.
void PrintTo(const Rule& r, std::ostream* os) { *os << r.name; }

class AlphaRule : public testing::TestWithParam<Rule> {};

TEST_P(AlphaRule, GivesItsLayoutAndSaysWhy) {
    const Rule& r = GetParam();
    const Converted c = Convert(r.file, r.mode);
    ASSERT_EQ(c.report.status, ReadOutcome::Ok) << c.report.error;
    EXPECT_EQ(c.picture.layout.colour, r.colour);
    // Only a part of the alpha line is looked for, so the wording around it can change without
    // touching the table.
    EXPECT_NE(c.report.alpha.find(r.why), std::string::npos) << c.report.alpha;
}

const TgaPicture kVaried = Bgra(9, 7, true, &Varied);
const TgaPicture kZero = Bgra(9, 7, false, &Zero);

// The rows built on kVaried share the same pixels and differ only in extension area or mode, so a
// changed layout can come only from those. In the 16-bit rows, i % 4 == 0 gives a mixture of set
// and clear top bits, while the two "alike" rows use one value throughout and expect Rgb either
// way. The lambda at the end turns Rule::name into the test name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AlphaRule,
    testing::Values(
        Rule{"NoExtensionKeeps32BitAlpha", WriteTga(kVaried), AlphaMode::Auto, PictureColour::Rgba, "no extension area"},
        Rule{"AttributesNoAlpha", WriteTga2(kVaried, Attributes(0)), AlphaMode::Auto, PictureColour::Rgb, "type 0"},
        Rule{"AttributesUndefinedIgnore", WriteTga2(kVaried, Attributes(1)), AlphaMode::Auto, PictureColour::Rgb, "type 1"},
        Rule{"AttributesUndefinedRetain", WriteTga2(kVaried, Attributes(2)), AlphaMode::Auto, PictureColour::Rgb, "type 2"},
        Rule{"AttributesAlpha", WriteTga2(kVaried, Attributes(3)), AlphaMode::Auto, PictureColour::Rgba, "type 3"},
        Rule{"AttributesPremultiplied", WriteTga2(kVaried, Attributes(4)), AlphaMode::Auto, PictureColour::Rgba, "divided out"},
        Rule{"AllZeroAlphaIsOpaque", WriteTga(kZero), AlphaMode::Auto, PictureColour::Rgb, "0 in every pixel"},
        Rule{"KeepKeepsAllZero", WriteTga(kZero), AlphaMode::Keep, PictureColour::Rgba, "--alpha keep"},
        Rule{"KeepOverridesAttributes", WriteTga2(kVaried, Attributes(0)), AlphaMode::Keep, PictureColour::Rgba, "--alpha keep"},
        Rule{"DropDrops", WriteTga(kVaried), AlphaMode::Drop, PictureColour::Rgb, "--alpha drop"},
        Rule{"SixteenBitsWithAnAlphaBit", WriteTga(Argb1555(9, 7, 1, [](uint32_t i) { return i % 4 == 0; })),
             AlphaMode::Auto, PictureColour::Rgba, "1 alpha bit"},
        Rule{"SixteenBitsWithoutAnAlphaBit", WriteTga(Argb1555(9, 7, 0, [](uint32_t i) { return i % 4 == 0; })),
             AlphaMode::Auto, PictureColour::Rgb, "none: 16-bit pixels and the descriptor names no alpha bit, with no extension area"},
        // What the descriptor claims is said as it is, not as no claim at all.
        Rule{"SixteenBitsWhoseDescriptorClaimsEight", WriteTga(Argb1555(9, 7, 8, [](uint32_t i) { return i % 4 == 0; })),
             AlphaMode::Auto, PictureColour::Rgb, "none: 16-bit pixels and the descriptor's 8 alpha bits, which 16 bits cannot hold"},
        Rule{"SixteenBitsAllSetIsOpaque", WriteTga(Argb1555(9, 7, 1, [](uint32_t) { return true; })), AlphaMode::Auto,
             PictureColour::Rgb, "alike"},
        Rule{"SixteenBitsAllClearIsOpaque", WriteTga(Argb1555(9, 7, 1, [](uint32_t) { return false; })),
             AlphaMode::Auto, PictureColour::Rgb, "alike"},
        Rule{"SixteenBitsExtensionSaysAlpha", WriteTga2(Argb1555(9, 7, 0, [](uint32_t i) { return i % 4 == 0; }), Attributes(3)),
             AlphaMode::Auto, PictureColour::Rgba, "type 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The comparison includes the colour under zero alpha: pixel 3 has alpha 0 but green 9.
TEST(Alpha, StraightAlphaIsStoredAsItIs) {
    const Converted c = Convert(WriteTga(kVaried), AlphaMode::Auto);
    ASSERT_EQ(c.picture.layout.colour, PictureColour::Rgba);
    EXPECT_EQ(c.picture.pixels, ExpectedImage(kVaried).pixels);
}

TEST(Alpha, PremultipliedColoursAreDividedOut) {
    // Bgra supplies only the header fields here; the replacement pixels must stay at 4 pixels of 4
    // bytes to match the 4 by 1 size.
    TgaPicture p = Bgra(4, 1, false, &Zero);
    // Blue, green, red, alpha: half-covered grey 64 is stored as 32.
    p.pixels = {32, 32, 32, 128, 10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 50, 100};
    const Converted c = Convert(WriteTga2(p, Attributes(4)), AlphaMode::Auto);
    ASSERT_EQ(c.picture.layout.colour, PictureColour::Rgba);
    // Rounded to nearest; above 255 (a damaged pixel) is clipped.
    EXPECT_EQ(c.picture.pixels, (std::vector<uint8_t>{64, 64, 64, 128, 30, 20, 10, 255, 0, 0, 0, 0, 128, 255, 255, 100}));
}

TEST(Alpha, SixteenBitTopBitSetIsOpaqueAndColoursAreTheFiltersOwn) {
    const TgaPicture p = Argb1555(13, 5, 1, [](uint32_t i) { return i % 3 != 0; });
    const std::vector<uint8_t> file = WriteTga(p);
    const Converted rgba = Convert(file, AlphaMode::Auto);
    // Reading the same file with Drop gives the reference colours, so the test needs no copy of
    // the rule that widens 5 bits to 8.
    const Converted rgb = Convert(file, AlphaMode::Drop);
    ASSERT_EQ(rgba.picture.layout.colour, PictureColour::Rgba);
    ASSERT_EQ(rgb.picture.layout.colour, PictureColour::Rgb);
    for (size_t i = 0; i < size_t{p.width} * p.height; ++i) {
        EXPECT_EQ(rgba.picture.pixels[4 * i + 3], i % 3 != 0 ? 255 : 0) << "pixel " << i;
        // Rgba pixels are 4 bytes apart and Rgb pixels 3, hence the two strides for the same pixel
        // i.
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(rgba.picture.pixels[4 * i + k], rgb.picture.pixels[3 * i + k]) << "pixel " << i;
    }
}

// Builds a 6 by 3 picture over five map entries, with entryBits either 32 or 16; any size other
// than 32 is written as 16-bit entries.
TgaPicture MappedWithAlpha(uint8_t indexBits, uint8_t entryBits) {
    TgaPicture p;
    p.imageType = kTgaColourMapped;
    p.width = 6;
    p.height = 3;
    p.pixelDepth = indexBits;
    p.colourMapType = 1;
    // The first stored entry answers to index 2, so the five entries cover indices 2 to 6. A
    // reader that ignored this offset would pick the wrong colours.
    p.mapFirstEntry = 2;
    p.mapEntryBits = entryBits;
    for (uint32_t e = 0; e < 5; ++e) {
        if (entryBits == 32) {
            // Alpha runs 0, 60, 120, 180 and then 255 instead of 240, so the map holds
            // transparent, partial and fully opaque entries.
            p.map.insert(p.map.end(), {static_cast<uint8_t>(e * 50), 10, 200, static_cast<uint8_t>(e == 4 ? 255 : e * 60)});
        } else {
            // Odd entries have the top bit set: entry 3 is 0x369C | 0x8000 = 0xB69C, stored as
            // 0x9C, 0xB6.
            const uint16_t v = static_cast<uint16_t>(e * 0x1234 & 0x7FFF) | (e % 2 != 0 ? 0x8000 : 0);
            p.map.insert(p.map.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
        }
    }
    for (uint32_t i = 0; i < 18; ++i) {
        const uint16_t index = static_cast<uint16_t>(2 + i % 5);
        p.pixels.push_back(static_cast<uint8_t>(index));
        // Indices stay at 6 or below, so the high byte of a 16-bit index is always 0.
        if (indexBits == 16) p.pixels.push_back(0);
    }
    // With 32-bit entries the descriptor claims no alpha bits, yet the tests still expect the
    // entries' alpha to be used.
    p.alphaBits = entryBits == 16 ? 1 : 0;
    return p;
}

TEST(Alpha, ColourMapEntriesGiveAPaletteWithTransparencyOrRgba) {
    ScratchDir dir;
    for (const auto& [index, entry] : {std::pair<uint8_t, uint8_t>{8, 32}, {8, 16}, {16, 32}}) {
        SCOPED_TRACE(std::to_string(index) + "-bit indices, " + std::to_string(entry) + "-bit entries");
        const TgaPicture p = MappedWithAlpha(index, entry);
        WriteFile(dir / "in.tga", WriteTga(p));
        const ProgramRun run = Tgaconv({dir / "in.tga", dir / "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const PngImage png = ReadPng(dir / "out.png");
        // Only 8-bit indices are expected to stay a palette in the PNG; 16-bit ones become direct
        // RGBA. The decoded pixels must be right in both cases.
        EXPECT_EQ(png.palette, index == 8);
        EXPECT_EQ(png.channels, 4u);
        EXPECT_EQ(png.pixels, ExpectedImage(p).pixels);
    }
}

TEST(Alpha, AnIndexWithoutAnEntryIsOpaqueBlackBesideATransparentBlackEntry) {
    ScratchDir dir;
    for (const uint8_t indexBits : {uint8_t{8}, uint8_t{16}}) {
        SCOPED_TRACE(std::to_string(indexBits) + "-bit indices");
        TgaPicture p;
        p.imageType = kTgaColourMapped;
        p.width = 3;
        p.height = 1;
        p.pixelDepth = indexBits;
        p.colourMapType = 1;
        p.mapEntryBits = 32;
        // Transparent black, then opaque red; the third pixel's index has no entry.
        p.map = {0, 0, 0, 0, 0, 0, 255, 255};
        // Two entries are stored, so 0 and 1 find theirs and 7 does not. The run must still end
        // with status 0.
        for (const uint8_t index : {0, 1, 7}) {
            p.pixels.push_back(index);
            if (indexBits == 16) p.pixels.push_back(0);
        }
        WriteFile(dir / "in.tga", WriteTga(p));
        const ProgramRun run = Tgaconv({"-q", dir / "in.tga", dir / "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const PngImage png = ReadPng(dir / "out.png");
        ASSERT_EQ(png.channels, 4u);
        // The first and third pixels are both black and differ only in alpha, 0 against 255, so
        // giving the missing entry the same colour slot as entry 0 would fail here.
        EXPECT_EQ(png.pixels, (std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255}));
    }
}

TEST(Alpha, BandedEqualsBufferedForRgbaAndEveryCut) {
    for (const bool rle : {false, true}) {
        const std::vector<uint8_t> whole = WriteTga(Bgra(100, 90, rle, &Varied));
        std::vector<size_t> cuts = {whole.size(), whole.size() / 2, 100};
        // Cuts one byte before, at and after each multiple of 4096. As b is below the file's size,
        // b + 1 is at most that size and the copy below stays in range.
        for (size_t b = 4096; b < whole.size(); b += 4096) cuts.insert(cuts.end(), {b - 1, b, b + 1});
        for (const size_t cut : cuts) {
            SCOPED_TRACE((rle ? "rle cut at " : "plain cut at ") + std::to_string(cut));
            const std::vector<uint8_t> file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const Converted banded = Convert(file, AlphaMode::Auto, kFewRows);
            const Converted buffered = Convert(file, AlphaMode::Auto);
            EXPECT_TRUE(banded.report.banded);
            EXPECT_EQ(banded.report.status, buffered.report.status) << banded.report.error;
            EXPECT_EQ(banded.report.firstMissingRow, buffered.report.firstMissingRow);
            // This holds for the 100-byte cut too, which ends within the first row: pixels 1 and 2
            // already have alpha 7 and 14.
            EXPECT_EQ(banded.picture.layout.colour, PictureColour::Rgba);
            EXPECT_EQ(banded.picture.pixels, buffered.picture.pixels);
            // Checks the outcome itself, since two paths that agreed on a wrong status would pass
            // the comparisons above.
            EXPECT_EQ(buffered.report.status, cut == whole.size() ? ReadOutcome::Ok : ReadOutcome::Incomplete);
        }
    }
}

TEST(Alpha, PnmWritesRgbaAsPam) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga(kVaried));
    const ProgramRun pam = Tgaconv({"--format", "pnm", dir / "in.tga", "-o", "-"});
    ASSERT_EQ(pam.status, 0) << pam.err;
    const std::string head = "P7\nWIDTH 9\nHEIGHT 7\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // This has to be an ASSERT: the next line steps head.size() bytes into the output, which is
    // only valid once the output is known to be that long.
    ASSERT_EQ(pam.out.substr(0, head.size()), head);
    // Everything after the header must be the 9 * 7 * 4 = 252 pixel bytes, so any message mixed
    // into standard output fails the test.
    EXPECT_EQ(std::vector<uint8_t>(pam.out.begin() + head.size(), pam.out.end()), ExpectedImage(kVaried).pixels);
}

TEST(Alpha, InfoSaysWhatAutoDecides) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga2(kVaried, Attributes(0)));
    const ProgramRun info = Tgaconv({"--info", dir / "in.tga"});
    ASSERT_EQ(info.status, 0) << info.err;
    // The text includes the padding after "alpha", so a change to the column width of the --info
    // output must be made here too.
    EXPECT_NE(info.out.find("alpha           none: the extension area's attributes type 0 (no alpha)"), std::string::npos)
        << info.out;
    EXPECT_EQ(Tgaconv({"--alpha", "maybe", dir / "in.tga", dir / "out.png"}).status, static_cast<int>(ExitStatus::Usage));
}

}  // namespace
