// The banded deflate on its own: bands deflated on a pool come back, through
// an ordinary inflater, as the bytes given, the Adler-32 joined across them
// and the dictionary reaching into the band before; and the PNG row
// filters undone by the decoder's arithmetic give the row back.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <latch>
#include <memory>
#include <new>
#include <mutex>
#include <random>
#include <set>

#include "tools/tgaconv/system/thread_pool.h"
#include "tools/tgaconv/encode/deflate_blocks.h"
#include "tools/tgaconv/encode/parallel_deflate.h"
#include "tools/tgaconv/encode/png_filter.h"
#include "tools/tgaconv/encode/long_match_deflate.h"
#include "tools/tgaconv/encode/run_length_deflate.h"

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Text-like bytes: words from a small vocabulary, so that deflate has matches to find.
std::vector<uint8_t> Words(size_t n, uint32_t seed) {
    static constexpr const char* kWords[] = {"row ", "band ", "pixel ", "deflate ", "stream ", "the ", "of "};
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    while (bytes.size() < n) {
        const char* w = kWords[random() % std::size(kWords)];
        bytes.insert(bytes.end(), w, w + strlen(w));
    }
    bytes.resize(n);
    return bytes;
}

struct Deflated {
    std::vector<uint8_t> stream;
    std::vector<size_t> pieces;  // size of each piece handed to the output
    bool ok = false;
};

// `data` cut into bands of `bandBytes` (the last shorter), each producer
// copying its band and the bytes before it as the dictionary.
Deflated DeflateInBands(const std::vector<uint8_t>& data, size_t bandBytes, unsigned threads, unsigned inFlight,
                        int level = 6, bool dictionary = true, DeflateEngine engine = DeflateEngine::Zlib) {
    Deflated out;
    ThreadPool pool(threads);
    ParallelDeflate deflate(
        pool, level, Z_DEFAULT_STRATEGY, inFlight,
        [&](std::span<const uint8_t> piece) {
            out.stream.insert(out.stream.end(), piece.begin(), piece.end());
            out.pieces.push_back(piece.size());
            return true;
        },
        engine);
    size_t at = 0;
    do {
        const size_t n = std::min(bandBytes, data.size() - at);
        const bool last = at + n == data.size();
        const size_t from = at;
        if (!deflate.add(
                [&data, from, n, dictionary](DeflateBand& band) {
                    band.bytes.assign(data.begin() + from, data.begin() + from + n);
                    const size_t back = std::min(from, kDeflateWindowBytes);
                    if (dictionary) band.dictionary.assign(data.begin() + from - back, data.begin() + from);
                },
                last)) {
            return out;
        }
        at += n;
    } while (at < data.size());
    out.ok = deflate.finish();
    return out;
}

// zlib's own inflater, which checks the header and the Adler-32.
bool Inflate(const std::vector<uint8_t>& stream, size_t expected, std::vector<uint8_t>* data) {
    data->assign(expected + 1, 0);
    uLongf n = data->size();
    if (uncompress(data->data(), &n, stream.data(), stream.size()) != Z_OK) return false;
    data->resize(n);
    return true;
}

uint32_t TrailerAdler(const std::vector<uint8_t>& stream) {
    const uint8_t* t = stream.data() + stream.size() - 4;
    return uint32_t{t[0]} << 24 | uint32_t{t[1]} << 16 | uint32_t{t[2]} << 8 | t[3];
}

struct BandCase {
    const char* name;
    size_t bytes;
    size_t bandBytes;
    unsigned threads;
    unsigned inFlight;
    int level;
    DeflateEngine engine = DeflateEngine::Zlib;
};

class BandsInflate : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandsInflate, ToTheBytesGivenWithTheirAdler) {
    const BandCase& c = GetParam();
    const std::vector<uint8_t> data = Words(c.bytes, 7);
    const Deflated d = DeflateInBands(data, c.bandBytes, c.threads, c.inFlight, c.level, true, c.engine);
    ASSERT_TRUE(d.ok);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Inflate(d.stream, data.size(), &back));
    EXPECT_EQ(back, data);
    EXPECT_EQ(TrailerAdler(d.stream), adler32_z(adler32(0, nullptr, 0), data.data(), data.size()));
    EXPECT_EQ(d.pieces.size(), (std::max<size_t>(c.bytes, 1) + c.bandBytes - 1) / c.bandBytes);
}

INSTANTIATE_TEST_SUITE_P(
    ParallelDeflate, BandsInflate,
    ::testing::Values(BandCase{"OneBand", 1000, 4096, 2, 4, 6}, BandCase{"ManyBandsManyThreads", 1 << 20, 40000, 8, 16, 6},
                      BandCase{"BandsOfOneByte", 300, 1, 3, 5, 6}, BandCase{"OneBandInFlight", 200000, 30000, 4, 1, 6},
                      BandCase{"StoredLevel0", 100000, 30000, 4, 8, 0}, BandCase{"Level9", 100000, 30000, 4, 8, 9},
                      BandCase{"LastBandShort", 100001, 50000, 2, 2, 1}, BandCase{"Empty", 0, 100, 2, 2, 6},
                      BandCase{"IgzipManyBands", 1 << 20, 40000, 8, 16, 1, DeflateEngine::IgzipFast},
                      BandCase{"IgzipBandsOfOneByte", 300, 1, 3, 5, 1, DeflateEngine::IgzipFast},
                      BandCase{"IgzipOneBand", 1000, 4096, 2, 4, 1, DeflateEngine::IgzipFast},
                      BandCase{"IgzipEmpty", 0, 100, 2, 2, 1, DeflateEngine::IgzipFast},
                      BandCase{"TwoWaysManyBands", 1 << 20, 40000, 8, 16, 7, DeflateEngine::LibdeflateOrRuns},
                      BandCase{"TwoWaysBandsOfOneByte", 300, 1, 3, 5, 7, DeflateEngine::LibdeflateOrRuns},
                      BandCase{"TwoWaysOneBand", 1000, 4096, 2, 4, 1, DeflateEngine::LibdeflateOrRuns},
                      BandCase{"TwoWaysLevel12", 200000, 30000, 4, 8, 12, DeflateEngine::LibdeflateOrRuns},
                      BandCase{"TwoWaysEmpty", 0, 100, 2, 2, 7, DeflateEngine::LibdeflateOrRuns},
                      BandCase{"LibdeflateManyBands", 1 << 20, 40000, 8, 16, 7, DeflateEngine::Libdeflate},
                      BandCase{"LibdeflateBandsOfOneByte", 300, 1, 3, 5, 7, DeflateEngine::Libdeflate},
                      BandCase{"LibdeflateEmpty", 0, 100, 2, 2, 7, DeflateEngine::Libdeflate},
                      BandCase{"RunsManyBands", 1 << 20, 40000, 8, 16, 7, DeflateEngine::Runs},
                      BandCase{"RunsBandsOfOneByte", 300, 1, 3, 5, 7, DeflateEngine::Runs},
                      BandCase{"RunsEmpty", 0, 100, 2, 2, 7, DeflateEngine::Runs}),
    [](const auto& info) { return std::string(info.param.name); });

