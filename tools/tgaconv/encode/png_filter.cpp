#include "tools/tgaconv/encode/png_filter.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4, kFilterTypes = 5 };

constexpr int kFilterBits[kFilterTypes] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                           PNG_FILTER_PAETH};

constexpr size_t kByteValues = 256;

// Each filter writes out[i] for i in [0, n). Bytes to the left of the first
// pixel count as zero, as do those of the row above the first. Where SSE2
// is there (every x86-64), 16 bytes go at a time and the plain loop that
// follows does the rest; elsewhere it does the whole row.
#if defined(__SSE2__)
constexpr size_t kVectorBytes = 16;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// All ones in each byte where x <= y, taken unsigned.
inline __m128i AtMost(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_subs_epu8(x, y), _mm_setzero_si128()); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Runs `block` on 16 bytes at a time from `from` to n, the last block
// overlapping the one before where they do not divide evenly (each output
// byte depends on the input alone); returns where the plain loop goes on.
template <typename Block>
size_t Blocks(size_t from, size_t n, Block block) {
    if (n < from + kVectorBytes) return from;
    size_t i = from;
    for (; i + kVectorBytes <= n; i += kVectorBytes) block(i);
    if (i < n) block(n - kVectorBytes);
    return n;
}
#endif

void FilterNone(size_t, const uint8_t*, const uint8_t* row, size_t n, uint8_t* out) { memcpy(out, row, n); }

void FilterSub(size_t bpp, const uint8_t*, const uint8_t* row, size_t n, uint8_t* out) {
    size_t i = std::min(bpp, n);
    memcpy(out, row, i);
#if defined(__SSE2__)
    i = Blocks(i, n, [&](size_t at) { Store(out + at, _mm_sub_epi8(Load(row + at), Load(row + at - bpp))); });
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void FilterUp(size_t, const uint8_t* above, const uint8_t* row, size_t n, uint8_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    i = Blocks(i, n, [&](size_t at) { Store(out + at, _mm_sub_epi8(Load(row + at), Load(above + at))); });
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

void FilterAverage(size_t bpp, const uint8_t* above, const uint8_t* row, size_t n, uint8_t* out) {
    const size_t lead = std::min(bpp, n);
    for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
    size_t i = lead;
#if defined(__SSE2__)
    // pavgb rounds up: (a + b) >> 1 is that less the low bit of a ^ b.
    const __m128i one = _mm_set1_epi8(1);
    i = Blocks(i, n, [&](size_t at) {
        const __m128i a = Load(row + at - bpp), b = Load(above + at);
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        Store(out + at, _mm_sub_epi8(Load(row + at), mean));
    });
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
}

// With p = a + b - c, the distances |p - a|, |p - b|, |p - c| are |b - c|,
// |a - c| and |a + b - 2c| (a is the unfiltered byte to the left, known
// beforehand, so every byte of the row is predicted independently).
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

#if defined(__x86_64__)
// Paeth as the 16-byte blocks below do it, 32 bytes at a time, for
// processors with AVX2; returns where the narrower code goes on.
__attribute__((target("avx2"))) size_t PaethWideBlocks(size_t from, size_t bpp, const uint8_t* above,
                                                        const uint8_t* row, size_t n, uint8_t* out) {
    constexpr size_t kWideBytes = 32;
    const __m256i zero = _mm256_setzero_si256();
    size_t i = from;
    for (; i + kWideBytes <= n; i += kWideBytes) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - bpp));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i - bpp));
        const __m256i cb = _mm256_subs_epu8(c, b), ca = _mm256_subs_epu8(c, a);
        const __m256i pa = _mm256_or_si256(_mm256_subs_epu8(b, c), cb);
        const __m256i pb = _mm256_or_si256(_mm256_subs_epu8(a, c), ca);
        const __m256i sameSide = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(cb, zero), _mm256_cmpeq_epi8(ca, zero));
        const __m256i apart = _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa));
        const __m256i pc = _mm256_blendv_epi8(apart, _mm256_adds_epu8(pa, pb), sameSide);
        const __m256i paAtMostPb = _mm256_cmpeq_epi8(_mm256_subs_epu8(pa, pb), zero);
        const __m256i paAtMostPc = _mm256_cmpeq_epi8(_mm256_subs_epu8(pa, pc), zero);
        const __m256i pbAtMostPc = _mm256_cmpeq_epi8(_mm256_subs_epu8(pb, pc), zero);
        const __m256i bc = _mm256_blendv_epi8(c, b, pbAtMostPc);
        const __m256i predicted = _mm256_blendv_epi8(bc, a, _mm256_and_si256(paAtMostPb, paAtMostPc));
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, predicted));
    }
    return i;
}
#endif

