#include "tools/tgaconv/encode/png_filter.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4, kFilterTypes = 5 };

constexpr int kFilterBits[kFilterTypes] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                           PNG_FILTER_PAETH};

// With p = a + b - c, the distances |p - a|, |p - b|, |p - c| are |b - c|,
// |a - c| and |a + b - 2c|; written so, and without branches, the loop
// vectorises (a is the unfiltered byte to the left, known beforehand).
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// Bytes to the left of the first pixel count as zero, as do those of the
// row above the first.
void Filter(uint8_t type, size_t bpp, const uint8_t* above, const uint8_t* row, size_t n, uint8_t* out) {
    out[0] = type;
    uint8_t* o = out + 1;
    const size_t lead = bpp < n ? bpp : n;
    switch (type) {
        case kNone: memcpy(o, row, n); return;
        case kSub:
            memcpy(o, row, lead);
            for (size_t i = bpp; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
            return;
        case kUp:
            for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - above[i]);
            return;
        case kAverage:
            for (size_t i = 0; i < lead; ++i) o[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
            for (size_t i = bpp; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
            return;
        default:
            for (size_t i = 0; i < lead; ++i) o[i] = static_cast<uint8_t>(row[i] - above[i]);
            for (size_t i = bpp; i < n; ++i) {
                o[i] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], above[i], above[i - bpp]));
            }
            return;
    }
}

// Counts up to this take c * log2(c) from a table.
constexpr uint32_t kEntropyTableCounts = 4096;
constexpr size_t kTallies = 2;
// Fixed-point scale of the entropy estimate.
constexpr double kEntropyScale = 256.0;

// The bits an order-0 coder would spend on `bytes`: n log2 n - sum c log2 c
// over the count c of each byte value, scaled to an integer.
uint64_t EntropyBits(const uint8_t* bytes, size_t n) {
    static const std::vector<double> kCLogC = [] {
        std::vector<double> t(kEntropyTableCounts);
        for (uint32_t c = 1; c < kEntropyTableCounts; ++c) t[c] = c * std::log2(static_cast<double>(c));
        return t;
    }();
    const auto cLogC = [](size_t c) { return c < kEntropyTableCounts ? kCLogC[c] : c * std::log2(static_cast<double>(c)); };
    // Filtered rows repeat a few values: two tallies taken in turn keep
    // each increment from waiting for the one before it (more cost more to
    // clear than they save on rows of a few thousand bytes).
    uint32_t count[kTallies][256] = {};
    size_t i = 0;
    for (; i + kTallies <= n; i += kTallies) {
        for (size_t t = 0; t < kTallies; ++t) ++count[t][bytes[i + t]];
    }
    for (; i < n; ++i) ++count[0][bytes[i]];
    double bits = cLogC(n);
    for (size_t v = 0; v < 256; ++v) bits -= cLogC(size_t{count[0][v]} + count[1][v]);
    return static_cast<uint64_t>(std::max(0.0, bits) * kEntropyScale);
}

uint64_t SignedMagnitudes(const uint8_t* bytes, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<uint8_t>(std::abs(static_cast<int8_t>(bytes[i])));
    return sum;
}

}  // namespace

int PngFilterBit(uint8_t type) { return type < kFilterTypes ? kFilterBits[type] : 0; }

void FilterPngRow(int filters, uint32_t pixelBytes, std::span<const uint8_t> above, std::span<const uint8_t> row,
                  uint8_t* out, std::vector<uint8_t>& scratch) {
    const size_t n = row.size();
    uint8_t only = kFilterTypes;
    int allowed = 0;
    for (uint8_t t = 0; t < kFilterTypes; ++t) {
        if ((filters & kFilterBits[t]) == 0) continue;
        only = allowed == 0 ? t : uint8_t{kFilterTypes};
        ++allowed;
    }
    if (allowed == 0) only = kNone;
    if (only != kFilterTypes) {
        Filter(only, pixelBytes, above.data(), row.data(), n, out);
        return;
    }
    scratch.resize(n + 1);
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (uint8_t t = 0; t < kFilterTypes; ++t) {
        if ((filters & kFilterBits[t]) == 0) continue;
        Filter(t, pixelBytes, above.data(), row.data(), n, scratch.data());
        const uint64_t cost = (filters & kPngChooseByEntropy) != 0 ? EntropyBits(scratch.data() + 1, n)
                                                                    : SignedMagnitudes(scratch.data() + 1, n);
        if (cost < best) {
            best = cost;
            memcpy(out, scratch.data(), n + 1);
        }
    }
}