// Filtered rows of a smooth photograph, roughly: small differences, many
// of them zero and some in runs, with nothing longer to repeat.
std::vector<uint8_t> SmallDifferences(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::geometric_distribution<int> magnitude(0.45);
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    while (bytes.size() < n) {
        const int m = std::min(magnitude(random), 40);
        const uint8_t b = static_cast<uint8_t>(random() % 2 == 0 ? m : -m);
        const size_t run = random() % 8 == 0 ? 3 + random() % 12 : 1;
        bytes.insert(bytes.end(), std::min(run, n - bytes.size()), b);
    }
    return bytes;
}

// Copies of `minLength` to `maxLength` bytes from up to `maxBack` before,
// one place in `oneIn`, between pieces of `other` (which may refer to what
// is there).
template <typename Other>
std::vector<uint8_t> WithRepeats(size_t n, unsigned minLength, unsigned maxLength, unsigned maxBack, unsigned oneIn,
                                 uint32_t seed, Other other) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    bytes.reserve(n + maxLength);
    while (bytes.size() < n) {
        const unsigned length = minLength + random() % (maxLength - minLength + 1);
        if (bytes.size() > maxBack && random() % oneIn == 0) {
            const size_t from = bytes.size() - 1 - random() % maxBack;
            for (unsigned k = 0; k < length; ++k) bytes.push_back(bytes[from + k]);
        } else {
            for (unsigned k = 0; k < length; ++k) bytes.push_back(other(random));
        }
    }
    bytes.resize(n);
    return bytes;
}

// Bands large enough to be told by slices of them deflate the one way
// whole that the band alone deflates smallest, on bytes made for each way
// to win: repeats too short for the long-match deflate (libdeflate), long
// ones among small differences, where libdeflate's short matches cost
// more than they save (long-match), and small differences in runs
// (run-length); and the stream is whole. With all three ways a band
// under half a megabyte samples libdeflate and run-length alone, on
// smaller slices; one under 64 KiB goes by both.
TEST(ParallelDeflate, SampledBandsTakeTheSmallestWay) {
    constexpr size_t kBand = 768 * 1024;
    constexpr size_t kBytes = 3 * kBand;  // every band sampled
    std::geometric_distribution<int> magnitude(0.45);
    const std::vector<uint8_t> kinds[] = {
        WithRepeats(kBytes, 4, 7, 2000, 4, 9, [](std::mt19937& r) { return static_cast<uint8_t>(r() % 16); }),
        WithRepeats(kBytes, 16, 40, 2000, 5, 10,
                    [&magnitude](std::mt19937& r) {
                        const int m = std::min(magnitude(r), 40);
                        return static_cast<uint8_t>(r() % 2 == 0 ? m : -m);
                    }),
        SmallDifferences(kBytes, 11)};
    const struct {
        DeflateEngine several;
        std::vector<DeflateEngine> each;
        size_t band;
    } cases[] = {{DeflateEngine::LibdeflateOrRuns, {DeflateEngine::Libdeflate, DeflateEngine::Runs}, kBand},
                 {DeflateEngine::ThreeWays, {DeflateEngine::Libdeflate, DeflateEngine::LongMatch, DeflateEngine::Runs}, kBand},
                 {DeflateEngine::ThreeWays, {DeflateEngine::Libdeflate, DeflateEngine::Runs}, 256 * 1024},
                 {DeflateEngine::ThreeWays, {DeflateEngine::Libdeflate, DeflateEngine::Runs}, 48 * 1024}};
    for (const auto& c : cases) {
        std::set<DeflateEngine> winners;
        for (const std::vector<uint8_t>& data : kinds) {
            const Deflated several = DeflateInBands(data, c.band, 4, 4, 7, false, c.several);
            ASSERT_TRUE(several.ok);
            std::vector<uint8_t> back;
            ASSERT_TRUE(Inflate(several.stream, data.size(), &back));
            EXPECT_EQ(back, data);
            std::vector<Deflated> each;
            for (const DeflateEngine e : c.each) {
                each.push_back(DeflateInBands(data, c.band, 4, 4, 7, false, e));
                ASSERT_TRUE(each.back().ok);
            }
            // The first piece holds the stream's header, the last its Adler-32:
            // the same in each, so the sizes compare as they are.
            for (size_t i = 0; i < several.pieces.size(); ++i) {
                size_t least = SIZE_MAX;
                for (const Deflated& d : each) least = std::min(least, d.pieces[i]);
                EXPECT_EQ(several.pieces[i], least) << "band " << i;
            }
            size_t smallest = 0;
            for (size_t k = 1; k < each.size(); ++k) {
                if (each[k].stream.size() < each[smallest].stream.size()) smallest = k;
            }
            winners.insert(c.each[smallest]);
        }
        // Each way won on some kind, so each was taken.
        EXPECT_EQ(winners, std::set<DeflateEngine>(c.each.begin(), c.each.end()));
    }
}

// zlib's level 6 at `strategy` on the same bytes, raw and finished: its
// run-length strategy (at memory level 9, as ours sizes its blocks) and
// its filtered one (at the default 8, as Pillow's).
std::vector<uint8_t> ZlibRaw(const std::vector<uint8_t>& data, int memLevel, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, memLevel, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}
std::vector<uint8_t> ZlibRuns(const std::vector<uint8_t>& data) { return ZlibRaw(data, 9, Z_RLE); }
std::vector<uint8_t> ZlibFiltered(const std::vector<uint8_t>& data) { return ZlibRaw(data, 8, Z_FILTERED); }

