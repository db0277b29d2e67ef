// The PNG writer's policy: which way deflates a picture, at which settings,
// and what of the conversion's memory account it takes for that. The chunks are in png_chunks.cpp,
// the ways in png_deflate_*.cpp. The figures behind these choices are in the
// README ("Converter against Pillow and ImageMagick").
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "tools/tgaconv/encode/long_match_deflate.h"
#include "tools/tgaconv/encode/picture_writer.h"
#include "tools/tgaconv/encode/png_chunks.h"
#include "tools/tgaconv/encode/png_deflate.h"
#include "tools/tgaconv/encode/png_filter.h"
#include "tools/tgaconv/encode/png_reduce.h"

namespace {

constexpr int kDefaultZlibLevel = 6;
// Average often has the least sum of a photograph's row and yet deflates
// worse than Paeth, which predicts the same smooth areas.
constexpr int kAdaptiveWithoutAverage = PNG_ALL_FILTERS & ~PNG_FILTER_AVG;
// Under this many bytes of rows the bands would cost more than they save.
constexpr uint64_t kParallelMinRowBytes = uint64_t{1} << 20;
// Rows of one band, in bytes before filtering: large enough that the break
// at each band costs little, small enough that every thread gets several.
constexpr uint64_t kMinBandRowBytes = 256 * 1024;
constexpr uint64_t kMaxBandRowBytes = 1024 * 1024;
constexpr uint64_t kBandsPerThreadInImage = 4;
// What a band holds beside its rows: filtered and deflated copies, the
// dictionary, and zlib's own state.
constexpr uint64_t kBandCopies = 3;
constexpr uint64_t kZlibStateBytes = 300 * 1024;
// Bands queued per thread, so that none waits for the decoder.
constexpr unsigned kBandsPerThread = 2;
// Bands of rows the writer holds beside those in flight: the one filling
// and the one before it.
constexpr uint64_t kRowBandsFilling = 2;
constexpr int kLibdeflateMaxLevel = 12;
// Filtered rows of one band deflated two ways: libdeflate starts each band
// afresh, and at this size the restarts cost under 0.05% on photographs.
constexpr uint64_t kTwoWaysBandBytes = 1 << 20;
// --best's bands: of a megabyte, but at least kTrialBandsAtLeast of no less
// than half that, so that a small picture's trials spread over more cores
// (on 1 MP photographs the half-size bands cost from -0.05% to +0.14%).
constexpr uint64_t kTrialBandBytes = 1 << 20;
constexpr uint64_t kTrialMinBandBytes = kTrialBandBytes / 2;
constexpr uint64_t kTrialBandsAtLeast = 6;
// Up to this many bands a picture leaves cores idle after the probes, and
// the runner-up's level-12 pass costs little time (0.01-0.02% smaller on
// 1 MP photographs); beyond it every pass is time.
constexpr uint32_t kTrialRunnerUpBands = 12;
// libdeflate's compressor at levels up to 9, and the least band igzip holds
// on one thread whatever the budget.
constexpr uint64_t kLibdeflateStateBytes = 1 << 20;
constexpr uint64_t kMinHeldBandBytes = 1 << 20;
// An igzip band held is there three times at its end: filtered, deflated
// (up to an eighth more) and the band before's end as its dictionary.
constexpr uint64_t kIgzipBandCopies = 3;
// A --best band holds its rows, the run-length deflate of each of its five
// filterings until they are probed, then the smallest of them and up to
// two level-12 ones until it is written; each trial running holds a
// filtering of its own and libdeflate's state.
constexpr uint64_t kTrialBandCopies = 8;
constexpr uint64_t kLibdeflateTrialStateBytes = 8 << 20;
// igzip counts its input in 32 bits.
constexpr uint64_t kMaxWholeBytes = uint64_t{1} << 31;
// --fast on pictures of at most this many bytes of rows deflates by runs
// alone (the run-length deflate), not igzip: on photographs of 1 MP it was
// 20-25% smaller for a few milliseconds more, where on larger ones igzip
// took half the time or less for 3-10% more bytes (README, "--fast"). The
// zlib header says the level.
constexpr uint64_t kFastRunsMaxRowBytes = uint64_t{4} << 20;
constexpr int kFastRunsLevel = 1;
// A picture held whole is there twice at the end: filtered, and deflated.
constexpr uint64_t kWholeCopies = 2;
// What a row streamed into zlib holds beside zlib's state: the row above,
// the row filtered and the filters' trials.
constexpr uint64_t kStreamRows = 4;
// --best holds a picture whose colour type might reduce where the account
// has room for it twice (the decode may hold one too to turn it upright)
// beside the least its bands take.
constexpr uint64_t kHeldForReductionCopies = 2;

class PngWriter final : public PictureWriter {
public:
    PngWriter(FILE* out, const PngSettings& settings, MemoryAccount* memory)
        : chunks_(out), settings_(settings), ownMemory_(kConvertMemoryBudget),
          memory_(memory != nullptr ? memory : &ownMemory_) {}

