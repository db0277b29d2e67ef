#include "tools/tgaconv/encode/long_match_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tools/tgaconv/encode/deflate_writer.h"

namespace {

// A head for each of 64K hashes of a word: a quarter as many as places in
// the window beat as many, by 12% of the time, for the same bytes.
constexpr unsigned kHashBits = 16;
constexpr size_t kHashHeads = size_t{1} << kHashBits;
// Deflate's farthest distance, and so the places the chain links.
constexpr uint32_t kWindow = 32768;
// How many places of a chain each place looks at; once a match is in hand,
// a quarter of that looks for a longer one at the next place. On the
// photographs of bench/photo_set 32 made streams 1.6% smaller than zlib's
// level 6 filtered, 8 0.7%, 128 2.2% for 1.4 times the time.
constexpr unsigned kChain = 32;
constexpr unsigned kChainWithMatchDivisor = 4;
constexpr unsigned kNiceLength = 128;  // a match this long ends the search
constexpr unsigned kLazyLength = 16;   // and one this long is taken without looking at the next place
// Symbols of one block, as the run-length deflate.
constexpr size_t kBlockSymbols = 32767;
// 0 in a head stands for no place at all.
constexpr uint32_t kFirstPlace = 1;
// Bytes matched within, at most, before the places start again from kFirstPlace.
constexpr size_t kSegmentBytes = size_t{1} << 30;

// A symbol: a literal byte, or a match: kMatch, its length less 3, its distance.
constexpr uint32_t kMatch = 1u << 31;
constexpr unsigned kLengthShift = 16;
constexpr uint32_t kLengthMask = 0xff;
constexpr uint32_t kDistanceMask = 0xffff;
static_assert(kWindow <= kDistanceMask + 1 && kDeflateMaxMatch - kDeflateMinMatch <= kLengthMask);

constexpr size_t kWordBytes = 8;
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
static_assert(kLongMatchMin == kWordBytes, "the hash is of one word, the least match");

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t Hash(const uint8_t* p) { return static_cast<uint32_t>((Load64(p) * kHashMultiplier) >> (64 - kHashBits)); }

// How many bytes from a and b are the same, at most `most`.
inline unsigned MatchLength(const uint8_t* a, const uint8_t* b, unsigned most) {
    unsigned n = 0;
    while (n + kWordBytes <= most) {
        const uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x != 0) return n + static_cast<unsigned>(std::countr_zero(x)) / kDeflateBitsPerByte;
        n += kWordBytes;
    }
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

// The distance code of each distance: to 512 one by one, beyond by
// 128s, on which the codes from 513 begin.
constexpr uint32_t kNearDistances = 512;
constexpr unsigned kFarDistanceShift = 7;
constexpr unsigned DistanceCodeBySearch(uint32_t d) {
    unsigned c = 0;
    while (c + 1 < kDeflateDistanceSymbols && kDeflateDistanceBase[c + 1] <= d) ++c;
    return c;
}
constexpr std::array<uint8_t, kNearDistances> kNearDistanceCode = [] {
    std::array<uint8_t, kNearDistances> codes{};
    for (uint32_t d = 1; d <= kNearDistances; ++d) codes[d - 1] = static_cast<uint8_t>(DistanceCodeBySearch(d));
    return codes;
}();
constexpr std::array<uint8_t, (kWindow >> kFarDistanceShift)> kFarDistanceCode = [] {
    std::array<uint8_t, (kWindow >> kFarDistanceShift)> codes{};
    for (uint32_t q = 0; q < codes.size(); ++q) codes[q] = static_cast<uint8_t>(DistanceCodeBySearch((q << kFarDistanceShift) + 1));
    return codes;
}();
constexpr bool FarCodesBeginOn128s() {
    for (const uint32_t base : kDeflateDistanceBase) {
        if (base > kNearDistances && ((base - 1) & ((1u << kFarDistanceShift) - 1)) != 0) return false;
    }
    return true;
}
static_assert(FarCodesBeginOn128s());
inline unsigned DistanceCode(uint32_t d) {
    return d <= kNearDistances ? kNearDistanceCode[d - 1] : kFarDistanceCode[(d - 1) >> kFarDistanceShift];
}

void WriteBlock(DeflateBitWriter& bits, std::span<const uint32_t> symbols, const uint8_t* input, size_t inputBytes,
                bool final) {
    std::array<uint32_t, kDeflateLiteralLengthCodes> freq{};
    std::array<uint32_t, kDeflateDistanceSymbols> distanceFreq{};
    uint64_t extraBits = 0;
    for (const uint32_t s : symbols) {
        if (s < kMatch) {
            ++freq[s];
            continue;
        }
        const unsigned c = kDeflateLengthCodeOf[(s >> kLengthShift) & kLengthMask];
        const unsigned dc = DistanceCode(s & kDistanceMask);
        ++freq[kDeflateFirstLength + c];
        ++distanceFreq[dc];
        extraBits += kDeflateLengthExtra[c] + kDeflateDistanceExtra[dc];
    }
    freq[kDeflateEndOfBlock] = 1;
    const DeflateBlockCodes code(freq, distanceFreq, extraBits);
    if (!code.begin(bits, input, inputBytes, final)) return;
    // Each length's code and extra bits in one, and each distance code's.
    constexpr unsigned kLengths = kDeflateMaxMatch - kDeflateMinMatch + 1;
    std::array<uint32_t, kLengths> lengthBits;
    std::array<uint8_t, kLengths> lengthBitCount;
    for (unsigned k = 0; k < kLengths; ++k) {
        const unsigned c = kDeflateLengthCodeOf[k];
        const unsigned symbol = kDeflateFirstLength + c;
        lengthBits[k] = code.codes[symbol] | ((k + kDeflateMinMatch - kDeflateLengthBase[c]) << code.lengths[symbol]);
        lengthBitCount[k] = static_cast<uint8_t>(code.lengths[symbol] + kDeflateLengthExtra[c]);
    }
    for (const uint32_t s : symbols) {
        if (s < kMatch) {
            bits.put(code.codes[s], code.lengths[s]);
            continue;
        }
        const unsigned k = (s >> kLengthShift) & kLengthMask;
        const uint32_t d = s & kDistanceMask;
        const unsigned dc = DistanceCode(d);
        const uint64_t distance = code.distanceCodes[dc] | (uint64_t{d - kDeflateDistanceBase[dc]} << code.distanceLengths[dc]);
        bits.put(lengthBits[k] | (distance << lengthBitCount[k]),
                 lengthBitCount[k] + code.distanceLengths[dc] + kDeflateDistanceExtra[dc]);
    }
    bits.put(code.codes[kDeflateEndOfBlock], code.lengths[kDeflateEndOfBlock]);
}

}  // namespace