// A raw stream through zlib's inflater, which refuses codes too long,
// over-subscribed or incomplete: the bytes, and whether it ended.
bool InflateRaw(const std::vector<uint8_t>& raw, size_t expected, std::vector<uint8_t>* data) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    data->assign(expected + 16, 0);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = data->data();
    z.avail_out = static_cast<uInt>(data->size());
    const int result = inflate(&z, Z_FINISH);
    data->resize(data->size() - z.avail_out);
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Bytes whose values occur as often as the Fibonacci numbers from 1, 2,
// few enough for one block: with the end code's one, Huffman's own code
// for them is 20 bits deep, deeper than deflate's 15. Each place takes the
// value with most left that makes no run, so that runs do not thin the
// counts.
std::vector<uint8_t> FibonacciCounts() {
    constexpr size_t kValues = 20;
    std::array<uint32_t, kValues> left{};
    uint32_t a = 1, b = 2, total = 0;
    for (uint32_t& n : left) {
        n = a;
        total += a;
        const uint32_t c = a + b;
        a = b;
        b = c;
    }
    std::vector<uint8_t> bytes;
    for (uint32_t k = 0; k < total; ++k) {
        size_t pick = kValues;
        for (size_t v = 0; v < kValues; ++v) {
            const uint8_t value = static_cast<uint8_t>(v * 7);
            const bool run = bytes.size() >= 2 && bytes[bytes.size() - 1] == value && bytes[bytes.size() - 2] == value;
            if (left[v] > 0 && !run && (pick == kValues || left[v] > left[pick])) pick = v;
        }
        --left[pick];
        bytes.push_back(static_cast<uint8_t>(pick * 7));
    }
    return bytes;
}

struct RunsCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// `deflate(bytes, last, out)` appends a raw stream to `out`. Its stream of
// `data` comes back through zlib's inflater, finished or, sync-ended,
// followed by another stream's final block. The finished stream is returned.
template <typename Deflate>
std::vector<uint8_t> ExpectBackThroughZlib(const std::vector<uint8_t>& data, Deflate deflate) {
    std::vector<uint8_t> whole, back;
    deflate(data, true, whole);
    EXPECT_TRUE(InflateRaw(whole, data.size(), &back));
    EXPECT_EQ(back, data);
    std::vector<uint8_t> goesOn = {0xAB};  // appended to what is there
    deflate(data, false, goesOn);
    EXPECT_EQ(goesOn[0], 0xAB);
    goesOn.erase(goesOn.begin());
    EXPECT_GE(goesOn.size(), 4u);
    if (goesOn.size() < 4) return whole;
    EXPECT_EQ(std::vector<uint8_t>(goesOn.end() - 4, goesOn.end()), (std::vector<uint8_t>{0, 0, 0xff, 0xff}));
    constexpr uint8_t kEmptyFinalFixedBlock[] = {0x03, 0x00};
    goesOn.insert(goesOn.end(), std::begin(kEmptyFinalFixedBlock), std::end(kEmptyFinalFixedBlock));
    EXPECT_TRUE(InflateRaw(goesOn, data.size(), &back));
    EXPECT_EQ(back, data);
    return whole;
}

class RunLengthDeflates : public ::testing::TestWithParam<RunsCase> {};

// Each input back through zlib's inflater, and no larger than zlib's own
// run-length deflate but for a few bytes.
TEST_P(RunLengthDeflates, BackToTheBytesAsSmallAsZlibs) {
    const std::vector<uint8_t>& data = GetParam().bytes;
    const std::vector<uint8_t> whole = ExpectBackThroughZlib(data, RunLengthDeflate);
    EXPECT_LE(whole.size(), ZlibRuns(data).size() + data.size() / 1000 + 8);
}

std::vector<uint8_t> Runs(std::initializer_list<std::pair<size_t, uint8_t>> runs) {
    std::vector<uint8_t> bytes;
    for (const auto& [n, v] : runs) bytes.insert(bytes.end(), n, v);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    RunLengthDeflate, RunLengthDeflates,
    ::testing::Values(RunsCase{"Empty", {}}, RunsCase{"OneByte", {42}},
                      RunsCase{"RunsAtTheLimits", Runs({{1, 5}, {3, 5}, {1, 6}, {4, 6}, {1, 7}, {258, 7}, {1, 8}, {259, 8},
                                                        {2, 9}, {100000, 0}, {2, 1}})},
                      RunsCase{"NoiseGoesStored", Noise(200000, 11)},
                      RunsCase{"SmallDifferencesOverManyBlocks", SmallDifferences(1 << 20, 12)},
                      RunsCase{"CodesLongerThanDeflateAllows", FibonacciCounts()}),
    [](const auto& info) { return std::string(info.param.name); });

// `unit` repeated at `distance` (noise between), `times` over: matches at
// that distance and no nearer.
std::vector<uint8_t> RepeatedAt(size_t distance, size_t unit, int times, uint32_t seed) {
    const std::vector<uint8_t> noise = Noise(distance * times + unit, seed);
    std::vector<uint8_t> bytes = noise;
    for (int k = 1; k <= times; ++k) std::copy_n(noise.begin(), unit, bytes.begin() + distance * k);
    return bytes;
}

class LongMatchDeflates : public ::testing::TestWithParam<RunsCase> {};

// As the run-length deflate: each input back through zlib's inflater, and
// no larger than zlib's filtered strategy but for a few bytes. One deflater
// does every stream, and each starts afresh: the second of two equal
// inputs is the same stream, which inflates on its own.
TEST_P(LongMatchDeflates, BackToTheBytesAsSmallAsZlibsFiltered) {
    const std::vector<uint8_t>& data = GetParam().bytes;
    LongMatchDeflater deflater;
    const auto deflate = [&deflater](std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out) {
        deflater.deflate(bytes, last, out);
    };
    const std::vector<uint8_t> whole = ExpectBackThroughZlib(data, deflate);
    std::vector<uint8_t> again;
    deflater.deflate(data, true, again);
    EXPECT_EQ(again, whole);
    EXPECT_LE(whole.size(), ZlibFiltered(data).size() + data.size() / 1000 + 8);
}

