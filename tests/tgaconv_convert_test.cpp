// The conversion in process on every sample cut short at many lengths: it
// either refuses or gives a whole picture, and banded decoding from
// checkpoints gives exactly what buffering gives, report and all.
#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tools/tgaconv/convert.h"
#include "tools/tgagen/samples.h"

namespace {

struct Picture : ImageSink {
    OutputLayout layout;
    std::vector<uint8_t> pixels;
    uint32_t rows = 0;

    bool begin(const OutputLayout& l) override {
        layout = l;
        return true;
    }
    bool row(uint32_t y, std::span<const uint8_t> bytes) override {
        EXPECT_EQ(y, rows++);
        EXPECT_EQ(bytes.size(), layout.rowBytes());
        pixels.insert(pixels.end(), bytes.begin(), bytes.end());
        return true;
    }
};

struct Outcome {
    ConvertReport report;
    Picture picture;
};

Outcome Convert(std::vector<uint8_t> file, uint64_t memoryBudget) {
    BufferStream stream(std::move(file));
    ConvertOptions options;
    options.memoryBudget = memoryBudget;
    Outcome o;
    o.report = ConvertTga(Filter(), stream, options, o.picture);
    return o;
}

// Every length through the header and the colour map, then every few bytes.
constexpr size_t kDenseBytes = 100;
constexpr size_t kStride = 7;

TEST(ConvertInProcess, EveryCutOfEverySampleRefusesOrFillsAndBandsAgreeWithTheBuffer) {
    for (const Sample& s : Samples()) {
        const std::vector<uint8_t> whole = WriteTga(s.picture);
        std::vector<size_t> lengths;
        for (size_t length = 0; length < whole.size(); length += length < kDenseBytes ? 1 : kStride) {
            lengths.push_back(length);
        }
        lengths.push_back(whole.size());
        for (const size_t length : lengths) {
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
            const Outcome banded = Convert(cut, 1);
            const Outcome buffered = Convert(cut, kDefaultMemoryBudget);
            const ConvertStatus status = buffered.report.status;
            ASSERT_TRUE(status == ConvertStatus::Ok || status == ConvertStatus::Truncated ||
                        status == ConvertStatus::Refused)
                << s.name << " cut at " << length;
            ASSERT_EQ(banded.report.status, status) << s.name << " cut at " << length;
            EXPECT_EQ(banded.report.firstMissingRow, buffered.report.firstMissingRow) << s.name << " cut at " << length;
            EXPECT_EQ(banded.report.warnings, buffered.report.warnings) << s.name << " cut at " << length;
            EXPECT_EQ(banded.picture.pixels, buffered.picture.pixels) << s.name << " cut at " << length;
            if (status == ConvertStatus::Refused) {
                EXPECT_FALSE(buffered.report.error.empty());
                continue;
            }
            EXPECT_EQ(buffered.picture.rows, s.picture.height) << s.name << " cut at " << length;
            EXPECT_EQ(status == ConvertStatus::Ok, length == whole.size()) << s.name << " cut at " << length;
        }
    }
}

}  // namespace
