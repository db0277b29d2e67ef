#include "tools/tgaconv/encode/parallel_deflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "tools/tgaconv/encode/deflate_blocks.h"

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
constexpr uint64_t kBlockHeaderBits = 3;
constexpr uint8_t kEmptyStoredLengths[] = {0x00, 0x00, 0xff, 0xff};
// zlib's level for Z_RLE, which looks for runs only whatever the level, and
// what ContinueDeflateStream adds at most.
constexpr int kRunLengthLevel = 6;
constexpr size_t kContinuationBytes = 5;
// --best's trial: libdeflate at its highest level.
constexpr int kLibdeflateTrialLevel = 12;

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
    if (raw.size() * kBitsPerByte - endBit < kBlockHeaderBits) raw.push_back(0);
    raw.insert(raw.end(), std::begin(kEmptyStoredLengths), std::end(kEmptyStoredLengths));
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
    z_stream runs{};
    bool runsOpen = false;

    ~State() {
        if (runsOpen) deflateEnd(&runs);
    }

    libdeflate_compressor* libdeflate(int wanted) {
        if (compressor == nullptr || level != wanted) {
            compressor.reset(libdeflate_alloc_compressor(wanted));
            // Its levels are all valid: only memory fails it.
            if (compressor == nullptr) throw std::bad_alloc();
            level = wanted;
        }
        return compressor.get();
    }
};

