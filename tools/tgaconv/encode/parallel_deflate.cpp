#include "tools/tgaconv/encode/parallel_deflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "tools/tgaconv/encode/deflate_blocks.h"
#include "tools/tgaconv/encode/deflate_format.h"
#include "tools/tgaconv/encode/long_match_deflate.h"
#include "tools/tgaconv/encode/run_length_deflate.h"

namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr int kZlibMethodAndWindow = 0x78;  // deflate, 32 KiB window
constexpr unsigned kHeaderCheck = 31;
// zlib's FLEVEL field: 0 fastest, 1 fast, 2 default, 3 best.
constexpr int kLevelFlagsShift = 6;
// Room a sync flush or the final block can need beyond deflateBound.
constexpr size_t kFlushSlack = 64;
// igzip's level and the work buffer that level wants; its output bound, as
// zlib's for stored blocks with room for the header and the flush.
constexpr uint32_t kIgzipLevel = 1;
constexpr uint32_t kIgzipLevelBuffer = ISAL_DEF_LVL1_DEFAULT;
constexpr size_t kIgzipSlack = 1024;
size_t IgzipBound(size_t n) { return n + n / 8 + kIgzipSlack; }
constexpr uint64_t kBitsPerByte = 8;
// --best's trial: libdeflate at its highest level; and the level that
// ranks a band's filterings first. On photographs the filtering that level
// 6 made smallest was within 0.06% of the best by level 12.
constexpr int kLibdeflateTrialLevel = 12;
constexpr int kLibdeflateProbeLevel = 6;
// The runner-up filtering goes to level 12 too where its probe is within
// this many thousandths of the best one's.
constexpr size_t kRunnerUpPerMille = 5;
constexpr size_t kPerMille = 1000;

DeflatedBand DeflateOneBandZlib(const DeflateBand& band, int level, int strategy, bool last, DeflatedBand out);

// Runs igzip over what `z` was given until `done` says so, growing `out`.
template <typename Done>
bool RunIgzip(isal_zstream& z, std::vector<uint8_t>& out, Done done) {
    size_t written = 0;
    for (;;) {
        z.next_out = out.data() + written;
        z.avail_out = static_cast<uint32_t>(out.size() - written);
        if (isal_deflate(&z) != COMP_OK) return false;
        written = out.size() - z.avail_out;
        if (done(z)) break;
        out.resize(out.size() * 2);
    }
    out.resize(written);
    return true;
}

// An igzip stream at our fast level over `levelBuffer`, which must outlive it.
void StartIgzip(isal_zstream& z, std::vector<uint8_t>& levelBuffer, uint16_t wrapper) {
    levelBuffer.resize(kIgzipLevelBuffer);
    isal_deflate_init(&z);
    z.level = kIgzipLevel;
    z.level_buf = levelBuffer.data();
    z.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
    z.gzip_flag = wrapper;
}

DeflatedBand DeflateOneBandIgzip(const DeflateBand& band, bool last, DeflatedBand out) {
    std::vector<uint8_t> levelBuffer;
    isal_zstream z;
    StartIgzip(z, levelBuffer, IGZIP_DEFLATE);
    if (!band.dictionary.empty()) {
        const size_t keep = std::min(band.dictionary.size(), kDeflateWindowBytes);
        std::vector<uint8_t> dictionary(band.dictionary.end() - static_cast<std::ptrdiff_t>(keep), band.dictionary.end());
        if (isal_deflate_set_dict(&z, dictionary.data(), static_cast<uint32_t>(keep)) != COMP_OK) return out;
    }
    z.end_of_stream = last ? 1 : 0;
    z.flush = last ? NO_FLUSH : SYNC_FLUSH;
    z.next_in = const_cast<uint8_t*>(band.bytes.data());
    z.avail_in = static_cast<uint32_t>(band.bytes.size());
    out.deflated.resize(IgzipBound(band.bytes.size()));
    out.ok = RunIgzip(z, out.deflated, [last](const isal_zstream& s) {
        return last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0 && s.avail_out != 0;
    });
    return out;
}