    bool begin(const PictureLayout& layout) override {
        if (settings_.best && mightReduce(layout)) {
            held_ = layout;
            heldRows_.reserve(layout.rowBytes() * layout.height);
            return good_ = true;
        }
        return start(layout);
    }

    bool row(uint32_t, std::span<const uint8_t> bytes) override {
        if (held_) {
            if (!good_ || heldRowsIn_ >= held_->height || bytes.size() != held_->rowBytes()) return good_ = false;
            ++heldRowsIn_;
            heldRows_.insert(heldRows_.end(), bytes.begin(), bytes.end());
            return true;
        }
        if (!good_ || rowsIn_ >= rows_.height || bytes.size() != rows_.rowBytes) return good_ = false;
        ++rowsIn_;
        return good_ = deflate_->row(bytes);
    }

    bool finish() override {
        if (held_ && !(good_ && heldRowsIn_ == held_->height && writeHeld())) return good_ = false;
        if (!good_ || rowsIn_ != rows_.height) return false;
        return good_ = deflate_->finish() && chunks_.end();
    }

private:
    bool start(const PictureLayout& layout) {
        if (!chunks_.begin(layout)) return false;
        rows_.height = layout.height;
        rows_.filters = settings_.filters != kPngFilterByColour ? settings_.filters : DefaultPngFilters(layout.colour);
        rows_.pixelBytes = layout.pixelBytes();
        rows_.rowBytes = layout.rowBytes();
        deflate_ = chooseWay(layout.colour);
        return good_ = deflate_ != nullptr;
    }

    // The colour types with a reduction, held (and the held rows taken from
    // the account) where there is room; a larger picture goes out as it
    // comes, in its own colour type.
    bool mightReduce(const PictureLayout& layout) {
        const bool reducible = layout.colour == PictureColour::Rgb || layout.colour == PictureColour::Rgba ||
                               layout.colour == PictureColour::GreyAlpha;
        const uint64_t imageBytes = layout.rowBytes() * layout.height;
        const uint64_t bands = trialBandBytes(layout.rowBytes(), layout.height) * (1 + kRowBandsFilling);
        if (!reducible || imageBytes * kHeldForReductionCopies + bands > memory_->left()) return false;
        memory_->take(imageBytes, imageBytes);
        return true;
    }

    // The rows of a --best band, and what one band in flight holds.
    static uint32_t trialBandRows(uint64_t rowBytes, uint32_t height) {
        const uint64_t bandBytes =
            std::clamp<uint64_t>((rowBytes + 1) * height / kTrialBandsAtLeast, kTrialMinBandBytes, kTrialBandBytes);
        return static_cast<uint32_t>(std::clamp<uint64_t>(bandBytes / (rowBytes + 1), 1, std::max<uint32_t>(height, 1)));
    }
    static uint64_t trialBandBytes(uint64_t rowBytes, uint32_t height) {
        return (uint64_t{trialBandRows(rowBytes, height)} + 1) * (rowBytes + 1) * kTrialBandCopies + kZlibStateBytes +
               kLibdeflateTrialStateBytes;
    }

