// Ways the data runs out. Streams that end where a 4096-byte block ends: once
// the filter's reader has asked for the block after the last full one and got
// nothing, its seek answers -1 for every recorded position; banded decoding
// must still give the picture and the report of the buffered one, at every
// cut at and around a block multiple. A file that shrinks while it is read is
// noticed; one whose data lies past 4 GiB is refused before decoding.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/harness.h"
#include "tests/tgaconv_support.h"

namespace {

constexpr size_t kBlock = 4096;
// A budget of a few rows: every bottom-up picture here goes in bands.
constexpr uint64_t kFewRows = 2048;

TgaPicture Grey8(uint16_t width, uint16_t height, bool rle) {
    TgaPicture p;
    p.imageType = rle ? kTgaRleGreyScale : kTgaGreyScale;
    p.width = width;
    p.height = height;
    p.pixelDepth = 8;
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i) p.pixels.push_back(static_cast<uint8_t>(i % 7 < 4 ? i / 9 : i * 13));
    return p;
}

TgaPicture Mapped8(uint16_t width, uint16_t height, bool rle) {
    TgaPicture p = Grey8(width, height, rle);
    p.imageType = rle ? kTgaRleColourMapped : kTgaColourMapped;
    p.colourMapType = 1;
    p.mapEntryBits = 24;
    for (uint32_t e = 0; e < 256; ++e) p.map.insert(p.map.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(255 - e), static_cast<uint8_t>(e * 3)});
    return p;
}

// Plain grey rows of 128 bytes padded by the ID field so that the whole
// file is `blocks` blocks long.
TgaPicture PlainGreyOfBlocks(size_t blocks) {
    constexpr uint16_t kWidth = 128;
    const size_t rows = (blocks * kBlock - kTgaHeaderBytes) / kWidth;
    TgaPicture p = Grey8(kWidth, static_cast<uint16_t>(rows), false);
    p.id.assign(blocks * kBlock - kTgaHeaderBytes - p.pixels.size(), 'x');
    return p;
}