int LevelFlags(int level, int strategy) {
    if (strategy >= Z_HUFFMAN_ONLY || level < 2) return 0;
    if (level < 6) return 1;
    return level == 6 ? 2 : 3;
}

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::vector<uint8_t> ZlibHeader(int level, int strategy) {
    unsigned header = (kZlibMethodAndWindow << 8) | (LevelFlags(level, strategy) << kLevelFlagsShift);
    header += kHeaderCheck - header % kHeaderCheck;
    return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

bool ContinueDeflateStream(std::vector<uint8_t>& raw) {
    FinalBlock block;
    if (!FindFinalBlock(raw, &block)) return false;
    const uint64_t finalBit = block.startBit;
    const uint64_t endBit = block.endBit;
    raw[finalBit / kBitsPerByte] &= static_cast<uint8_t>(~(1u << (finalBit % kBitsPerByte)));
    // An empty stored block: three header bits of zero (in the last byte's
    // padding, when it has room for them), then LEN 0 and NLEN ~0 on a byte.
    if (raw.size() * kBitsPerByte - endBit < kDeflateBlockHeaderBits) raw.push_back(0);
    raw.insert(raw.end(), std::begin(kDeflateEmptyStoredLengths), std::end(kDeflateEmptyStoredLengths));
    return true;
}

std::vector<uint8_t> IgzipFastZlib(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> levelBuffer;
    isal_zstream z;
    StartIgzip(z, levelBuffer, IGZIP_ZLIB);
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uint32_t>(bytes.size());
    std::vector<uint8_t> out(IgzipBound(bytes.size()));
    if (!RunIgzip(z, out, [](const isal_zstream& s) { return s.internal_state.state == ZSTATE_END; })) return {};
    return out;
}

struct BandDeflaters::State {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor{nullptr,
                                                                                   libdeflate_free_compressor};
    int level = 0;
    std::unique_ptr<LongMatchDeflater> longMatcher;
    // The slices deflated to choose a band's way (SampledWinner).
    std::vector<uint8_t> sample;

    libdeflate_compressor* libdeflate(int wanted) {
        if (compressor == nullptr || level != wanted) {
            compressor.reset(libdeflate_alloc_compressor(wanted));
            // Its levels are all valid: only memory fails it.
            if (compressor == nullptr) throw std::bad_alloc();
            level = wanted;
        }
        return compressor.get();
    }
    LongMatchDeflater& longMatch() {
        if (longMatcher == nullptr) longMatcher = std::make_unique<LongMatchDeflater>();
        return *longMatcher;
    }
};

namespace {

// The ways of the engines that start afresh: libdeflate at the stream's
// level, the long-match deflate, the run-length deflate.
struct AfreshWays {
    bool libdeflate = false;
    bool longMatch = false;
    bool runs = false;
    unsigned count() const { return unsigned{libdeflate} + unsigned{longMatch} + unsigned{runs}; }
};

AfreshWays WaysOf(DeflateEngine engine) {
    AfreshWays ways;
    ways.libdeflate = engine == DeflateEngine::LibdeflateOrRuns || engine == DeflateEngine::Libdeflate ||
                      engine == DeflateEngine::ThreeWays;
    ways.longMatch = UsesLongMatch(engine);
    ways.runs = engine == DeflateEngine::LibdeflateOrRuns || engine == DeflateEngine::Runs ||
                engine == DeflateEngine::ThreeWays;
    return ways;
}

// `bytes` by libdeflate at `level`, appended to `out`: finished when
// `last`, else sync-ended so that another stream may follow. False when
// libdeflate failed.
bool DeflateByLibdeflate(std::span<const uint8_t> bytes, int level, bool last, BandDeflaters::State& s,
                         std::vector<uint8_t>& out) {
    libdeflate_compressor* compressor = s.libdeflate(level);
    const size_t at = out.size();
    out.resize(at + libdeflate_deflate_compress_bound(compressor, bytes.size()));
    const size_t n = libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), out.data() + at, out.size() - at);
    if (n == 0) return false;
    out.resize(at + n);
    return last || ContinueDeflateStream(out);
}