INSTANTIATE_TEST_SUITE_P(
    LongMatchDeflate, LongMatchDeflates,
    ::testing::Values(RunsCase{"Empty", {}}, RunsCase{"OneByte", {42}}, RunsCase{"UnderAWord", {1, 2, 3, 1, 2, 3, 1}},
                      RunsCase{"RunsAtTheLimits", Runs({{1, 5}, {8, 5}, {1, 6}, {9, 6}, {1, 7}, {258, 7}, {1, 8}, {259, 8},
                                                        {2, 9}, {100000, 0}, {2, 1}})},
                      RunsCase{"NoiseGoesStored", Noise(200000, 11)},
                      RunsCase{"SmallDifferencesOverManyBlocks", SmallDifferences(1 << 20, 12)},
                      // Deflate's farthest distance, and one past it, which must not be taken.
                      RunsCase{"RepeatsAtTheWindowsEdge", RepeatedAt(32768, 300, 3, 13)},
                      RunsCase{"RepeatsJustBeyondTheWindow", RepeatedAt(32769, 300, 3, 14)},
                      RunsCase{"RepeatsAtEveryDistanceCode", [] {
                                   std::vector<uint8_t> bytes;
                                   for (size_t d = 9; d <= 32768; d = d * 3 / 2) {
                                       const std::vector<uint8_t> r = RepeatedAt(d, 9, 1, static_cast<uint32_t>(d));
                                       bytes.insert(bytes.end(), r.begin(), r.end());
                                   }
                                   return bytes;
                               }()},
                      RunsCase{"CodesLongerThanDeflateAllows", FibonacciCounts()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelDeflate, DictionaryReachesIntoTheBandBefore) {
    // The second band repeats the first, which no compressor can shrink on its own.
    std::vector<uint8_t> data = Noise(16 * 1024, 3);
    data.insert(data.end(), data.begin(), data.end());
    for (const DeflateEngine engine : {DeflateEngine::Zlib, DeflateEngine::IgzipFast}) {
        const Deflated with = DeflateInBands(data, 16 * 1024, 2, 2, 6, true, engine);
        const Deflated without = DeflateInBands(data, 16 * 1024, 2, 2, 6, false, engine);
        ASSERT_TRUE(with.ok);
        ASSERT_EQ(with.pieces.size(), 2u);
        EXPECT_LT(with.pieces[1], 1024u);
        EXPECT_GT(without.pieces[1], 16u * 1024);
        std::vector<uint8_t> back;
        ASSERT_TRUE(Inflate(with.stream, data.size(), &back));
        EXPECT_EQ(back, data);
    }
}

// Whole libdeflate streams, each made one that goes on but the last, join
// into one stream: from stored blocks (noise), one block or many, empty.
TEST(ContinueDeflateStream, WholeStreamsJoinIntoOne) {
    const std::vector<uint8_t> noise = Noise(70000, 4), words = Words(900000, 5), byte = {42}, none;
    const std::vector<const std::vector<uint8_t>*> pieces[] = {
        {&words, &noise, &words}, {&noise, &noise}, {&byte, &none, &byte}, {&none, &words}, {&words}};
    for (const int level : {0, 1, 6, 12}) {
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(libdeflate_alloc_compressor(level),
                                                                                   libdeflate_free_compressor);
        ASSERT_NE(c, nullptr);
        for (const auto& list : pieces) {
            std::vector<uint8_t> stream = ZlibHeader(level, Z_DEFAULT_STRATEGY), data;
            uint32_t adler = 1;
            for (size_t i = 0; i < list.size(); ++i) {
                const std::vector<uint8_t>& piece = *list[i];
                std::vector<uint8_t> raw(libdeflate_deflate_compress_bound(c.get(), piece.size()));
                raw.resize(libdeflate_deflate_compress(c.get(), piece.data(), piece.size(), raw.data(), raw.size()));
                ASSERT_FALSE(raw.empty());
                if (i + 1 < list.size()) {
                    ASSERT_TRUE(ContinueDeflateStream(raw)) << "level " << level;
                }
                stream.insert(stream.end(), raw.begin(), raw.end());
                data.insert(data.end(), piece.begin(), piece.end());
                // adler32_z of a null pointer gives the initial value, not the sum.
                if (!piece.empty()) adler = static_cast<uint32_t>(adler32_z(adler, piece.data(), piece.size()));
            }
            for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
            std::vector<uint8_t> back;
            ASSERT_TRUE(Inflate(stream, data.size(), &back)) << "level " << level << ", " << list.size() << " pieces";
            EXPECT_EQ(back, data);
        }
    }
}

// Where zlib's inflater, stopping after each block (Z_BLOCK), finds the
// final block of a whole raw stream: its header bit, and the bit after its
// end code. False for what zlib does not read to its end.
bool ZlibFinalBlock(const std::vector<uint8_t>& raw, FinalBlock* found) {
    constexpr int kAtBlockEnd = 128, kInLastBlock = 64, kUnusedBits = 7;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> sink(1 << 16);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    FinalBlock f;
    bool ended = false;
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        const int result = inflate(&z, Z_BLOCK);
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (result != Z_OK) break;
        if ((z.data_type & kAtBlockEnd) == 0) continue;
        const uint64_t at = uint64_t{z.total_in} * 8 - static_cast<uint64_t>(z.data_type & kUnusedBits);
        if ((z.data_type & kInLastBlock) != 0) {
            f.endBit = at;
        } else {
            f.startBit = at;
        }
    }
    const bool whole = ended && z.avail_in == 0 && f.endBit != 0;
    inflateEnd(&z);
    if (whole) *found = f;
    return whole;
}

// Bytes that vary slowly with a little noise, as the filtered rows of a
// photograph do: dynamic blocks, short matches, runs.
std::vector<uint8_t> Smooth(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i / 700) % 5 + random() % 3);
    return bytes;
}