const size_t LongMatchDeflater::kStateBytes = (kHashHeads + kWindow + kBlockSymbols) * sizeof(uint32_t);

LongMatchDeflater::LongMatchDeflater() : head_(kHashHeads, 0), link_(kWindow, 0), base_(kFirstPlace) {
    symbols_.reserve(kBlockSymbols);
}

void LongMatchDeflater::endBlockIfFull(const uint8_t* blockEnd) {
    if (symbols_.size() < kBlockSymbols) return;
    WriteBlock(*bits_, symbols_, blockStart_, static_cast<size_t>(blockEnd - blockStart_), false);
    symbols_.clear();
    blockStart_ = blockEnd;
}

void LongMatchDeflater::deflate(std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out) {
    DeflateBitWriter bits(out, bytes.size());
    bits_ = &bits;
    blockStart_ = bytes.data();
    symbols_.clear();
    for (size_t at = 0; at < bytes.size(); at += kSegmentBytes) {
        deflateSegment(bytes.data() + at, std::min(kSegmentBytes, bytes.size() - at));
    }
    if (!bytes.empty()) {
        WriteBlock(bits, symbols_, blockStart_, static_cast<size_t>(bytes.data() + bytes.size() - blockStart_), last);
    } else if (last) {
        WriteDeflateEmptyFinal(bits);
    }
    if (!last) WriteDeflateSyncEnd(bits);
    bits.align();
    symbols_.clear();
    bits_ = nullptr;
}