// Which way deflates a band whole: on the photographs of bench/photo_set
// and the benchmark's batches and tree, the way that deflated a few slices
// spread over a band smallest nearly always deflated the band smallest too
// (the misses cost 0.03% of the bytes), and running one way in place of
// two saved a quarter of the deflate's time on bands of a megabyte. Which
// of libdeflate and the long-match deflate wins is the photograph's own:
// the long-match one was 2.4% smaller on the photo set, libdeflate 4%
// smaller on a hundred of the 256 x 256 squares of the batch and 2% larger
// on another hundred. Slices of 16 KiB in place of 32 made the tree of
// textures 0.07% larger in 0.87 of the time.
constexpr size_t kSampleSlices = 4;
constexpr size_t kSampleSliceBytes = 16 * 1024;
constexpr size_t kSampledBandBytes = 512 * 1024;
// Smaller bands, a whole picture of 256 x 256 say, sample libdeflate and
// the run-length deflate on three slices of 8 KiB: on the 1000 squares of
// the batch that took 0.80 of the time of running both ways on each, for
// 0.1% more bytes (with the long-match way a third, about 0.9 of the time
// for 0.7% fewer bytes). The run-length way, much the cheaper, misled
// most where it won its slices narrowly, so it runs alone only where it
// won them by more than kRunsAloneMargin, else libdeflate beside it: of
// the squares 3 came out over 2% larger than Pillow's, 20 without the
// margin, none by both ways. Bands under kSmallSampledBandBytes run both.
constexpr size_t kSmallSampleSlices = 3;
constexpr size_t kSmallSampleSliceBytes = 8 * 1024;
constexpr size_t kSmallSampledBandBytes = 64 * 1024;
constexpr double kRunsAloneMargin = 0.01;

AfreshWays SampledWinner(std::span<const uint8_t> bytes, int level, AfreshWays ways, BandDeflaters::State& s) {
    const bool small = bytes.size() < kSampledBandBytes;
    if (small && ways.count() == 3) ways.longMatch = false;
    if (bytes.size() < kSmallSampledBandBytes || ways.count() < 2) return ways;
    const size_t slices = small ? kSmallSampleSlices : kSampleSlices;
    const size_t sliceBytes = small ? kSmallSampleSliceBytes : kSampleSliceBytes;
    size_t libdeflateBytes = 0, longMatchBytes = 0, runsBytes = 0;
    std::vector<uint8_t>& scratch = s.sample;
    for (size_t k = 0; k < slices; ++k) {
        const size_t at = (bytes.size() - sliceBytes) * k / (slices - 1);
        const std::span<const uint8_t> slice = bytes.subspan(at, sliceBytes);
        if (ways.runs) {
            scratch.clear();
            RunLengthDeflate(slice, true, scratch);
            runsBytes += scratch.size();
        }
        if (ways.longMatch) {
            scratch.clear();
            s.longMatch().deflate(slice, true, scratch);
            longMatchBytes += scratch.size();
        }
        if (ways.libdeflate) {
            scratch.clear();
            // libdeflate fails only short of room, which its bound leaves none of.
            if (!DeflateByLibdeflate(slice, level, true, s, scratch)) return ways;
            libdeflateBytes += scratch.size();
        }
    }
    // The smallest alone; of equal ones (slices stored every way, as noise
    // is) the cheaper: runs, then long matches.
    AfreshWays winner;
    constexpr size_t kNotAsked = SIZE_MAX;
    const size_t r = ways.runs ? runsBytes : kNotAsked, m = ways.longMatch ? longMatchBytes : kNotAsked,
                 l = ways.libdeflate ? libdeflateBytes : kNotAsked;
    if (r <= m && r <= l) {
        winner.runs = true;
        winner.libdeflate = small && l != kNotAsked && static_cast<double>(l) <= static_cast<double>(r) * (1 + kRunsAloneMargin);
    } else if (m <= l) {
        winner.longMatch = true;
    } else {
        winner.libdeflate = true;
    }
    return winner;
}