// Found by reading codes alone where zlib's inflater finds it: libdeflate's
// streams at every level (stored, fixed and dynamic blocks, one or many),
// and zlib's own at its strategies, empty to 400 kB.
TEST(FindFinalBlock, AgreesWithZlibsInflater) {
    const std::vector<uint8_t> inputs[] = {{},  {42}, Noise(70000, 4), Words(400000, 5), Smooth(400000, 6),
                                           Words(100, 7), Smooth(5000, 8)};
    int streams = 0;
    for (const std::vector<uint8_t>& input : inputs) {
        std::vector<std::vector<uint8_t>> raws;
        for (int level = 0; level <= 12; ++level) {
            std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
                libdeflate_alloc_compressor(level), libdeflate_free_compressor);
            ASSERT_NE(c, nullptr);
            std::vector<uint8_t> raw(libdeflate_deflate_compress_bound(c.get(), input.size()));
            raw.resize(libdeflate_deflate_compress(c.get(), input.data(), input.size(), raw.data(), raw.size()));
            raws.push_back(raw);
        }
        for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY, Z_FIXED}) {
            z_stream z{};
            ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, strategy), Z_OK);
            std::vector<uint8_t> raw(deflateBound(&z, input.size()));
            z.next_in = const_cast<Bytef*>(input.data());
            z.avail_in = static_cast<uInt>(input.size());
            z.next_out = raw.data();
            z.avail_out = static_cast<uInt>(raw.size());
            ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            raw.resize(z.total_out);
            deflateEnd(&z);
            raws.push_back(raw);
        }
        for (const std::vector<uint8_t>& raw : raws) {
            FinalBlock want, got;
            ASSERT_TRUE(ZlibFinalBlock(raw, &want));
            ASSERT_TRUE(FindFinalBlock(raw, &got)) << "stream " << streams << " of " << raw.size() << " bytes";
            EXPECT_EQ(got.startBit, want.startBit) << "stream " << streams;
            EXPECT_EQ(got.endBit, want.endBit) << "stream " << streams;
            ++streams;
        }
    }
}

// Every cut of a stream, and the stream with a byte more, is refused; so
// is a match that reaches before the stream's first byte.
TEST(FindFinalBlock, RefusesWhatIsNoWholeStream) {
    const std::vector<uint8_t> words = Words(20000, 9);
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(libdeflate_alloc_compressor(6),
                                                                               libdeflate_free_compressor);
    std::vector<uint8_t> raw(libdeflate_deflate_compress_bound(c.get(), words.size()));
    raw.resize(libdeflate_deflate_compress(c.get(), words.data(), words.size(), raw.data(), raw.size()));
    FinalBlock found;
    for (size_t n = 0; n < raw.size(); ++n) {
        EXPECT_FALSE(FindFinalBlock({raw.data(), n}, &found)) << "cut to " << n << " of " << raw.size();
    }
    std::vector<uint8_t> longer = raw;
    longer.push_back(0);
    EXPECT_FALSE(FindFinalBlock(longer, &found));
    // A final fixed block (header bits 1, 1, 0), a length-4 match (code
    // 0000010) at distance 1 (code 00000) with nothing before it, then
    // zeros: codes go most significant bit first.
    const std::vector<uint8_t> tooFarBack = {0x03, 0x01, 0x00};
    ASSERT_FALSE(ZlibFinalBlock(tooFarBack, &found));
    EXPECT_FALSE(FindFinalBlock(tooFarBack, &found));
    // The same with a literal first is a whole stream.
    std::vector<uint8_t> raw2(16);
    const std::vector<uint8_t> two = {7, 7, 7, 7};
    raw2.resize(libdeflate_deflate_compress(c.get(), two.data(), two.size(), raw2.data(), raw2.size()));
    EXPECT_TRUE(FindFinalBlock(raw2, &found));
}

TEST(ContinueDeflateStream, RefusesWhatIsNoWholeStream) {
    const std::vector<uint8_t> words = Words(100000, 6);
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(libdeflate_alloc_compressor(6),
                                                                               libdeflate_free_compressor);
    std::vector<uint8_t> raw(libdeflate_deflate_compress_bound(c.get(), words.size()));
    raw.resize(libdeflate_deflate_compress(c.get(), words.data(), words.size(), raw.data(), raw.size()));
    std::vector<uint8_t> cut(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2));
    EXPECT_FALSE(ContinueDeflateStream(cut));
    std::vector<uint8_t> longer = raw;
    longer.push_back(0);
    EXPECT_FALSE(ContinueDeflateStream(longer));
    std::vector<uint8_t> invalid = {0xff, 0xff, 0xff};
    EXPECT_FALSE(ContinueDeflateStream(invalid));
}

TEST(ParallelDeflate, IgzipWholeStreamInflates) {
    const std::vector<uint8_t> data = Words(300000, 9);
    const std::vector<uint8_t> stream = IgzipFastZlib(data);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Inflate(stream, data.size(), &back));
    EXPECT_EQ(back, data);
}

TEST(ParallelDeflate, HeaderIsZlibsOwn) {
    for (int level = 0; level <= 9; ++level) {
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, level), Z_OK);
        uint8_t out[64];
        z.next_out = out;
        z.avail_out = sizeof out;
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        deflateEnd(&z);
        EXPECT_EQ(ZlibHeader(level, Z_DEFAULT_STRATEGY), std::vector<uint8_t>(out, out + 2)) << "level " << level;
    }
}

TEST(ParallelDeflate, FailedOutputStopsTheStream) {
    ThreadPool pool(2);
    int calls = 0;
    ParallelDeflate deflate(pool, 6, Z_DEFAULT_STRATEGY, 1, [&](std::span<const uint8_t>) { return ++calls < 2; });
    const auto band = [](DeflateBand& b) { b.bytes = Noise(1000, 1); };
    // The second band is held until the third is added, so that its failed
    // output comes in the third add() and never already in the second.
    std::latch release(1);
    const auto held = [&](DeflateBand& b) {
        release.wait();
        band(b);
    };
    EXPECT_TRUE(deflate.add(band, false));
    EXPECT_TRUE(deflate.add(held, false));
    release.count_down();
    EXPECT_FALSE(deflate.add(band, false));
    EXPECT_FALSE(deflate.add(band, true));
    EXPECT_FALSE(deflate.finish());
    EXPECT_EQ(calls, 2);
}