struct Case {
    const char* name;
    TgaPicture picture;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every multiple of the block within the file and one and two bytes either
// side of it, and the whole file.
std::vector<size_t> CutsAroundBlocks(size_t size) {
    std::vector<size_t> cuts;
    for (size_t b = kBlock; b <= size + 2; b += kBlock) {
        for (size_t c = b - 2; c <= b + 2; ++c) {
            if (c <= size) cuts.push_back(c);
        }
    }
    cuts.push_back(size);
    return cuts;
}

void ExpectSameBandedAndBuffered(const std::vector<uint8_t>& file, const std::string& what) {
    const Converted banded = ConvertInMemory(file, kFewRows);
    const Converted buffered = ConvertInMemory(file, kConvertMemoryBudget);
    ASSERT_NE(buffered.report.status, ReadOutcome::Refused) << what << ": " << buffered.report.error;
    EXPECT_TRUE(banded.report.banded) << what;
    EXPECT_EQ(banded.report.status, buffered.report.status) << what << ": " << banded.report.error;
    EXPECT_EQ(banded.report.firstMissingRow, buffered.report.firstMissingRow) << what;
    EXPECT_EQ(banded.report.warnings, buffered.report.warnings) << what;
    EXPECT_FALSE(banded.picture.outOfOrder) << what;
    EXPECT_EQ(banded.picture.pixels, buffered.picture.pixels) << what;
}

class BlockEnd : public testing::TestWithParam<Case> {};

TEST_P(BlockEnd, EveryCutAtAndAroundABlockMultipleConvertsTheSameInBands) {
    const std::vector<uint8_t> whole = WriteTga(GetParam().picture);
    ASSERT_GT(whole.size(), 2 * kBlock) << "the picture should span several blocks";
    for (const size_t cut : CutsAroundBlocks(whole.size())) {
        ExpectSameBandedAndBuffered({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)},
                                    std::string(GetParam().name) + " cut at " + std::to_string(cut));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BottomUp, BlockEnd,
    testing::Values(Case{"Plain24", Pattern24(120, 100, false)}, Case{"Rle24", Pattern24(200, 90, true)},
                    Case{"RleGrey8", Grey8(150, 160, true)}, Case{"PlainMapped8", Mapped8(100, 130, false)},
                    Case{"RleMapped8", Mapped8(170, 140, true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockEnd, WholeFilesOfExactlyABlockMultipleConvertWholeInBands) {
    for (const size_t blocks : {size_t{2}, size_t{3}, size_t{5}}) {
        const TgaPicture p = PlainGreyOfBlocks(blocks);
        const std::vector<uint8_t> file = WriteTga(p);
        ASSERT_EQ(file.size(), blocks * kBlock);
        const Converted banded = ConvertInMemory(file, kFewRows);
        ASSERT_EQ(banded.report.status, ReadOutcome::Ok) << blocks << " blocks: " << banded.report.error;
        EXPECT_TRUE(banded.report.banded);
        EXPECT_EQ(banded.picture.pixels, ExpectedImage(p).pixels) << blocks << " blocks";
    }
}

TEST(BlockEnd, ProgramConvertsACutAtABlockMultipleWithASmallBudgetAsBuffered) {
    ScratchDir dir;
    std::vector<uint8_t> file = WriteTga(Pattern24(300, 200, false));
    file.resize(2 * kBlock);
    WriteFile(dir / "cut.tga", file);
    const ProgramRun banded = Tgaconv({"--memory", "16K", dir / "cut.tga", dir / "banded.png"});
    const ProgramRun buffered = Tgaconv({dir / "cut.tga", dir / "buffered.png"});
    EXPECT_EQ(banded.status, static_cast<int>(ExitStatus::Truncated)) << banded.err;
    EXPECT_EQ(buffered.status, static_cast<int>(ExitStatus::Truncated)) << buffered.err;
    EXPECT_EQ(ReadPng(dir / "banded.png").pixels, ReadPng(dir / "buffered.png").pixels);
}

// A file that another program cuts to `shrinkTo` bytes once we have read
// `readsBefore` times from it.
class ShrinkingStream final : public HostStreamBase {
public:
    ShrinkingStream(std::vector<uint8_t> bytes, size_t shrinkTo, int readsBefore)
        : bytes_(std::move(bytes)), shrinkTo_(shrinkTo), readsLeft_(readsBefore) {}
    std::optional<uint64_t> size() const override { return bytes_.size(); }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override {
        if (readsLeft_-- == 0) bytes_.resize(shrinkTo_);
        if (position >= bytes_.size()) return 0;
        const size_t given = std::min<uint64_t>(wanted, bytes_.size() - position);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position), given, dest);
        return given;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t shrinkTo_;
    int readsLeft_;
};

TEST(DataEnd, AFileThatShrinksWhileItIsConvertedIsReportedAsEndingEarly) {
    struct Shrink {
        const char* name;
        TgaPicture picture;
        uint64_t budget;
    };
    const Shrink cases[] = {{"plain 24, buffered", Pattern24(200, 100, false), kConvertMemoryBudget},
                            {"rle 24, buffered", Pattern24(200, 100, true), kConvertMemoryBudget},
                            {"plain 24, banded", Pattern24(200, 100, false), kFewRows},
                            {"rle grey, top-down", Grey8(300, 100, true), kConvertMemoryBudget}};
    for (const Shrink& c : cases) {
        std::vector<uint8_t> file = WriteTga(c.picture);
        const size_t shrinkTo = file.size() / 2;
        // The header and the filter's first block are read whole; then it shrinks.
        ShrinkingStream stream(std::move(file), shrinkTo, 2);
        ReadOptions options;
        options.memoryBudget = c.budget;
        KeptPicture kept;
        const ReadReport report = ReadPicture(Filter(), stream, options, kept);
        EXPECT_EQ(report.status, ReadOutcome::Incomplete) << c.name << ": " << report.error;
        ASSERT_TRUE(report.firstMissingRow.has_value()) << c.name;
        EXPECT_LT(*report.firstMissingRow, c.picture.height) << c.name;
        EXPECT_EQ(kept.rows, c.picture.height) << c.name;
        ASSERT_FALSE(report.warnings.empty()) << c.name;
        EXPECT_NE(report.warnings.front().find("shrank"), std::string::npos) << report.warnings.front();
    }
}

TEST(DataEnd, ImageDataPastFourGibibytesIsRefusedBeforeDecodingWhateverTheLimits) {
    ScratchDir dir;
    // 65535 x 40000 plain 32-bit pixels end past 2^32; the file is short, so
    // only --force lets the header through, and only our check stops it.
    TgaHeader h;
    h.imageType = kTgaDirectColour;
    h.width = 65535;
    h.height = 40000;
    h.pixelDepth = 32;
    std::vector<uint8_t> file(kTgaHeaderBytes + 64, 0);
    EncodeTgaHeader(h, file.data());
    WriteFile(dir / "huge.tga", file);
    const ProgramRun run = Tgaconv({"--force", "--max-pixels", "4294967296", dir / "huge.tga", dir / "huge.png"});
    EXPECT_EQ(run.status, static_cast<int>(ExitStatus::Refused)) << run.err;
    EXPECT_NE(run.err.find("past 4 GiB"), std::string::npos) << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"huge.tga"});
}

}  // namespace
