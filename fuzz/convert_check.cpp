/*
 * Converts one fuzz input twice, once with memory for the whole image and once with a small
 * budget, and compares the outcomes, the row digests and the first missing row. If the steering
 * asks for it, a third conversion has the sink refuse a row. Convert runs ReadPicture into a
 * CheckingSink and packs the report, digests and first breach into a Result. RunConvertCheck
 * returns at the first broken promise, so the host handle counts are looked at only when all
 * conversions have passed.
 */
#include "fuzz/convert_check.h"

#include <string>
#include <vector>

#include "read/filter_library.h"
#include "tests/support/host_sequence.h"
#include "hostlibs/standin_control.h"
#include "read/read_picture.h"

namespace {

// Bounded work: at most this many pixels are converted.
constexpr uint64_t kMaxPixels = uint64_t{1} << 16;
// Room for any image within the pixel limit, so that nothing is banded.
constexpr uint64_t kWholeImage = uint64_t{1} << 24;
constexpr uint8_t kForceBit = 0x01;
constexpr uint8_t kFailOutputBit = 0x02;
constexpr uint32_t kPngPaletteMax = 256;

// Keeps a digest of every row and the first broken promise of the order rows
// come in.
class CheckingSink final : public ImageSink {
public:
    explicit CheckingSink(uint32_t failAt) : failAt_(failAt) {}

    bool begin(const PixelLayout& layout) override {
        if (begun_) note("begin called twice");
        begun_ = true;
        layout_ = layout;
        if (layout.colour == PictureColour::Palette && layout.palette.size() > kPngPaletteMax) {
            note("a palette over 256 entries");
        }
        return true;
    }
    bool row(uint32_t y, std::span<const uint8_t> bytes) override {
        if (!begun_) note("a row before begin");
        if (y != rows_.size()) note("row " + std::to_string(y) + " where " + std::to_string(rows_.size()) + " was due");
        if (bytes.size() != layout_.rowBytes()) note("a row of another length than the layout's");
        // An FNV-1a digest stands for the row: eight bytes are kept whatever its length, and since
        // byte order matters, a mirrored row almost surely differs.
        uint64_t h = 0xcbf29ce484222325ull;
        for (const uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
        rows_.push_back(h);
        // After the push the size is at least 1, so a failAt_ of 0 never refuses. A failAt_ of 3
        // refuses the third row, y 2, whose digest is already kept.
        return rows_.size() != failAt_;
    }

    bool begun_ = false;
    PixelLayout layout_;
    std::vector<uint64_t> rows_;
    std::string broken_;

private:
    void note(const std::string& what) {
        // Later breaches often follow from the first, so only that one is kept.
        if (broken_.empty()) broken_ = what;
    }
    uint32_t failAt_;
};

struct Result {
    ReadReport report;
    std::vector<uint64_t> rows;
    std::string broken;
};

Result Convert(const FilterLibrary& library, std::span<const uint8_t> file, uint64_t memoryBudget, bool force,
               uint32_t failAt) {
    BufferStream stream({file.begin(), file.end()});
    ReadOptions options;
    options.maxPixels = kMaxPixels;
    options.memoryBudget = memoryBudget;
    options.force = force;
    CheckingSink sink(failAt);
    // Braced initialisers run left to right, so ReadPicture has filled the sink before its rows
    // and message are moved out. The layout stays in the sink for the check below.
    Result result{ReadPicture(library, stream, options, sink), std::move(sink.rows_), std::move(sink.broken_)};
    const ReadOutcome status = result.report.status;
    const bool whole = status == ReadOutcome::Ok || status == ReadOutcome::Incomplete;
    // Even an incomplete image must hand over its full height; other outcomes may stop early.
    if (result.broken.empty() && whole && result.rows.size() != sink.layout_.height) {
        result.broken = "a converted image short of rows";
    }
    if (result.broken.empty() && status == ReadOutcome::OutputFailed && failAt == 0) {
        result.broken = "output failed with a sink that never fails";
    }
    return result;
}

}  // namespace

std::string RunConvertCheck(const FilterLibrary& library, std::span<const uint8_t> input) {
    if (input.size() < kSteeringBytes) return "";
    const uint8_t* steer = input.data();
    const std::span<const uint8_t> file = input.subspan(kSteeringBytes);
    const bool force = (steer[0] & kForceBit) != 0;
    // A budget of a few rows' bytes makes a bottom-up image go in bands.
    const uint64_t bandBudget = uint64_t{steer[1]} * 16 + 1;

    const Result whole = Convert(library, file, kWholeImage, force, 0);
    if (!whole.broken.empty()) return whole.broken;
    // The budget runs from 1 byte, for a steer[1] of 0, to 4081, for 255.
    const Result banded = Convert(library, file, bandBudget, force, 0);
    if (!banded.broken.empty()) return "in bands: " + banded.broken;
    if (banded.report.status != whole.report.status) {
        return "banding changed the outcome from " + std::to_string(static_cast<int>(whole.report.status)) + " to " +
               std::to_string(static_cast<int>(banded.report.status)) + " (" + banded.report.error + ")";
    }
    if (banded.rows != whole.rows) return "banding changed the rows";
    if (banded.report.firstMissingRow != whole.report.firstMissingRow) return "banding changed the first missing row";
    if ((steer[0] & kFailOutputBit) != 0 && !whole.rows.empty()) {
        // The result lies between 1 and the number of rows, so the refusal is sure to be reached:
        // 5 rows and a steer[2] of 7 give 1 + 2 = 3. The test for empty rows keeps the divisor
        // from being zero.
        const uint32_t failAt = 1 + steer[2] % whole.rows.size();
        const Result failed = Convert(library, file, bandBudget, force, failAt);
        if (failed.report.status != ReadOutcome::OutputFailed) return "a failing output was not reported";
    }
    // These counts cover the whole process, so a handle that an earlier input left behind would
    // show up here too.
    StandInMemStats stats{};
    StandInMemGetStats(&stats);
    if (stats.liveHandles != 0 || stats.lockedHandles != 0) return "host handles left live";
    return "";
}
