// Bands of rows filtered and deflated on a pool of threads, joined into one
// zlib stream by ParallelDeflate. Each band is primed with the end of the
// band before, filtered again on the band's own worker: a row's filtered
// bytes depend only on it and the row above.
#include <png.h>

#include <algorithm>

#include "tools/tgaconv/encode/png_deflate.h"
#include "tools/tgaconv/encode/png_filter.h"
#include "tools/tgaconv/system/thread_pool.h"

namespace {

// Rows of one band as delivered, with the row above the band first when
// there is one (the filters of the band's first row need it).
struct RawBand {
    std::vector<uint8_t> rows;
    uint64_t rowBytes = 0;
    uint32_t count = 0;  // rows of the band, the row above not counted
    bool hasAbove = false;

    const uint8_t* row(uint32_t i) const { return rows.data() + (uint64_t{i} + (hasAbove ? 1 : 0)) * rowBytes; }
};

// The filterings --best tries beside the writer's own choice by least
// entropy (among None, Sub, Up and Paeth for colour): Sub, Up and Average
// throughout, and the choice by least entropy among all five. On
// photographs Up and Sub won most bands of crops at their own resolution,
// Average and the choice among five most bands of pictures scaled down;
// None and Paeth throughout and the choices by least sum won none that the
// others did not come within 0.01% of.
constexpr int kTrialFilters[] = {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_ALL_FILTERS | kPngChooseByEntropy};

struct FilterJob {
    PngRows rows;
    std::shared_ptr<const std::vector<uint8_t>> zeros;

    // Filters rows [from, band.count) of `band` onto the end of `out`.
    void filter(const RawBand& band, uint32_t from, std::vector<uint8_t>& out, std::vector<uint8_t>& scratch) const {
        const uint64_t rowBytes = rows.rowBytes;
        const uint64_t filtered = rowBytes + 1;
        size_t at = out.size();
        out.resize(at + (band.count - from) * filtered);
        for (uint32_t i = from; i < band.count; ++i, at += filtered) {
            const uint8_t* above = i > 0 ? band.row(i - 1) : band.hasAbove ? band.rows.data() : zeros->data();
            FilterPngRow(rows.filters, rows.pixelBytes, {above, rowBytes}, {band.row(i), rowBytes}, out.data() + at,
                         scratch);
        }
    }
};

class BandDeflate final : public PngDeflate {
public:
    BandDeflate(const PngRows& rows, const BandPlan& plan, IdatOutput output)
        : job_{rows, std::make_shared<const std::vector<uint8_t>>(rows.rowBytes, uint8_t{0})},
          bandRows_(plan.bandRows),
          primed_(!StartsAfresh(plan.engine) && plan.engine != DeflateEngine::Trials),
          trials_(plan.engine == DeflateEngine::Trials), runnerUp_(plan.trialRunnerUp), pool_(plan.threads),
          deflate_(pool_, plan.level, plan.strategy, plan.inFlight, std::move(output), plan.engine) {}

    bool row(std::span<const uint8_t> bytes) override {
        const uint64_t rowBytes = job_.rows.rowBytes;
        if (band_ == nullptr) {
            band_ = std::make_shared<RawBand>();
            band_->rowBytes = rowBytes;
            band_->hasAbove = previous_ != nullptr;
            band_->rows.reserve((uint64_t{bandRows_} + 1) * rowBytes);
            if (band_->hasAbove) {
                const uint8_t* above = previous_->row(previous_->count - 1);
                band_->rows.insert(band_->rows.end(), above, above + rowBytes);
            }
        }
        band_->rows.insert(band_->rows.end(), bytes.begin(), bytes.end());
        ++band_->count;
        ++rowsIn_;
        const bool last = rowsIn_ == job_.rows.height;
        if (band_->count < bandRows_ && !last) return true;
        std::shared_ptr<const RawBand> band = std::move(band_);
        std::shared_ptr<const RawBand> before = std::move(previous_);
        previous_ = band;
        if (trials_) return addTrials(band, last);
        return deflate_.add(
            [job = job_, band, before, primed = primed_](DeflateBand& out) {
                std::vector<uint8_t> scratch;
                job.filter(*band, 0, out.bytes, scratch);
                if (before == nullptr || !primed) return;
                const uint64_t filtered = job.rows.rowBytes + 1;
                const uint64_t tail = std::min<uint64_t>(before->count, (kDeflateWindowBytes + filtered - 1) / filtered);
                job.filter(*before, before->count - static_cast<uint32_t>(tail), out.dictionary, scratch);
            },
            last);
    }

    bool finish() override { return deflate_.finish(); }

private:
    // The writer's own filtering first, then each of kTrialFilters that
    // differs from it, each a producer of its own.
    bool addTrials(const std::shared_ptr<const RawBand>& band, bool last) {
        std::vector<ParallelDeflate::Producer> filterings;
        const auto filtering = [&](const FilterJob& job) {
            filterings.push_back([job, band](DeflateBand& out) {
                std::vector<uint8_t> scratch;
                job.filter(*band, 0, out.bytes, scratch);
            });
        };
        filtering(job_);
        for (const int filters : kTrialFilters) {
            FilterJob other = job_;
            other.rows.filters = filters;
            if (filters != job_.rows.filters) filtering(other);
        }
        return deflate_.addTrials(filterings, last, runnerUp_);
    }

    FilterJob job_;
    uint32_t bandRows_;
    // libdeflate has no dictionary: its bands, and their run-length rivals,
    // start afresh, so that the PNG is the one a single thread makes.
    bool primed_;
    // --best: each band filtered the ways of kTrialFilters too.
    bool trials_;
    bool runnerUp_;
    uint32_t rowsIn_ = 0;
    std::shared_ptr<RawBand> band_;
    std::shared_ptr<const RawBand> previous_;
    // The pool outlives the deflate, which waits for the bands still running.
    ThreadPool pool_;
    ParallelDeflate deflate_;
};

}  // namespace

std::unique_ptr<PngDeflate> MakeBandPngDeflate(const PngRows& rows, const BandPlan& plan, IdatOutput output) {
    return std::make_unique<BandDeflate>(rows, plan, std::move(output));
}