// The band by each way asked for, the smallest kept (of equal ones the
// run-length, then the long-match one).
DeflatedBand DeflateOneBandAfresh(const DeflateBand& band, int level, bool last, DeflatedBand out,
                                  BandDeflaters::State& s, DeflateEngine engine) {
    AfreshWays ways = WaysOf(engine);
    if (ways.count() > 1) ways = SampledWinner(band.bytes, level, ways, s);
    const auto keepSmaller = [&out](std::vector<uint8_t>& made) {
        if (!out.ok || made.size() < out.deflated.size()) out.deflated = std::move(made);
        out.ok = true;
    };
    if (ways.runs) {
        std::vector<uint8_t> runs;
        RunLengthDeflate(band.bytes, last, runs);
        keepSmaller(runs);
    }
    if (ways.longMatch) {
        std::vector<uint8_t> longMatch;
        s.longMatch().deflate(band.bytes, last, longMatch);
        keepSmaller(longMatch);
    }
    if (ways.libdeflate) {
        std::vector<uint8_t> libdeflate;
        if (!DeflateByLibdeflate(band.bytes, level, last, s, libdeflate)) {
            out.ok = false;
            return out;
        }
        keepSmaller(libdeflate);
    }
    return out;
}

// The Adler-32 of the band's own bytes.
void TakeAdler(const DeflateBand& band, DeflatedBand& out) {
    out.length = band.bytes.size();
    out.adler = libdeflate_adler32(1, band.bytes.data(), band.bytes.size());
}

}  // namespace

// Of libdeflate's levels 10 to 12 only 12 won bands of photographs worth
// keeping; zlib's run-length won a few smooth ones, its filtered strategy
// at level 9 one band in 153, for 0.001%.
DeflatedBand DeflateOneTrial(const DeflateBand& band, TrialWay way, bool last) {
    DeflatedBand out;
    TakeAdler(band, out);
    if (way == TrialWay::Runs) {
        RunLengthDeflate(band.bytes, last, out.deflated);
        out.ok = true;
        return out;
    }
    // A probe's stream is only measured: whole, never one that goes on.
    const bool probe = way == TrialWay::Probe;
    BandDeflaters::State own;
    out.ok = DeflateByLibdeflate(band.bytes, probe ? kLibdeflateProbeLevel : kLibdeflateTrialLevel, probe || last, own,
                                 out.deflated);
    return out;
}

BandDeflaters::BandDeflaters() : state_(std::make_unique<State>()) {}
BandDeflaters::~BandDeflaters() = default;

std::unique_ptr<BandDeflaters> BandDeflaterCache::take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            std::unique_ptr<BandDeflaters> d = std::move(free_.back());
            free_.pop_back();
            return d;
        }
    }
    return std::make_unique<BandDeflaters>();
}

void BandDeflaterCache::giveBack(std::unique_ptr<BandDeflaters> deflaters) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(deflaters));
}

DeflatedBand DeflateOneBand(const DeflateBand& band, int level, int strategy, bool last, DeflateEngine engine,
                            BandDeflaters* deflaters) {
    DeflatedBand out;
    TakeAdler(band, out);
    if (engine == DeflateEngine::IgzipFast) return DeflateOneBandIgzip(band, last, std::move(out));
    if (engine == DeflateEngine::Trials) return DeflateOneTrial(band, TrialWay::Libdeflate, last);
    if (StartsAfresh(engine)) {
        std::unique_ptr<BandDeflaters> own;
        if (deflaters == nullptr) deflaters = (own = std::make_unique<BandDeflaters>()).get();
        return DeflateOneBandAfresh(band, level, last, std::move(out), deflaters->state(), engine);
    }
    return DeflateOneBandZlib(band, level, strategy, last, std::move(out));
}