    // The held picture in the least colour type that keeps every pixel.
    bool writeHeld() {
        const PictureLayout original = *held_;
        const PngReduction reduction = ChoosePngReduction(original, heldRows_);
        PictureLayout layout = original;
        layout.colour = reduction.colour;
        layout.palette = reduction.palette;
        layout.paletteAlpha = reduction.paletteAlpha;
        held_.reset();
        if (!start(layout)) return false;
        const uint64_t rowBytes = original.rowBytes();
        std::vector<uint8_t> reduced(layout.rowBytes());
        for (uint32_t y = 0; y < original.height; ++y) {
            const uint8_t* in = heldRows_.data() + y * rowBytes;
            std::span<const uint8_t> out{in, rowBytes};
            if (reduction.colour != original.colour) {
                ReducePngRow(original, reduction, in, reduced.data());
                out = reduced;
            }
            ++rowsIn_;
            if (!deflate_->row(out)) return false;
        }
        std::vector<uint8_t>().swap(heldRows_);
        return true;
    }

    // By default every picture goes in bands of about a megabyte of
    // filtered rows, each deflated by libdeflate, by the long-match deflate
    // (matches of 8 bytes or more, as zlib's filtered strategy but longer)
    // and by the run-length deflate (zlib's run-length strategy, made a few
    // times faster), the smallest kept: only the way that deflates slices
    // of a band smallest runs (of a band under half a megabyte, libdeflate
    // or run-length; both where run-length won narrowly). On photographs
    // run-length won on smooth and grey pictures, long-match on most,
    // libdeflate on some detailed ones, each faster than zlib's level 6
    // and together smaller than it. The bands are the same whatever the
    // threads, and so is the PNG: on a pool when there are threads and
    // rows enough, else on this thread. --fast takes igzip, the picture
    // whole where it fits the budget twice, else in bands as large as the
    // budget allows; on small pictures the run-length deflate, in the
    // default's bands, on a pool or not. A zlib strategy asked for, or
    // level 0, takes zlib, in bands on a pool, or streamed.
    std::unique_ptr<PngDeflate> chooseWay(PictureColour colour) {
        const uint64_t rowBytes = rows_.rowBytes;
        const uint64_t imageBytes = rowBytes * rows_.height;
        const uint64_t filteredImage = rows_.filteredBytes();
        const int strategy = settings_.zlibStrategy != kZlibStrategyByColour ? settings_.zlibStrategy
                                                                             : DefaultZlibStrategy(colour);
        IdatOutput output = [this](std::span<const uint8_t> piece) { return chunks_.idat(piece); };
        const bool twoWays = !settings_.fast && settings_.zlibLevel > 0 && settings_.zlibStrategy == kZlibStrategyByColour;
        const bool fastRuns = settings_.fast && imageBytes <= kFastRunsMaxRowBytes;
        const uint32_t twoWaysRows = static_cast<uint32_t>(std::clamp<uint64_t>(
            kTwoWaysBandBytes / (rowBytes + 1), 1, std::max<uint32_t>(rows_.height, 1)));
        // The default's bands, which --fast on small pictures takes too.
        const bool afresh = twoWays || fastRuns;
        const DeflateEngine afreshEngine = fastRuns ? DeflateEngine::Runs : twoWaysEngine(colour);
        const int afreshLevel = fastRuns ? kFastRunsLevel : libdeflateLevel(colour);
        // With libdeflate the rows chosen by least entropy came out smaller
        // than by least magnitudes; with zlib at level 6 they did not.
        if (twoWays && settings_.filters == kPngFilterByColour) rows_.filters |= kPngChooseByEntropy;
        if (settings_.best && settings_.zlibStrategy == kZlibStrategyByColour) {
            // The bands of the default on the pool, whatever the size or
            // threads, so that the PNG is the same on any: the trials are
            // what costs, and they spread over the cores.
            BandPlan plan;
            plan.bandRows = trialBandRows(rowBytes, rows_.height);
            plan.engine = DeflateEngine::Trials;
            plan.level = kLibdeflateMaxLevel;
            plan.threads = std::max(settings_.threads, 1u);
            plan.inFlight = bandsInFlight(plan.bandRows, trialBandBytes(rowBytes, rows_.height), plan.threads);
            plan.trialRunnerUp = (rows_.height + plan.bandRows - 1) / plan.bandRows <= kTrialRunnerUpBands;
            return MakeBandPngDeflate(rows_, plan, std::move(output));
        }
        if (settings_.threads > 1 && imageBytes >= kParallelMinRowBytes) {
            BandPlan plan;
            plan.level = settings_.zlibLevel;
            plan.strategy = strategy;
            plan.engine = settings_.fast ? DeflateEngine::IgzipFast : DeflateEngine::Zlib;
            uint64_t stateBytes = kZlibStateBytes;
            if (afresh) {
                plan.bandRows = twoWaysRows;
                plan.level = afreshLevel;
                plan.engine = afreshEngine;
                stateBytes += afreshStateBytes(afreshEngine);
            } else {
                const uint64_t bandTarget = std::clamp<uint64_t>(
                    imageBytes / (settings_.threads * kBandsPerThreadInImage), kMinBandRowBytes, kMaxBandRowBytes);
                plan.bandRows = static_cast<uint32_t>(std::clamp<uint64_t>(bandTarget / rowBytes, 1, rows_.height));
            }
            const uint64_t bandBytes = (uint64_t{plan.bandRows} + 1) * (rowBytes + 1) * kBandCopies + stateBytes;
            plan.inFlight = bandsInFlight(plan.bandRows, bandBytes, settings_.threads);
            plan.threads = settings_.threads;
            return MakeBandPngDeflate(rows_, plan, std::move(output));
        }
        HeldPlan plan;
        plan.libdeflateLevel = afreshLevel;
        if (afresh) {
            plan.bandRows = twoWaysRows;
            plan.engine = afreshEngine;
            const uint64_t bandBytes = (uint64_t{plan.bandRows} + 1) * (rowBytes + 1) * kBandCopies + kZlibStateBytes +
                                       afreshStateBytes(afreshEngine);
            memory_->take(bandBytes, bandBytes);
            return MakeHeldPngDeflate(rows_, plan, std::move(output));
        }
        if (settings_.fast && !fastRuns) {
            plan.igzip = true;
            // Whole where the account has room for it twice, else in bands
            // as large as it gives; under a megabyte always whole.
            const uint64_t whole = filteredImage * kWholeCopies;
            const bool wholeFits = filteredImage <= kMaxWholeBytes;
            const uint64_t least = filteredImage <= kParallelMinRowBytes ? whole : kMinHeldBandBytes * kIgzipBandCopies;
            const uint64_t granted = memory_->take(least, wholeFits ? whole : kMaxWholeBytes);
            if (!wholeFits || granted < whole) {
                const uint64_t bandBytes = std::min(granted / kIgzipBandCopies, kMaxWholeBytes);
                plan.bandRows = static_cast<uint32_t>(std::clamp<uint64_t>(bandBytes / (rowBytes + 1), 1, rows_.height));
            }
            return MakeHeldPngDeflate(rows_, plan, std::move(output));
        }
        memory_->take(kZlibStateBytes + rowBytes * kStreamRows, kZlibStateBytes + rowBytes * kStreamRows);
        return MakeStreamPngDeflate(rows_, settings_.zlibLevel, strategy, std::move(output));
    }