namespace {

// The band as zlib's run-length strategy deflates it, by s.runs; false when zlib failed.
bool DeflateRunLength(const DeflateBand& band, bool last, BandDeflaters::State& s, std::vector<uint8_t>& out);

// libdeflate's band, or zlib's run-length one when that is smaller.
DeflatedBand DeflateOneBandLibdeflateOrRuns(const DeflateBand& band, int level, bool last, DeflatedBand out,
                                            BandDeflaters::State& s) {
    DeflatedBand runs;
    if (!DeflateRunLength(band, last, s, runs.deflated)) return out;
    libdeflate_compressor* compressor = s.libdeflate(level);
    std::vector<uint8_t>& d = out.deflated;
    d.resize(libdeflate_deflate_compress_bound(compressor, band.bytes.size()));
    const size_t n = libdeflate_deflate_compress(compressor, band.bytes.data(), band.bytes.size(), d.data(), d.size());
    if (n == 0) return out;
    if (n + (last ? 0 : kContinuationBytes) >= runs.deflated.size()) {
        out.deflated = std::move(runs.deflated);
        out.ok = true;
        return out;
    }
    d.resize(n);
    out.ok = last || ContinueDeflateStream(d);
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
    if (way == TrialWay::Runs) return DeflateOneBandZlib(band, kRunLengthLevel, Z_RLE, last, std::move(out));
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(kLibdeflateTrialLevel), libdeflate_free_compressor);
    if (compressor == nullptr) throw std::bad_alloc();  // its levels are all valid: only memory fails it
    std::vector<uint8_t>& d = out.deflated;
    d.resize(libdeflate_deflate_compress_bound(compressor.get(), band.bytes.size()));
    const size_t n = libdeflate_deflate_compress(compressor.get(), band.bytes.data(), band.bytes.size(), d.data(), d.size());
    if (n == 0) return out;
    d.resize(n);
    out.ok = last || ContinueDeflateStream(d);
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
    if (engine == DeflateEngine::LibdeflateOrRuns) {
        std::unique_ptr<BandDeflaters> own;
        if (deflaters == nullptr) deflaters = (own = std::make_unique<BandDeflaters>()).get();
        return DeflateOneBandLibdeflateOrRuns(band, level, last, std::move(out), deflaters->state());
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

bool DeflateRunLength(const DeflateBand& band, bool last, BandDeflaters::State& s, std::vector<uint8_t>& out) {
    z_stream& z = s.runs;
    if (!s.runsOpen) {
        const int init = deflateInit2(&z, kRunLengthLevel, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel, Z_RLE);
        // zlib short of memory is memory running out, not a failed band.
        if (init == Z_MEM_ERROR) throw std::bad_alloc();
        if (init != Z_OK) return false;
        s.runsOpen = true;
    } else if (deflateReset(&z) != Z_OK) {
        return false;
    }
    out.resize(deflateBound(&z, band.bytes.size()) + kFlushSlack);
    z.next_in = const_cast<Bytef*>(band.bytes.data());
    z.avail_in = static_cast<uInt>(band.bytes.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t written = 0;
    for (;;) {
        z.next_out = out.data() + written;
        z.avail_out = static_cast<uInt>(out.size() - written);
        const int result = deflate(&z, flush);
        written = out.size() - z.avail_out;
        if (result == Z_STREAM_ERROR) return false;
        if (last ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        out.resize(out.size() * 2);
    }
    out.resize(written);
    return true;
}

}  // namespace

ParallelDeflate::ParallelDeflate(ThreadPool& pool, int level, int strategy, unsigned inFlight, Output output,
                                 DeflateEngine engine)
    : pool_(pool), level_(engine == DeflateEngine::IgzipFast ? static_cast<int>(kIgzipLevel) : level),
      strategy_(strategy), inFlight_(std::max(1u, inFlight)), engine_(engine), output_(std::move(output)) {}

ParallelDeflate::~ParallelDeflate() {
    for (auto& band : pending_) {
        for (auto& trial : band) {
            if (trial.valid()) trial.wait();
        }
    }
}

bool ParallelDeflate::add(Producer produce, bool last) {
    std::vector<std::function<DeflatedBand()>> one;
    one.push_back([produce = std::move(produce), level = level_, strategy = strategy_, engine = engine_, last,
                   cache = &deflaters_] {
        DeflateBand band;
        produce(band);
        if (engine != DeflateEngine::LibdeflateOrRuns) return DeflateOneBand(band, level, strategy, last, engine);
        std::unique_ptr<BandDeflaters> deflaters = cache->take();
        DeflatedBand out = DeflateOneBand(band, level, strategy, last, engine, deflaters.get());
        cache->giveBack(std::move(deflaters));
        return out;
    });
    return post(std::move(one), last);
}

bool ParallelDeflate::addTrials(const std::vector<Producer>& filterings, bool last) {
    // libdeflate's trials first: they are the long ones, and the pool takes
    // tasks in the order posted. Their rank on a tie stays that of kTrialWays.
    static constexpr TrialWay kTrialWays[] = {TrialWay::Libdeflate, TrialWay::Runs};
    std::vector<std::function<DeflatedBand()>> trials;
    for (const TrialWay way : kTrialWays) {
        for (const Producer& produce : filterings) {
            trials.push_back([produce, way, last] {
                DeflateBand band;
                produce(band);
                return DeflateOneTrial(band, way, last);
            });
        }
    }
    return post(std::move(trials), last);
}

bool ParallelDeflate::post(std::vector<std::function<DeflatedBand()>> trials, bool last) {
    if (ended_) good_ = false;
    if (!good_) return false;
    while (pending_.size() >= inFlight_) {
        if (!writeOldest()) return false;
    }
    // Stopped until the band is queued: memory running out on the way
    // leaves no stream that takes more bands.
    good_ = false;
    std::vector<std::future<DeflatedBand>>& band = pending_.emplace_back();
    for (auto& trial : trials) {
        auto task = std::make_shared<std::packaged_task<DeflatedBand()>>(std::move(trial));
        band.push_back(task->get_future());
        pool_.post([task] { (*task)(); });
    }
    good_ = true;
    ended_ = last;
    // Bands already done go out now, so that the output keeps pace.
    const auto ready = [](const std::future<DeflatedBand>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    while (!pending_.empty() && std::all_of(pending_.front().begin(), pending_.front().end(), ready)) {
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
    std::vector<std::future<DeflatedBand>> oldest = std::move(pending_.front());
    pending_.pop_front();
    const bool wasGood = std::exchange(good_, false);
    // Every trial done before any get() can throw: a producer may refer to
    // the caller's data.
    for (auto& trial : oldest) trial.wait();
    DeflatedBand band;
    for (auto& trial : oldest) {
        DeflatedBand one = trial.get();
        if (one.ok && (!band.ok || one.deflated.size() < band.deflated.size())) band = std::move(one);
    }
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
