// The conversion in process on every sample cut short at many lengths: it
// either refuses or gives a whole picture, and banded decoding from
// checkpoints gives exactly what buffering gives, report and all.
#include <gtest/gtest.h>

#include "tests/tgaconv_support.h"
#include "tools/tgagen/samples.h"

namespace {

// Every length through the header and the colour map, then every few bytes.
constexpr size_t kDenseBytes = 100;
constexpr size_t kStride = 7;
constexpr size_t kBlockBytes = 4096;

TEST(ConvertInProcess, EveryCutOfEverySampleRefusesOrFillsAndBandsAgreeWithTheBuffer) {
    for (const Sample& s : Samples()) {
        const std::vector<uint8_t> whole = WriteTga(s.picture);
        std::vector<size_t> lengths;
        for (size_t length = 0; length < whole.size(); length += length < kDenseBytes ? 1 : kStride) {
            lengths.push_back(length);
        }
        // Where a block ends the reader is left with an empty last block.
        for (size_t length = kBlockBytes; length < whole.size(); length += kBlockBytes) lengths.push_back(length);
        lengths.push_back(whole.size());
        for (const size_t length : lengths) {
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
            const Converted banded = ConvertInMemory(cut, 1);
            const Converted buffered = ConvertInMemory(cut, kConvertMemoryBudget);
            const ReadOutcome status = buffered.report.status;
            ASSERT_TRUE(status == ReadOutcome::Ok || status == ReadOutcome::Incomplete ||
                        status == ReadOutcome::Refused)
                << s.name << " cut at " << length;
            ASSERT_EQ(banded.report.status, status) << s.name << " cut at " << length;
            EXPECT_EQ(banded.report.firstMissingRow, buffered.report.firstMissingRow) << s.name << " cut at " << length;
            EXPECT_EQ(banded.report.warnings, buffered.report.warnings) << s.name << " cut at " << length;
            EXPECT_EQ(banded.picture.pixels, buffered.picture.pixels) << s.name << " cut at " << length;
            if (status == ReadOutcome::Refused) {
                EXPECT_FALSE(buffered.report.error.empty());
                continue;
            }
            EXPECT_EQ(buffered.picture.rows, s.picture.height) << s.name << " cut at " << length;
            EXPECT_FALSE(banded.picture.outOfOrder || buffered.picture.outOfOrder) << s.name << " cut at " << length;
            EXPECT_EQ(status == ReadOutcome::Ok, length == whole.size()) << s.name << " cut at " << length;
        }
    }
}

// A grey-scale file cut short goes on as 0xFF rows, so checkpoints of the
// first pass land in blocks the file never reaches, where the filter cannot
// seek. The bands there must still give what buffering gives.
TEST(ConvertInProcess, BandsWhoseCheckpointsLieBeyondTheFileAgreeWithTheBuffer) {
    for (const bool rle : {false, true}) {
        TgaPicture p;
        p.imageType = rle ? kTgaRleGreyScale : kTgaGreyScale;
        p.pixelDepth = 8;
        p.width = 64;
        p.height = 600;
        p.pixels.resize(size_t{p.width} * p.height);
        for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i * 31 / 7);
        std::vector<uint8_t> file = WriteTga(p);
        file.resize(file.size() / 5);
        const Converted banded = ConvertInMemory(file, 64 * 16);
        const Converted buffered = ConvertInMemory(file, kConvertMemoryBudget);
        EXPECT_TRUE(banded.report.banded);
        ASSERT_EQ(buffered.report.status, ReadOutcome::Incomplete) << buffered.report.error;
        EXPECT_EQ(banded.report.status, ReadOutcome::Incomplete) << banded.report.error;
        EXPECT_EQ(banded.report.firstMissingRow, buffered.report.firstMissingRow);
        EXPECT_EQ(banded.picture.pixels, buffered.picture.pixels) << (rle ? "run-length" : "plain");
    }
}

}  // namespace