    // Bands in flight on `threads`, of `bandRows` rows and `bandBytes` each:
    // as many as keep every thread fed where the account has room, one at
    // least. Beside them the writer holds the rows of the band it is
    // filling and of the band before (the first row's row above).
    unsigned bandsInFlight(uint32_t bandRows, uint64_t bandBytes, unsigned threads) {
        const uint64_t most = uint64_t{std::max(threads, 1u)} * kBandsPerThread;
        const uint64_t filling = (uint64_t{bandRows} + 1) * rows_.rowBytes * kRowBandsFilling;
        const uint64_t granted = memory_->take(filling + bandBytes, filling + bandBytes * most,
                                               filling + bandBytes * std::max(threads, 1u));
        return static_cast<unsigned>(std::clamp<uint64_t>((granted - filling) / bandBytes, 1, most));
    }

    // On photographs (nine wallpapers at 4 and 15 MP, and the benchmark's
    // mosaics at 1 to 16 MP) libdeflate did every band of a palette one
    // smaller than the run-length deflate, and the long-match deflate was
    // larger than libdeflate there: at the default level and filters
    // palette rows take libdeflate alone. Other levels, and filters asked
    // for, leave the long-match way out (it has no levels).
    DeflateEngine twoWaysEngine(PictureColour colour) const {
        if (settings_.zlibLevel != kDefaultZlibLevel || settings_.filters != kPngFilterByColour) {
            return DeflateEngine::LibdeflateOrRuns;
        }
        if (colour == PictureColour::Palette) return DeflateEngine::Libdeflate;
        return DeflateEngine::ThreeWays;
    }