namespace {

DeflatedBand DeflateOneBandZlib(const DeflateBand& band, int level, int strategy, bool last, DeflatedBand out) {
    z_stream z{};
    const int init = deflateInit2(&z, level, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel, strategy);
    // zlib short of memory is memory running out, not a failed band.
    if (init == Z_MEM_ERROR) throw std::bad_alloc();
    if (init != Z_OK) return out;
    std::unique_ptr<z_stream, int (*)(z_streamp)> ending(&z, deflateEnd);
    if (!band.dictionary.empty()) {
        const size_t keep = std::min(band.dictionary.size(), kDeflateWindowBytes);
        const uint8_t* from = band.dictionary.data() + band.dictionary.size() - keep;
        if (deflateSetDictionary(&z, from, static_cast<uInt>(keep)) != Z_OK) return out;
    }
    out.deflated.resize(deflateBound(&z, band.bytes.size()) + kFlushSlack);
    z.next_in = const_cast<Bytef*>(band.bytes.data());
    z.avail_in = static_cast<uInt>(band.bytes.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t written = 0;
    for (;;) {
        z.next_out = out.deflated.data() + written;
        z.avail_out = static_cast<uInt>(out.deflated.size() - written);
        const int result = deflate(&z, flush);
        written = out.deflated.size() - z.avail_out;
        if (result == Z_STREAM_ERROR) return out;
        if (last ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        out.deflated.resize(out.deflated.size() * 2);
    }
    out.deflated.resize(written);
    out.ok = true;
    return out;
}

}  // namespace

namespace {

// One --best band on its way through the pool: each filtering probed and
// deflated by run-length, a task each; then the filterings that probed
// smallest deflated at level 12, a task each; the smallest of those and
// of the run-length ones is the band.
struct TrialBand {
    std::vector<ParallelDeflate::Producer> filterings;
    bool last = false;
    bool runnerUp = false;
    std::mutex mutex;
    size_t left = 0;  // tasks of the stage still running
    std::exception_ptr failed;
    std::vector<size_t> probes;      // each filtering's probe, SIZE_MAX when it failed
    std::vector<DeflatedBand> runs;  // each filtering's run-length band
    DeflatedBand bestRun;
    std::vector<size_t> chosen;  // the filterings deflated at level 12, best first
    std::vector<DeflatedBand> finals;
    std::promise<DeflatedBand> result;
};

// Runs `work` as one task of a stage; true for the stage's last task, which
// then sees what every task of the stage wrote.
template <typename Work>
bool RunStageTask(TrialBand& t, Work work) {
    std::exception_ptr e;
    try {
        work();
    } catch (...) {
        e = std::current_exception();
    }
    std::lock_guard lock(t.mutex);
    if (e && !t.failed) t.failed = e;
    return --t.left == 0;
}

// `candidate` in place of `best` when smaller: the first of equals stays.
void KeepSmaller(DeflatedBand& best, DeflatedBand&& candidate) {
    if (candidate.ok && (!best.ok || candidate.deflated.size() < best.deflated.size())) best = std::move(candidate);
}

void DeflateChosen(const std::shared_ptr<TrialBand>& t, size_t k) {
    if (!RunStageTask(*t, [&] {
            DeflateBand band;
            t->filterings[t->chosen[k]](band);
            t->finals[k] = DeflateOneTrial(band, TrialWay::Libdeflate, t->last);
        })) {
        return;
    }
    if (t->failed) return t->result.set_exception(t->failed);
    DeflatedBand best;
    for (DeflatedBand& f : t->finals) KeepSmaller(best, std::move(f));
    KeepSmaller(best, std::move(t->bestRun));
    t->result.set_value(std::move(best));
}

void ChooseFilterings(ThreadPool& pool, const std::shared_ptr<TrialBand>& t) {
    if (t->failed) return t->result.set_exception(t->failed);
    try {
        for (DeflatedBand& r : t->runs) KeepSmaller(t->bestRun, std::move(r));
        t->runs.clear();
        std::vector<size_t> order(t->probes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return t->probes[a] < t->probes[b]; });
        t->chosen = {order[0]};
        if (t->runnerUp && order.size() > 1 && t->probes[order[1]] != SIZE_MAX &&
            t->probes[order[1]] - t->probes[order[0]] <= t->probes[order[0]] / kPerMille * kRunnerUpPerMille) {
            t->chosen.push_back(order[1]);
        }
        t->finals.resize(t->chosen.size());
    } catch (...) {
        return t->result.set_exception(std::current_exception());
    }
    t->left = t->chosen.size();
    // Posted with no lock held: a pool without workers runs them here, and
    // so does this worker when posting runs out of memory.
    for (size_t k = 0; k < t->chosen.size(); ++k) {
        try {
            pool.post([t, k] { DeflateChosen(t, k); });
        } catch (const std::bad_alloc&) {
            DeflateChosen(t, k);
        }
    }
}

void ProbeFiltering(ThreadPool& pool, const std::shared_ptr<TrialBand>& t, size_t i) {
    if (!RunStageTask(*t, [&] {
            DeflateBand band;
            t->filterings[i](band);
            const DeflatedBand probe = DeflateOneTrial(band, TrialWay::Probe, t->last);
            t->probes[i] = probe.ok ? probe.deflated.size() : SIZE_MAX;
            t->runs[i] = DeflateOneTrial(band, TrialWay::Runs, t->last);
        })) {
        return;
    }
    ChooseFilterings(pool, t);
}

}  // namespace

ParallelDeflate::ParallelDeflate(ThreadPool& pool, int level, int strategy, unsigned inFlight, Output output,
                                 DeflateEngine engine)
    : pool_(pool), level_(engine == DeflateEngine::IgzipFast ? static_cast<int>(kIgzipLevel) : level),
      strategy_(strategy), inFlight_(std::max(1u, inFlight)), engine_(engine), output_(std::move(output)) {}

ParallelDeflate::~ParallelDeflate() {
    for (auto& band : pending_) {
        if (band.valid()) band.wait();
    }
}

bool ParallelDeflate::add(Producer produce, bool last) {
    return queue(
        [&] {
            auto task = std::make_shared<std::packaged_task<DeflatedBand()>>(
                [produce = std::move(produce), level = level_, strategy = strategy_, engine = engine_, last,
                 cache = &deflaters_] {
                    DeflateBand band;
                    produce(band);
                    if (!StartsAfresh(engine)) return DeflateOneBand(band, level, strategy, last, engine);
                    std::unique_ptr<BandDeflaters> deflaters = cache->take();
                    DeflatedBand out = DeflateOneBand(band, level, strategy, last, engine, deflaters.get());
                    cache->giveBack(std::move(deflaters));
                    return out;
                });
            std::future<DeflatedBand> done = task->get_future();
            pool_.post([task] { (*task)(); });
            return done;
        },
        last);
}

bool ParallelDeflate::addTrials(const std::vector<Producer>& filterings, bool last, bool runnerUp) {
    if (filterings.empty()) return good_ = false;
    return queue(
        [&] {
            auto t = std::make_shared<TrialBand>();
            t->filterings = filterings;
            t->last = last;
            t->runnerUp = runnerUp;
            t->left = filterings.size();
            t->probes.resize(filterings.size(), SIZE_MAX);
            t->runs.resize(filterings.size());
            std::future<DeflatedBand> done = t->result.get_future();
            for (size_t i = 0; i < filterings.size(); ++i) pool_.post([&pool = pool_, t, i] { ProbeFiltering(pool, t, i); });
            return done;
        },
        last);
}

bool ParallelDeflate::queue(const std::function<std::future<DeflatedBand>()>& start, bool last) {
    if (ended_) good_ = false;
    if (!good_) return false;
    while (pending_.size() >= inFlight_) {
        if (!writeOldest()) return false;
    }
    // Stopped until the band is queued: memory running out on the way
    // leaves no stream that takes more bands.
    good_ = false;
    pending_.push_back(start());
    good_ = true;
    ended_ = last;
    // Bands already done go out now, so that the output keeps pace.
    while (!pending_.empty() &&
           pending_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        if (!writeOldest()) return false;
    }
    return true;
}

bool ParallelDeflate::finish() {
    if (!ended_) good_ = false;
    while (good_ && !pending_.empty()) writeOldest();
    return good_;
}

bool ParallelDeflate::writeOldest() {
    // Off the queue before get(), which may throw what the band threw (memory
    // running out): no emptied future is left for the destructor to wait on,
    // and the stream stays stopped.
    std::future<DeflatedBand> oldest = std::move(pending_.front());
    pending_.pop_front();
    const bool wasGood = std::exchange(good_, false);
    DeflatedBand band = oldest.get();
    if (!wasGood || !band.ok) return false;
    std::vector<uint8_t> piece;
    if (!headerWritten_) {
        piece = ZlibHeader(level_, strategy_);
        headerWritten_ = true;
    }
    piece.insert(piece.end(), band.deflated.begin(), band.deflated.end());
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.length)));
    if (ended_ && pending_.empty()) AppendBigEndian32(piece, adler_);
    return good_ = output_(piece);
}
