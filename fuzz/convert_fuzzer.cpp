// The converter's decode path in process, on the host sequence fuzzer's
// inputs (steering bytes, then the stream): the header judged, rows turned
// upright and mirrored, palettes mapped, bottom-up images decoded in bands
// from checkpoints. The same file converted with room for the whole image
// and with a budget of a few rows must come out the same; every output row
// is handed over once, top to bottom, at the announced length.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/filter_library.h"
#include "fuzz/fuzzer_support.h"
#include "tests/support/host_sequence.h"
#include "hostlibs/standin_control.h"
#include "tools/tgaconv/convert.h"

namespace {

// Bounded work: at most this many pixels are converted.
constexpr uint64_t kMaxPixels = uint64_t{1} << 16;
// Room for any image within the pixel limit, so that nothing is banded.
constexpr uint64_t kWholeImage = uint64_t{1} << 24;
constexpr uint8_t kForceBit = 0x01;
constexpr uint8_t kFailOutputBit = 0x02;

[[noreturn]] void Broken(const std::string& what) {
    fprintf(stderr, "converter: %s\n", what.c_str());
    abort();
}

// Keeps a digest of every row and checks the order rows come in.
class CheckingSink final : public ImageSink {
public:
    explicit CheckingSink(uint32_t failAt) : failAt_(failAt) {}

    bool begin(const OutputLayout& layout) override {
        if (begun_) Broken("begin called twice");
        begun_ = true;
        layout_ = layout;
        if (layout.colour == OutputColour::Palette && layout.palette.size() > 256) Broken("a palette over 256 entries");
        return true;
    }
    bool row(uint32_t y, std::span<const uint8_t> bytes) override {
        if (!begun_) Broken("a row before begin");
        if (y != rows_.size()) Broken("row " + std::to_string(y) + " where " + std::to_string(rows_.size()) + " was due");
        if (bytes.size() != layout_.rowBytes()) Broken("a row of another length than the layout's");
        uint64_t h = 0xcbf29ce484222325ull;
        for (const uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
        rows_.push_back(h);
        return rows_.size() != failAt_;
    }

    bool begun_ = false;
    OutputLayout layout_;
    std::vector<uint64_t> rows_;

private:
    uint32_t failAt_;
};

struct Result {
    ConvertReport report;
    std::vector<uint64_t> rows;
};

Result Convert(std::span<const uint8_t> file, uint64_t memoryBudget, bool force, uint32_t failAt) {
    BufferStream stream({file.begin(), file.end()});
    ConvertOptions options;
    options.maxPixels = kMaxPixels;
    options.memoryBudget = memoryBudget;
    options.force = force;
    CheckingSink sink(failAt);
    Result result{ConvertTga(FuzzedFilter(), stream, options, sink), std::move(sink.rows_)};
    const ConvertStatus status = result.report.status;
    const bool whole = status == ConvertStatus::Ok || status == ConvertStatus::Truncated;
    if (whole && result.rows.size() != sink.layout_.height) Broken("a converted image short of rows");
    if (status == ConvertStatus::OutputFailed && failAt == 0) Broken("output failed with a sink that never fails");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSteeringBytes) return 0;
    const uint8_t* steer = data;
    const std::span<const uint8_t> file(data + kSteeringBytes, size - kSteeringBytes);
    const bool force = (steer[0] & kForceBit) != 0;
    // A budget of a few rows' bytes makes a bottom-up image go in bands.
    const uint64_t bandBudget = uint64_t{steer[1]} * 16 + 1;

    const Result whole = Convert(file, kWholeImage, force, 0);
    const Result banded = Convert(file, bandBudget, force, 0);
    if (banded.report.status != whole.report.status) Broken("banding changed the outcome");
    if (banded.rows != whole.rows) Broken("banding changed the rows");
    if (banded.report.firstMissingRow != whole.report.firstMissingRow) Broken("banding changed the first missing row");
    if ((steer[0] & kFailOutputBit) != 0 && !whole.rows.empty()) {
        const uint32_t failAt = 1 + steer[2] % whole.rows.size();
        const Result failed = Convert(file, bandBudget, force, failAt);
        if (failed.report.status != ConvertStatus::OutputFailed) Broken("a failing output was not reported");
    }
    StandInMemStats stats{};
    StandInMemGetStats(&stats);
    if (stats.liveHandles != 0 || stats.lockedHandles != 0) Broken("host handles left live");
    return 0;
}