// Memory running out in a band's producer on a worker: thrown once to the
// caller, the stream stopped, and the bands still running waited for.
TEST(ParallelDeflate, ABandThatThrowsIsThrownOnceAndStopsTheStream) {
    ThreadPool pool(2);
    int calls = 0;
    std::latch release(1);
    {
        ParallelDeflate deflate(pool, 6, Z_DEFAULT_STRATEGY, 2, [&](std::span<const uint8_t>) { return ++calls > 0; });
        EXPECT_TRUE(deflate.add(
            [&](DeflateBand&) {
                release.wait();
                throw std::bad_alloc();
            },
            false));
        EXPECT_TRUE(deflate.add([](DeflateBand& b) { b.bytes = Noise(1000, 1); }, true));
        release.count_down();
        EXPECT_THROW(deflate.finish(), std::bad_alloc);
        EXPECT_FALSE(deflate.finish());
    }
    EXPECT_EQ(calls, 0);
}

TEST(ParallelDeflate, StreamWithoutItsLastBandIsNotFinished) {
    ThreadPool pool(1);
    ParallelDeflate deflate(pool, 6, Z_DEFAULT_STRATEGY, 2, [](std::span<const uint8_t>) { return true; });
    EXPECT_TRUE(deflate.add([](DeflateBand& b) { b.bytes = Noise(100, 1); }, false));
    EXPECT_FALSE(deflate.finish());
}

// --best's trials: each band made several ways, each way deflated on the
// pool as a task of its own. The stream keeps the smallest of every band
// (here the words, never the noise, whichever comes first), with their
// Adler-32, and comes out the same on one thread or many; a band that
// throws in one trial throws once.
TEST(ParallelDeflate, TrialsKeepTheSmallestOfEachBandOnAnyThreads) {
    const std::vector<uint8_t> words[] = {Words(300000, 11), Words(5000, 12), Words(70000, 13)};
    const std::vector<uint8_t> noise[] = {Noise(300000, 14), Noise(5000, 15), Noise(70000, 16)};
    std::vector<uint8_t> want;
    for (const auto& w : words) want.insert(want.end(), w.begin(), w.end());
    std::vector<uint8_t> first;
    for (const unsigned threads : {1u, 3u, 8u}) {
        ThreadPool pool(threads);
        std::vector<uint8_t> stream;
        ParallelDeflate deflate(
            pool, 12, Z_DEFAULT_STRATEGY, 2,
            [&](std::span<const uint8_t> piece) {
                stream.insert(stream.end(), piece.begin(), piece.end());
                return true;
            },
            DeflateEngine::Trials);
        for (size_t b = 0; b < std::size(words); ++b) {
            const auto noisy = [&noise, b](DeflateBand& band) { band.bytes = noise[b]; };
            const auto wordy = [&words, b](DeflateBand& band) { band.bytes = words[b]; };
            std::vector<ParallelDeflate::Producer> ways = {noisy, wordy};
            if (b % 2 == 1) std::swap(ways[0], ways[1]);
            ASSERT_TRUE(deflate.addTrials(ways, b + 1 == std::size(words), b != 1));
        }
        ASSERT_TRUE(deflate.finish());
        std::vector<uint8_t> back;
        ASSERT_TRUE(Inflate(stream, want.size(), &back)) << threads << " threads";
        EXPECT_EQ(back, want);
        EXPECT_LT(stream.size(), want.size() / 2);
        if (first.empty()) first = stream;
        EXPECT_EQ(stream, first) << threads << " threads";
    }
    ThreadPool pool(4);
    ParallelDeflate deflate(pool, 12, Z_DEFAULT_STRATEGY, 2, [](std::span<const uint8_t>) { return true; },
                            DeflateEngine::Trials);
    const auto wordy = [&words](DeflateBand& band) { band.bytes = words[1]; };
    const auto throws = [](DeflateBand&) { throw std::bad_alloc(); };
    // What a band threw comes out where the band is written: from addTrials
    // when it is done by then, else from finish.
    const auto throwsOnce = [](ParallelDeflate& d, const std::vector<ParallelDeflate::Producer>& ways, bool probe) {
        int thrown = 0;
        try {
            EXPECT_TRUE(d.addTrials(ways, true, probe));
        } catch (const std::bad_alloc&) {
            ++thrown;
        }
        try {
            EXPECT_EQ(d.finish(), false);
        } catch (const std::bad_alloc&) {
            ++thrown;
        }
        return thrown;
    };
    EXPECT_EQ(throwsOnce(deflate, {wordy, throws}, true), 1);
    EXPECT_FALSE(deflate.finish());
    // The filtering chosen by its probe is made again for level 12, and
    // may throw there.
    ParallelDeflate again(pool, 12, Z_DEFAULT_STRATEGY, 2, [](std::span<const uint8_t>) { return true; },
                          DeflateEngine::Trials);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const auto secondThrows = [&words, calls](DeflateBand& band) {
        if (++*calls > 1) throw std::bad_alloc();
        band.bytes = words[1];
    };
    EXPECT_EQ(throwsOnce(again, {secondThrows}, false), 1);
    EXPECT_EQ(*calls, 2);
}

// The decoder's side of each filter type, as the PNG format defines it.
std::vector<uint8_t> Unfilter(const uint8_t* filtered, const std::vector<uint8_t>& above, size_t bpp) {
    const size_t n = above.size();
    std::vector<uint8_t> row(n);
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
        int predicted = 0;
        switch (filtered[0]) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            default: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
        }
        row[i] = static_cast<uint8_t>(filtered[1 + i] + predicted);
    }
    return row;
}

TEST(PngRowFilter, EachFilterUndoesToTheRow) {
    for (const size_t bpp : {1u, 2u, 3u}) {
        const std::vector<uint8_t> above = Noise(31 * bpp, 11), row = Noise(31 * bpp, 12), zeros(31 * bpp, 0);
        for (const int bits : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                               PNG_ALL_FILTERS}) {
            for (const auto* over : {&above, &zeros}) {
                std::vector<uint8_t> out(row.size() + 1), scratch;
                FilterPngRow(bits, static_cast<uint32_t>(bpp), *over, row, out.data(), scratch);
                EXPECT_NE(PngFilterBit(out[0]) & bits, 0) << "bits " << bits;
                EXPECT_EQ(Unfilter(out.data(), *over, bpp), row) << "bpp " << bpp << " bits " << bits;
            }
        }
    }
}

