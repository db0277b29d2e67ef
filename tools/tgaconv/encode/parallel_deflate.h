// One zlib stream made of bands deflated in parallel: each band a raw
// deflate primed with the stream's previous 32 KiB, ended with a sync flush
// (the last with a finish), so that the bands concatenate into one stream
// any inflater reads. The Adler-32s of the bands are joined with
// adler32_combine. Bands come out in the order they were added.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tools/tgaconv/system/thread_pool.h"

// The window deflate can reach back into; a longer dictionary is cut to it.
constexpr size_t kDeflateWindowBytes = 32 * 1024;
// zlib's largest hash and block buffer (its default is 8): a little smaller
// for the same time.
constexpr int kDeflateMemLevel = 9;

// What a band's producer fills in on a worker: the band's bytes, and the
// bytes of the stream just before them (the last kDeflateWindowBytes count;
// empty for the first band).
struct DeflateBand {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> dictionary;
};

// What deflates the bands: zlib at the stream's level and strategy, or
// ISA-L's igzip at its level 1 (much faster than zlib's level 1 on
// photographs, and smaller), which has no levels or strategies of zlib's.
// Or each band by libdeflate at the stream's level (which has no
// dictionary: its band starts afresh) or by our run-length deflate
// (run_length_deflate.h, what zlib's run-length strategy makes), whichever
// deflated slices of the band smaller; by both, the smaller kept, where the
// band is too small to sample, or is under half a megabyte and run-length
// won its slices narrowly. Or by only one of the two, Libdeflate or Runs,
// where the other never won a band of photographs; or by our long-match
// deflate (long_match_deflate.h) alone. ThreeWays: as the two, with the
// long-match deflate a third way in bands of half a megabyte or more. Or
// (--best) each of the band's filterings probed and deflated by
// run-length, the best probed at level 12, the smallest kept
// (ParallelDeflate::addTrials).
enum class DeflateEngine { Zlib, IgzipFast, LibdeflateOrRuns, Libdeflate, LongMatch, ThreeWays, Runs, Trials };

// The engines whose bands start afresh, with no dictionary, and reuse BandDeflaters.
constexpr bool StartsAfresh(DeflateEngine e) {
    return e == DeflateEngine::LibdeflateOrRuns || e == DeflateEngine::Libdeflate ||
           e == DeflateEngine::LongMatch || e == DeflateEngine::ThreeWays || e == DeflateEngine::Runs;
}

// The engines whose bands the long-match deflate may deflate, and which
// hold its tables (LongMatchDeflater::kStateBytes) beside them.
constexpr bool UsesLongMatch(DeflateEngine e) { return e == DeflateEngine::LongMatch || e == DeflateEngine::ThreeWays; }

// --best's ways of deflating one filtering of a band, each without a
// dictionary: libdeflate at its level 12, the run-length deflate, and
// libdeflate at a fast level whose size alone ranks the filterings (its
// stream is whole, not one that another may follow).
enum class TrialWay { Libdeflate, Runs, Probe };

// The two bytes that open a zlib stream deflated at `level`, with no
// preset dictionary, as zlib itself writes them.
std::vector<uint8_t> ZlibHeader(int level, int strategy);

// A band deflated on its own: the raw deflate of `band.bytes` primed with
// `band.dictionary`, sync-flushed or, when `last`, finished.
struct DeflatedBand {
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;   // Adler-32 of the band's bytes alone
    uint64_t length = 0;  // the band's bytes
    bool ok = false;
};
// What one thread keeps from band to band, so that a band does not allocate
// its deflaters afresh: libdeflate's compressor at the last level asked
// for, the long-match deflater, and the buffer of the slices deflated.
// Used by one thread at a time; the memory is that of the band's
// deflaters, held a little longer.
class BandDeflaters {
public:
    BandDeflaters();
    ~BandDeflaters();
    BandDeflaters(const BandDeflaters&) = delete;
    BandDeflaters& operator=(const BandDeflaters&) = delete;

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// BandDeflaters for the workers of a pool: taken for a band, given back after.
class BandDeflaterCache {
public:
    std::unique_ptr<BandDeflaters> take();
    void giveBack(std::unique_ptr<BandDeflaters> deflaters);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<BandDeflaters>> free_;
};

// `deflaters`, when given, are reused (engines that StartsAfresh).
DeflatedBand DeflateOneBand(const DeflateBand& band, int level, int strategy, bool last,
                            DeflateEngine engine = DeflateEngine::Zlib, BandDeflaters* deflaters = nullptr);
// `band.bytes` deflated one trial way, its dictionary unused.
DeflatedBand DeflateOneTrial(const DeflateBand& band, TrialWay way, bool last);
// Makes a whole raw deflate stream (its last block marked final) one that
// another may follow: the final mark cleared, and an empty stored block
// appended so that the stream ends on a byte, as a sync flush ends. For
// deflaters that only make whole streams (libdeflate). False when `raw` is
// not one whole deflate stream.
bool ContinueDeflateStream(std::vector<uint8_t>& raw);
// A whole zlib stream of `bytes` by igzip at its level 1; empty when it failed.
std::vector<uint8_t> IgzipFastZlib(std::span<const uint8_t> bytes);

class ParallelDeflate {
public:
    // Receives the stream in pieces, in order: the header with the first
    // band, the Adler-32 with the last. False stops the stream.
    using Output = std::function<bool(std::span<const uint8_t>)>;
    using Producer = std::function<void(DeflateBand&)>;

    // At most `inFlight` bands are held at once (queued, deflating or
    // waiting to be written); add() waits for the oldest beyond that.
    ParallelDeflate(ThreadPool& pool, int level, int strategy, unsigned inFlight, Output output,
                    DeflateEngine engine = DeflateEngine::Zlib);
    // Waits for the bands still running: their producers may refer to the caller's data.
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // `produce` runs on a worker; `last` marks the stream's final band.
    bool add(Producer produce, bool last);
    // One band made each way of `filterings` (bytes that inflate to the
    // same pixels, at least one), each probed by TrialWay::Probe and
    // deflated by TrialWay::Runs, a task each; then the one whose probe was
    // smallest, and with `runnerUp` the next where its probe is within half
    // a percent, deflated by TrialWay::Libdeflate, a task each. The smallest of those
    // and of the run-length ones is kept, of equal ones the first (level 12
    // before run-length, filterings in the order given): the stream is the
    // same on any threads. The band counts once towards inFlight.
    bool addTrials(const std::vector<Producer>& filterings, bool last, bool runnerUp);
    // Writes the bands still held; true when every band and the output went well.
    bool finish();

private:
    bool writeOldest();
    // Queues the band `start` sets going, once there is room for it.
    bool queue(const std::function<std::future<DeflatedBand>()>& start, bool last);

    ThreadPool& pool_;
    int level_;
    int strategy_;
    unsigned inFlight_;
    DeflateEngine engine_;
    Output output_;
    std::deque<std::future<DeflatedBand>> pending_;
    // Destroyed after the destructor has waited for the bands that use it.
    BandDeflaterCache deflaters_;
    bool headerWritten_ = false;
    bool ended_ = false;
    bool good_ = true;
    uint32_t adler_ = 1;
};