    // What the deflaters of a band that starts afresh hold beside it.
    static uint64_t afreshStateBytes(DeflateEngine engine) {
        return kLibdeflateStateBytes + (UsesLongMatch(engine) ? LongMatchDeflater::kStateBytes : 0);
    }

    // libdeflate at zlib's level deflated squares of 256 x 256 cut from the
    // photographs no larger than Pillow in less time than one level up,
    // which matters when a batch is made of such files, and so it did RGB
    // photographs of 1 to 16 MP with the run-length rival (0.932-0.999 of
    // Pillow's bytes, in 0.45-0.55 of the time of the level up). Larger
    // pictures of the other colour types take the level up: at zlib's level
    // RGBA came out up to 1.2% larger than Pillow at 4 and 16 MP. Grey with
    // alpha takes one more: at 16 MP libdeflate a level lower, even with the
    // run-length rival, came out 0.9% larger than zlib's level 6, one more
    // level 1% smaller. Beside the long-match deflate, which the bands of
    // larger pictures have, libdeflate needs no level up: the smallest of
    // the three ways was smaller than Pillow on every colour type, and
    // libdeflate's levels up won bands at up to four times the time.
    int libdeflateLevel(PictureColour colour) const {
        const bool small = rows_.rowBytes * rows_.height < kParallelMinRowBytes;
        if (!small && twoWaysEngine(colour) == DeflateEngine::ThreeWays) return settings_.zlibLevel;
        const int more = (small || colour == PictureColour::Rgb ? 0 : 1) + (colour == PictureColour::GreyAlpha ? 1 : 0);
        return std::min(settings_.zlibLevel + more, kLibdeflateMaxLevel);
    }

    // Destroyed after the deflate, which may still write chunks through it.
    PngChunks chunks_;
    PngSettings settings_;
    MemoryAccount ownMemory_;  // when given none
    MemoryAccount* memory_;
    PngRows rows_;
    std::unique_ptr<PngDeflate> deflate_;
    uint32_t rowsIn_ = 0;
    bool good_ = false;
    // --best: the picture held until its last row, to choose its colour type.
    std::optional<PictureLayout> held_;
    std::vector<uint8_t> heldRows_;
    uint32_t heldRowsIn_ = 0;
};

}  // namespace

PngSettings DefaultPngSettings() {
    PngSettings s;
    s.zlibLevel = kDefaultZlibLevel;
    s.filters = kPngFilterByColour;
    s.zlibStrategy = kZlibStrategyByColour;
    return s;
}

// Chosen on photographs converted to TGA (bench/photo_set): see the README.
int DefaultPngFilters(PictureColour colour) {
    switch (colour) {
        case PictureColour::Palette: return PNG_FILTER_NONE;
        case PictureColour::Grey: case PictureColour::GreyAlpha: return PNG_ALL_FILTERS;
        case PictureColour::Rgb: case PictureColour::Rgba: return kAdaptiveWithoutAverage;
    }
    return kAdaptiveWithoutAverage;
}

// Z_FILTERED suits filtered rows (it favours short matches and literals);
// unfiltered palette indices do better with the default.
int DefaultZlibStrategy(PictureColour colour) {
    return colour == PictureColour::Palette ? Z_DEFAULT_STRATEGY : Z_FILTERED;
}

bool PngFilterNamed(const std::string& name, int* filters) {
    static constexpr struct {
        const char* name;
        int filters;
    } kFilters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                    {"avg", PNG_FILTER_AVG},     {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS},
                    {"all", PNG_ALL_FILTERS}};
    for (const auto& f : kFilters) {
        if (name == f.name) {
            *filters = f.filters;
            return true;
        }
    }
    return false;
}

std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings, MemoryAccount& memory) {
    return std::make_unique<PngWriter>(out, settings, &memory);
}

std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings) {
    return std::make_unique<PngWriter>(out, settings, nullptr);
}