void LongMatchDeflater::deflateSegment(const uint8_t* p, size_t n) {
    if (uint64_t{base_} + n > UINT32_MAX) {
        std::fill(head_.begin(), head_.end(), 0);
        base_ = kFirstPlace;
    }
    const uint32_t base = base_;
    base_ += static_cast<uint32_t>(n);
    const auto insertHashed = [&](size_t i, uint32_t h) {
        const uint32_t place = base + static_cast<uint32_t>(i);
        link_[place & (kWindow - 1)] = head_[h];
        head_[h] = place;
    };
    const auto insert = [&](size_t i) {
        if (i + kWordBytes > n) return;
        insertHashed(i, Hash(p + i));
    };
    // The longest match at i longer than `longer` (and than the least kept):
    // its length and distance, or 0.
    const auto find = [&](size_t i, uint32_t h, unsigned longer, uint32_t& distance) -> unsigned {
        const unsigned most = static_cast<unsigned>(std::min<size_t>(kDeflateMaxMatch, n - i));
        unsigned best = std::max(longer, kLongMatchMin - 1);
        if (best >= most) return 0;
        unsigned chain = longer >= kLongMatchMin ? kChain / kChainWithMatchDivisor : kChain;
        const uint32_t place = base + static_cast<uint32_t>(i);
        const uint32_t lowest = std::max(base, place > kWindow ? place - kWindow : 0);
        distance = 0;
        for (uint32_t c = head_[h]; c >= lowest && chain > 0; --chain) {
            const uint8_t* q = p + (c - base);
            if (q[best] == p[i + best]) {
                const unsigned length = MatchLength(q, p + i, most);
                if (length > best) {
                    best = length;
                    distance = place - c;
                    if (length >= kNiceLength || length == most) break;
                }
            }
            const uint32_t next = link_[c & (kWindow - 1)];
            if (next >= c) break;
            c = next;
        }
        return distance != 0 ? best : 0;
    };
    // Lazy matching: a match found at one place waits while the next place
    // is searched, and gives way to a longer one there.
    bool pending = false;
    unsigned pendingLength = 0;
    uint32_t pendingDistance = 0;
    size_t i = 0;
    while (i < n) {
        unsigned length = 0;
        uint32_t distance = 0;
        if (i + kWordBytes <= n) {
            // The next place's head is fetched while this one's chain is
            // searched: most places find no match, and the head's load is
            // most of what they cost (6% of the time).
            const uint32_t h = Hash(p + i);
            if (i + 1 + kWordBytes <= n) __builtin_prefetch(&head_[Hash(p + i + 1)]);
            if (!pending || pendingLength < kLazyLength) length = find(i, h, pending ? pendingLength : 0, distance);
            insertHashed(i, h);
        }
        if (pending && pendingLength != 0 && length <= pendingLength) {
            symbols_.push_back(kMatch | ((pendingLength - kDeflateMinMatch) << kLengthShift) | pendingDistance);
            const size_t end = i - 1 + pendingLength;
            for (size_t k = i + 1; k < end; ++k) insert(k);
            i = end;
            pending = false;
            endBlockIfFull(p + i);
            continue;
        }
        if (pending) {
            symbols_.push_back(p[i - 1]);
            endBlockIfFull(p + i);
        }
        pending = true;
        pendingLength = length;
        pendingDistance = distance;
        ++i;
    }
    // The last place has no match: none fits in under a word.
    if (pending) symbols_.push_back(p[n - 1]);
}