TEST(PngRowFilter, AdaptivePicksTheLeastSumOfMagnitudes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> above, row;
        uint8_t type;
    };
    const std::vector<uint8_t> ramp = {10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<uint8_t> noise = Noise(8, 5);
    const Case cases[] = {
        {"zeros: None, the first of the ties", std::vector<uint8_t>(8, 0), std::vector<uint8_t>(8, 0), 0},
        {"a ramp along the row: Sub", std::vector<uint8_t>(8, 200), ramp, 1},
        {"the row above repeated: Up", noise, noise, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.row.size() + 1), scratch;
        FilterPngRow(PNG_ALL_FILTERS, 1, c.above, c.row, out.data(), scratch);
        EXPECT_EQ(out[0], c.type) << c.name;
    }
}

TEST(PngRowFilter, EntropyPrefersFewDistinctBytesOverSmallOnes) {
    // Steps of 100: Sub gives 100 again and again, large magnitudes of one
    // value; None gives smaller magnitudes, all different.
    std::vector<uint8_t> row;
    for (uint32_t i = 0; i < 8; ++i) row.push_back(static_cast<uint8_t>(i * 100));
    const std::vector<uint8_t> zeros(row.size(), 0);
    std::vector<uint8_t> out(row.size() + 1), scratch;
    FilterPngRow(PNG_ALL_FILTERS, 1, zeros, row, out.data(), scratch);
    EXPECT_EQ(out[0], 0) << "least magnitudes";
    FilterPngRow(PNG_ALL_FILTERS | kPngChooseByEntropy, 1, zeros, row, out.data(), scratch);
    EXPECT_EQ(out[0], 1) << "least entropy";
    EXPECT_EQ(Unfilter(out.data(), zeros, 1), row);
}

// The filters and the choice among them as plainly as they can be written:
// each byte on its own, each candidate filtered, counted and costed in
// turn, the first of equal costs kept.
uint8_t PlainPredictor(uint8_t type, int a, int b, int c) {
    switch (type) {
        case 0: return 0;
        case 1: return static_cast<uint8_t>(a);
        case 2: return static_cast<uint8_t>(b);
        case 3: return static_cast<uint8_t>((a + b) / 2);
        default: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
        }
    }
}

std::vector<uint8_t> PlainFilter(uint8_t type, size_t bpp, const std::vector<uint8_t>& above,
                                 const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(row[i] - PlainPredictor(type, a, b, c));
    }
    return out;
}

// The writer's entropy estimate in bits, in its fixed point of 1/256 bit
// (so that estimates closer than that are ties), every byte value's term
// taken off in turn.
constexpr double kEntropyFixedPoint = 256.0;

uint64_t PlainEntropyCost(const std::vector<uint8_t>& bytes) {
    const auto cLogC = [](double c) { return c == 0 ? 0.0 : c * std::log2(c); };
    std::vector<size_t> count(256, 0);
    for (const uint8_t b : bytes) ++count[b];
    double bits = cLogC(static_cast<double>(bytes.size()));
    for (const size_t c : count) bits -= cLogC(static_cast<double>(c));
    return static_cast<uint64_t>(std::max(0.0, bits) * kEntropyFixedPoint);
}

uint64_t PlainMagnitudes(const std::vector<uint8_t>& bytes) {
    uint64_t sum = 0;
    for (const uint8_t b : bytes) sum += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(b))));
    return sum;
}

constexpr int kFilterBitOfType[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};

std::vector<uint8_t> PlainChoice(int filters, size_t bpp, const std::vector<uint8_t>& above,
                                 const std::vector<uint8_t>& row) {
    std::vector<uint8_t> best;
    uint64_t bestCost = 0;
    for (uint8_t t = 0; t < 5; ++t) {
        if ((filters & kFilterBitOfType[t]) == 0) continue;
        std::vector<uint8_t> candidate = PlainFilter(t, bpp, above, row);
        const uint64_t cost =
            (filters & kPngChooseByEntropy) != 0 ? PlainEntropyCost(candidate) : PlainMagnitudes(candidate);
        if (best.empty() || cost < bestCost) {
            bestCost = cost;
            best = {t};
            best.insert(best.end(), candidate.begin(), candidate.end());
        }
    }
    if (best.empty()) {
        best = {0};
        best.insert(best.end(), row.begin(), row.end());
    }
    return best;
}

// A row of a photograph-like picture: each channel a slow swell with a
// little noise, much like the rows of real pictures.
std::vector<uint8_t> PhotoRow(size_t pixels, size_t bpp, uint32_t y, uint32_t seed) {
    std::mt19937 random(seed * 7919 + y);
    std::vector<uint8_t> row(pixels * bpp);
    for (size_t i = 0; i < row.size(); ++i) {
        const double x = static_cast<double>(i / bpp), channel = static_cast<double>(i % bpp);
        const double swell = 120 + 90 * std::sin(x * 0.031 + y * 0.017 + channel) + 20 * std::sin(x * 0.23 + seed);
        row[i] = static_cast<uint8_t>(std::clamp(swell + static_cast<int>(random() % 7) - 3.0, 0.0, 255.0));
    }
    return row;
}

// `row` with one byte in `every` nudged up or down by one.
std::vector<uint8_t> Nudged(std::vector<uint8_t> row, size_t every) {
    for (size_t i = 0; i < row.size(); i += every) row[i] = static_cast<uint8_t>(row[i] + (i / every % 2 ? 1 : -1));
    return row;
}