void FilterPaeth(size_t bpp, const uint8_t* above, const uint8_t* row, size_t n, uint8_t* out) {
    const size_t lead = std::min(bpp, n);
    for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
    size_t i = lead;
#if defined(__x86_64__)
    static const bool kWide = __builtin_cpu_supports("avx2");
    if (kWide) i = PaethWideBlocks(i, bpp, above, row, n, out);
#endif
#if defined(__SSE2__)
    // In bytes: |a + b - 2c| is |b - c| + |a - c| where b and a lie on the
    // same side of c, and the difference of the two where not. The sum may
    // saturate at 255, but only where it is no less than either distance
    // anyway, so no comparison changes.
    i = Blocks(i, n, [&](size_t at) {
        const __m128i a = Load(row + at - bpp), b = Load(above + at), c = Load(above + at - bpp);
        const __m128i cb = _mm_subs_epu8(c, b), ca = _mm_subs_epu8(c, a);
        const __m128i pa = _mm_or_si128(_mm_subs_epu8(b, c), cb);
        const __m128i pb = _mm_or_si128(_mm_subs_epu8(a, c), ca);
        const __m128i zero = _mm_setzero_si128();
        const __m128i sameSide = _mm_cmpeq_epi8(_mm_cmpeq_epi8(cb, zero), _mm_cmpeq_epi8(ca, zero));
        const __m128i apart = _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa));
        const __m128i pc = Select(sameSide, _mm_adds_epu8(pa, pb), apart);
        const __m128i takeA = _mm_and_si128(AtMost(pa, pb), AtMost(pa, pc));
        const __m128i predicted = Select(takeA, a, Select(AtMost(pb, pc), b, c));
        Store(out + at, _mm_sub_epi8(Load(row + at), predicted));
    });
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], above[i], above[i - bpp]));
}

using RowFilter = void (*)(size_t bpp, const uint8_t* above, const uint8_t* row, size_t n, uint8_t* out);
constexpr RowFilter kRowFilters[kFilterTypes] = {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth};

// Counts up to this take c * log2(c) from a table.
constexpr uint32_t kEntropyTableCounts = 4096;
// Fixed-point scale of the entropy estimate.
constexpr double kEntropyScale = 256.0;

const double* CLogCTable() {
    static const std::vector<double> kCLogC = [] {
        std::vector<double> t(kEntropyTableCounts);
        for (uint32_t c = 1; c < kEntropyTableCounts; ++c) t[c] = c * std::log2(static_cast<double>(c));
        return t;
    }();
    return kCLogC.data();
}

inline double CLogC(const double* table, size_t c) {
    return c < kEntropyTableCounts ? table[c] : c * std::log2(static_cast<double>(c));
}

using ByteCounts = uint32_t[kByteValues];

// The bits an order-0 coder would spend on each of K filtered rows of n
// bytes: n log2 n - sum c log2 c over the count c of each byte value,
// scaled to an integer. The byte histograms are made in one pass, each row
// into two tallies that take its bytes in turn, the K rows' tables also in
// turn, so that an increment seldom waits for the one before it to the
// same count (filtered photographs repeat a few values; with one tally a
// row the pass took about 10% longer). Each row's terms are then taken off
// in the order of the byte values, absent ones as zero, so that the
// rounding, and with it the choice between near ties, is that of the plain
// sum; the K sums go side by side, so that their chains of subtractions
// overlap. `Tally` holds half a row's bytes (16 bits: less to clear).
template <size_t K, typename Tally>
void EntropyCosts(const uint8_t* const* rows, size_t n, uint64_t* cost) {
    constexpr size_t kTallies = 2;
    constexpr size_t kUnroll = 8;
    const uint8_t* r[K];
    std::copy(rows, rows + K, r);
    Tally tally[K][kTallies][kByteValues] = {};
    size_t i = 0;
    for (; i + kUnroll <= n; i += kUnroll) {
        for (size_t u = 0; u < kUnroll; ++u) {
            for (size_t k = 0; k < K; ++k) ++tally[k][u % kTallies][r[k][i + u]];
        }
    }
    for (; i < n; ++i) {
        for (size_t k = 0; k < K; ++k) ++tally[k][i % kTallies][r[k][i]];
    }
    ByteCounts count[K];
    for (size_t k = 0; k < K; ++k) {
        for (size_t v = 0; v < kByteValues; ++v) count[k][v] = tally[k][0][v] + tally[k][1][v];
    }
    const double* table = CLogCTable();
    double bits[K];
    std::fill(bits, bits + K, CLogC(table, n));
    if (n < kEntropyTableCounts) {
        // No count reaches the end of the table.
        for (size_t v = 0; v < kByteValues; ++v) {
            for (size_t k = 0; k < K; ++k) bits[k] -= table[count[k][v]];
        }
    } else {
        for (size_t v = 0; v < kByteValues; ++v) {
            for (size_t k = 0; k < K; ++k) bits[k] -= CLogC(table, count[k][v]);
        }
    }
    for (size_t k = 0; k < K; ++k) cost[k] = static_cast<uint64_t>(std::max(0.0, bits[k]) * kEntropyScale);
}

// Rows up to this many bytes put at most 65535 into either tally.
constexpr size_t kShortTallyRowBytes = size_t{2} * std::numeric_limits<uint16_t>::max();

template <typename Tally>
void EntropyCosts(const uint8_t* const* rows, size_t k, size_t n, uint64_t* cost) {
    switch (k) {
        case 2: EntropyCosts<2, Tally>(rows, n, cost); return;
        case 3: EntropyCosts<3, Tally>(rows, n, cost); return;
        case 4: EntropyCosts<4, Tally>(rows, n, cost); return;
        default: EntropyCosts<5, Tally>(rows, n, cost); return;
    }
}

void EntropyCosts(const uint8_t* const* rows, size_t k, size_t n, uint64_t* cost) {
    if (n <= kShortTallyRowBytes) {
        EntropyCosts<uint16_t>(rows, k, n, cost);
    } else {
        EntropyCosts<uint32_t>(rows, k, n, cost);
    }
}

uint64_t SignedMagnitudes(const uint8_t* bytes, size_t n) {
    uint64_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // |int8(x)| is the lesser of x and -x taken unsigned (128 stays 128).
    constexpr size_t kBlocks = 2;
    __m128i sums = _mm_setzero_si128();
    for (; i + kVectorBytes <= n; i += kVectorBytes) {
        const __m128i x = Load(bytes + i);
        const __m128i magnitude = _mm_min_epu8(x, _mm_sub_epi8(_mm_setzero_si128(), x));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(magnitude, _mm_setzero_si128()));
    }
    uint64_t halves[kBlocks];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
    sum = halves[0] + halves[1];
#endif
    for (; i < n; ++i) sum += static_cast<uint8_t>(std::abs(static_cast<int8_t>(bytes[i])));
    return sum;
}

}  // namespace

int PngFilterBit(uint8_t type) { return type < kFilterTypes ? kFilterBits[type] : 0; }

void FilterPngRow(int filters, uint32_t pixelBytes, std::span<const uint8_t> above, std::span<const uint8_t> row,
                  uint8_t* out, std::vector<uint8_t>& scratch) {
    const size_t n = row.size();
    uint8_t types[kFilterTypes];
    size_t k = 0;
    for (uint8_t t = 0; t < kFilterTypes; ++t) {
        if ((filters & kFilterBits[t]) != 0) types[k++] = t;
    }
    if (k <= 1) {
        out[0] = k == 0 ? uint8_t{kNone} : types[0];
        kRowFilters[out[0]](pixelBytes, above.data(), row.data(), n, out + 1);
        return;
    }
    // Each candidate in its own row of `scratch` (None is the row itself),
    // so only the winner is copied out.
    scratch.resize(k * n);
    const uint8_t* filtered[kFilterTypes];
    for (size_t j = 0; j < k; ++j) {
        if (types[j] == kNone) {
            filtered[j] = row.data();
            continue;
        }
        uint8_t* to = scratch.data() + j * n;
        kRowFilters[types[j]](pixelBytes, above.data(), row.data(), n, to);
        filtered[j] = to;
    }
    uint64_t cost[kFilterTypes];
    if ((filters & kPngChooseByEntropy) != 0) {
        EntropyCosts(filtered, k, n, cost);
    } else {
        for (size_t j = 0; j < k; ++j) cost[j] = SignedMagnitudes(filtered[j], n);
    }
    // The first of equal costs wins.
    size_t best = 0;
    for (size_t j = 1; j < k; ++j) {
        if (cost[j] < cost[best]) best = j;
    }
    out[0] = types[best];
    memcpy(out + 1, filtered[best], n);
}