TEST(PngRowFilter, ChoiceIsThePlainDefinitions) {
    struct Rows {
        const char* name;
        std::vector<uint8_t> above, row;
    };
    // Around 16 bytes (a vector's worth), short rows of 1-3 pixels, and a
    // long row whose counts reach and pass 4096.
    constexpr size_t kPixels[] = {1, 2, 3, 4, 5, 6, 15, 16, 17, 33, 100, 257, 1024, 1500};
    for (size_t bpp = 1; bpp <= 4; ++bpp) {
        for (const size_t pixels : kPixels) {
            const size_t n = pixels * bpp;
            const uint32_t seed = static_cast<uint32_t>(bpp * 1000 + pixels);
            const std::vector<uint8_t> photo = PhotoRow(pixels, bpp, 1, seed);
            const std::vector<uint8_t> photoAbove = PhotoRow(pixels, bpp, 0, seed);
            const Rows cases[] = {
                {"noise", Noise(n, seed), Noise(n, seed + 1)},
                {"photograph", photoAbove, photo},
                {"the first row of a photograph", std::vector<uint8_t>(n, 0), photo},
                {"the row above nudged here and there", Nudged(photo, 7), photo},
                {"the row above nudged once", Nudged(photo, n), photo},
                {"the row above again", photo, photo},
                {"one value throughout", std::vector<uint8_t>(n, 200), std::vector<uint8_t>(n, 200)},
                {"zeros", std::vector<uint8_t>(n, 0), std::vector<uint8_t>(n, 0)},
                {"extremes", Noise(n, seed), [&] {
                     std::vector<uint8_t> r(n);
                     for (size_t i = 0; i < n; ++i) r[i] = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128;
                     return r;
                 }()},
            };
            for (const Rows& c : cases) {
                // Every set of filters, chosen among by either cost.
                for (int set = 0; set < 32; ++set) {
                    int bits = 0;
                    for (size_t t = 0; t < 5; ++t) bits |= (set >> t & 1) != 0 ? kFilterBitOfType[t] : 0;
                    for (const int by : {0, kPngChooseByEntropy}) {
                        std::vector<uint8_t> out(n + 1), scratch;
                        FilterPngRow(bits | by, static_cast<uint32_t>(bpp), c.above, c.row, out.data(), scratch);
                        ASSERT_EQ(out, PlainChoice(bits | by, bpp, c.above, c.row))
                            << c.name << ", " << pixels << " pixels of " << bpp << " bytes, filters " << bits
                            << (by != 0 ? " by entropy" : " by magnitudes");
                    }
                }
            }
        }
    }
}

TEST(PngRowFilter, RowsPastSixteenBitsOfCounts) {
    // Rows of one value put all their bytes under one count: 131070 bytes
    // are the most that two tallies of 16 bits hold, 131071 and 131072
    // past it.
    struct Case {
        size_t bpp, pixels;
    };
    constexpr Case kCases[] = {{2, 65535}, {1, 131071}, {4, 32768}};
    for (const Case& c : kCases) {
        const size_t n = c.bpp * c.pixels;
        const std::vector<uint8_t> flat(n, 200), zeros(n, 0), photo = PhotoRow(c.pixels, c.bpp, 1, 3);
        for (const auto& [above, row] :
             {std::pair{&flat, &flat}, std::pair{&zeros, &flat}, std::pair{&flat, &photo}, std::pair{&photo, &photo}}) {
            for (const int bits : {PNG_ALL_FILTERS, PNG_FILTER_NONE | PNG_FILTER_UP}) {
                std::vector<uint8_t> out(n + 1), scratch;
                const int by = bits | kPngChooseByEntropy;
                FilterPngRow(by, static_cast<uint32_t>(c.bpp), *above, *row, out.data(), scratch);
                ASSERT_EQ(out, PlainChoice(by, c.bpp, *above, *row))
                    << n << " bytes, filters " << bits;
            }
        }
    }
}

// A sequence of bytes in which every pair of byte values stands side by
// side once (a de Bruijn sequence of order 2), 65537 bytes.
std::vector<uint8_t> EveryPair() {
    constexpr int kValues = 256;
    std::vector<uint8_t> sequence;
    std::vector<int> word(3, 0);
    // Lyndon words of length 1 and 2 in order, as the FKM algorithm makes them.
    const auto walk = [&](auto&& self, int t, int p) -> void {
        if (t > 2) {
            if (2 % p == 0) {
                for (int j = 1; j <= p; ++j) sequence.push_back(static_cast<uint8_t>(word[j]));
            }
            return;
        }
        word[t] = word[t - p];
        self(self, t + 1, p);
        for (int v = word[t - p] + 1; v < kValues; ++v) {
            word[t] = v;
            self(self, t + 1, t);
        }
    };
    walk(walk, 1, 1);
    sequence.push_back(sequence.front());
    return sequence;
}

TEST(PngRowFilter, AverageAndPaethForEveryThreeBytes) {
    // One byte a pixel, the row all `a`: each byte after the first meets a
    // on its left, and above it b with c to the left, every pair (c, b)
    // once, so the 256 rows see every (a, b, c).
    const std::vector<uint8_t> above = EveryPair();
    std::vector<bool> seen(size_t{1} << 16, false);
    for (size_t i = 1; i < above.size(); ++i) seen[size_t{above[i - 1]} << 8 | above[i]] = true;
    ASSERT_EQ(std::count(seen.begin(), seen.end(), true), 1 << 16);
    for (const uint8_t type : {uint8_t{3}, uint8_t{4}}) {
        std::vector<uint8_t> out(above.size() + 1), scratch;
        for (int a = 0; a < 256; ++a) {
            const std::vector<uint8_t> row(above.size(), static_cast<uint8_t>(a));
            FilterPngRow(kFilterBitOfType[type], 1, above, row, out.data(), scratch);
            ASSERT_EQ(out[0], type);
            ASSERT_TRUE(std::equal(out.begin() + 1, out.end(), PlainFilter(type, 1, above, row).begin()))
                << "filter type " << int{type} << ", a " << a;
        }
    }
}

TEST(ThreadsPerJob, JobsAndTheirThreadsShareTheCores) {
    struct Case {
        unsigned asked, jobs, cores, expected;
    };
    constexpr Case kCases[] = {
        {0, 1, 15, 15},  // all the cores by default
        {0, 4, 15, 3},   // shared among the jobs
        {0, 32, 15, 1},  // more jobs than cores: one each
        {8, 1, 15, 8},   // as asked
        {8, 4, 15, 3},   // never beyond the share
        {64, 1, 15, 15}, // never beyond the cores
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(ThreadsPerJob(c.asked, c.jobs, c.cores), c.expected) << c.asked << " " << c.jobs << " " << c.cores;
    }
}

}  // namespace
