#include "tools/tgaconv/encode/run_length_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tools/tgaconv/encode/deflate_format.h"

namespace {

constexpr unsigned kMinRun = 3;
constexpr unsigned kMaxRun = 258;
// Symbols of one block: as many as zlib's largest memory level holds
// before it ends a block, which is where its run-length sizes come from.
constexpr size_t kBlockSymbols = 32767;

constexpr unsigned kLiterals = 256;
constexpr unsigned kLiteralLengthCodes = kDeflateFirstLength + kDeflateLengthSymbols;  // 286
constexpr unsigned kMaxCodeLengthBits = 7;
// Two distance codes of one bit each, of which only the first (distance 1)
// is used: a complete code, as every inflater takes.
constexpr unsigned kDistanceCodes = 2;


constexpr unsigned kCountBits = 5, kCodeLengthCountBits = 4, kCodeLengthBits = 3;
constexpr unsigned kLeastCodeLengthCodes = 4;
constexpr unsigned kFixedEndOfBlockBits = 7;  // the end code of a fixed block is seven zeros
constexpr size_t kStoredMaxBytes = 65535;
constexpr unsigned kStoredLengthBits = 32;  // LEN and NLEN
constexpr unsigned kBitsPerByte = 8;
constexpr size_t kWordBytes = 8;
// Words are written and read as bytes in memory order, lowest first.
static_assert(std::endian::native == std::endian::little);

// The length code (0 to 28) of each run length from kMinRun.
constexpr std::array<uint8_t, kMaxRun - kMinRun + 1> kLengthCodeOf = [] {
    std::array<uint8_t, kMaxRun - kMinRun + 1> codes{};
    for (unsigned c = 0; c < kDeflateLengthSymbols; ++c) {
        const unsigned end = c + 1 < kDeflateLengthSymbols ? kDeflateLengthBase[c + 1] : kMaxRun + 1;
        for (unsigned len = kDeflateLengthBase[c]; len < end; ++len) codes[len - kMinRun] = static_cast<uint8_t>(c);
    }
    // 258 has a code of its own, not 227's with all its extra bits.
    codes[kMaxRun - kMinRun] = kDeflateLengthSymbols - 1;
    return codes;
}();

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out), at_(out.size()) {}
    ~BitWriter() { out_.resize(at_); }
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;

    // Room for `bytes` more, so that put() need not look.
    void reserve(size_t bytes) {
        if (out_.size() < at_ + bytes + kWordBytes) out_.resize(std::max(out_.size() * 2, at_ + bytes + kWordBytes));
    }
    // `count` bits of `bits`, least significant first; count at most 32,
    // within what reserve() made room for. The word goes out whole each
    // time and the position moves on by the whole bytes in it, so that no
    // branch waits on how full it is.
    void put(uint32_t bits, unsigned count) {
        acc_ |= uint64_t{bits} << used_;
        used_ += count;
        memcpy(out_.data() + at_, &acc_, kWordBytes);
        // Under 8 bits were left and at most 32 came: the shift is under 40.
        const unsigned whole = used_ / kBitsPerByte * kBitsPerByte;
        at_ += whole / kBitsPerByte;
        acc_ >>= whole;
        used_ -= whole;
    }
    // To the next byte, every bit written out.
    void align() {
        reserve(kWordBytes);
        while (used_ > 0) {
            out_[at_++] = static_cast<uint8_t>(acc_);
            acc_ >>= kBitsPerByte;
            used_ = used_ > kBitsPerByte ? used_ - kBitsPerByte : 0;
        }
        acc_ = 0;
    }
    void bytes(const uint8_t* p, size_t n) {  // aligned only
        reserve(n);
        memcpy(out_.data() + at_, p, n);
        at_ += n;
    }

private:
    std::vector<uint8_t>& out_;
    size_t at_;
    uint64_t acc_ = 0;
    unsigned used_ = 0;
};

// Code lengths of at most `limit` bits for the symbols of `freq` (zero for
// those that do not occur) making a complete prefix code: Huffman's, with
// the lengths beyond the limit folded back in as JPEG's encoders do. A
// symbol that occurs alone gets a partner of one bit.
void CodeLengths(const uint32_t* freq, unsigned n, unsigned limit, uint8_t* lengths) {
    std::fill_n(lengths, n, uint8_t{0});
    std::array<uint16_t, kLiteralLengthCodes> order;
    unsigned used = 0;
    for (unsigned s = 0; s < n; ++s) {
        if (freq[s] != 0) order[used++] = static_cast<uint16_t>(s);
    }
    if (used <= 1) {
        const unsigned s = used == 1 ? order[0] : 0;
        lengths[s] = 1;
        lengths[s == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(order.begin(), order.begin() + used,
              [freq](uint16_t a, uint16_t b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
    // Huffman's tree by two queues: the leaves in order, and the joined
    // nodes, which come out in order too. parent[] of the leaves is at
    // 0..used-1, of the joined nodes after them.
    std::array<uint64_t, 2 * kLiteralLengthCodes> weight;
    std::array<uint16_t, 2 * kLiteralLengthCodes> parent;
    for (unsigned i = 0; i < used; ++i) weight[i] = freq[order[i]];
    unsigned leaf = 0, joinedFirst = used, joinedEnd = used;
    const auto take = [&]() -> unsigned {
        if (leaf < used && (joinedFirst == joinedEnd || weight[leaf] <= weight[joinedFirst])) return leaf++;
        return joinedFirst++;
    };
    for (unsigned k = 0; k + 1 < used; ++k) {
        const unsigned a = take();
        const unsigned b = take();
        weight[joinedEnd] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<uint16_t>(joinedEnd);
        ++joinedEnd;
    }
    // Depths from the root (the last node joined) down.
    std::array<uint16_t, 2 * kLiteralLengthCodes> depth;
    depth[joinedEnd - 1] = 0;
    for (unsigned i = joinedEnd - 1; i-- > 0;) depth[i] = static_cast<uint16_t>(depth[parent[i]] + 1);
    std::array<unsigned, 2 * kLiteralLengthCodes> perLength{};
    unsigned deepest = 0;
    for (unsigned i = 0; i < used; ++i) {
        ++perLength[depth[i]];
        deepest = std::max<unsigned>(deepest, depth[i]);
    }
    // Too long: take two leaves of the deepest length, give one a place a
    // level up and make the other the partner of a shorter leaf moved down.
    for (unsigned len = deepest; len > limit; --len) {
        while (perLength[len] > 0) {
            unsigned shorter = len - 2;
            while (perLength[shorter] == 0) --shorter;
            perLength[len] -= 2;
            perLength[len - 1] += 1;
            perLength[shorter + 1] += 2;
            perLength[shorter] -= 1;
        }
    }
    // The most frequent symbols get the shortest codes.
    unsigned at = used;
    for (unsigned len = 1; len <= limit; ++len) {
        for (unsigned k = 0; k < perLength[len]; ++k) lengths[order[--at]] = static_cast<uint8_t>(len);
    }
}

// Canonical codes from lengths, bit-reversed to be written least significant first.
void Codes(const uint8_t* lengths, unsigned n, uint16_t* codes) {
    std::array<uint16_t, kDeflateMaxCodeBits + 2> next{};
    std::array<uint16_t, kDeflateMaxCodeBits + 1> perLength{};
    for (unsigned s = 0; s < n; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    for (unsigned len = 1; len <= kDeflateMaxCodeBits; ++len) next[len + 1] = static_cast<uint16_t>((next[len] + perLength[len]) << 1);
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        uint32_t code = next[len]++, reversed = 0;
        for (unsigned i = 0; i < len; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

// The code lengths of a dynamic block's two codes, as the code-length
// alphabet sends them: symbol, and the value of its extra bits.
struct LengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

size_t RunLengthsOfLengths(const uint8_t* lengths, unsigned n, LengthSymbol* out) {
    size_t k = 0;
    for (unsigned i = 0; i < n;) {
        const uint8_t v = lengths[i];
        unsigned run = 1;
        while (i + run < n && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run >= kDeflateRepeatZeroLongMin) {
                const unsigned r = std::min(run, kDeflateRepeatZeroLongMax);
                out[k++] = {kDeflateRepeatZeroLong, static_cast<uint8_t>(r - kDeflateRepeatZeroLongMin)};
                run -= r;
            }
            if (run >= kDeflateRepeatZeroMin) {
                const unsigned r = std::min(run, kDeflateRepeatZeroMax);
                out[k++] = {kDeflateRepeatZero, static_cast<uint8_t>(r - kDeflateRepeatZeroMin)};
                run -= r;
            }
        } else {
            out[k++] = {v, 0};
            --run;
            while (run >= kDeflateRepeatPreviousMin) {
                const unsigned r = std::min(run, kDeflateRepeatPreviousMax);
                out[k++] = {kDeflateRepeatPrevious, static_cast<uint8_t>(r - kDeflateRepeatPreviousMin)};
                run -= r;
            }
        }
        for (; run > 0; --run) out[k++] = {v, 0};
    }
    return k;
}

unsigned ExtraBitsOf(unsigned lengthSymbol) {
    switch (lengthSymbol) {
        case kDeflateRepeatPrevious: return kDeflateRepeatPreviousBits;
        case kDeflateRepeatZero: return kDeflateRepeatZeroBits;
        case kDeflateRepeatZeroLong: return kDeflateRepeatZeroLongBits;
        default: return 0;
    }
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The top bit of each byte of `v` that is zero, in the order of memory
// (the machine is little-endian: the first byte is the lowest).
inline uint64_t ZeroBytes(uint64_t v) {
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// One block's symbols: a literal (below 256) or a run, as 256 + its length - kMinRun.
constexpr unsigned kRunSymbol = kLiterals;
constexpr unsigned kSymbols = kRunSymbol + kMaxRun - kMinRun + 1;

class BlockWriter {
public:
    explicit BlockWriter(BitWriter& bits) : bits_(bits) {}

    void write(std::span<const uint16_t> symbols, const uint8_t* input, size_t inputBytes, bool final) {
        // Each symbol counted as it is, then the runs folded into their length codes.
        std::array<uint32_t, kSymbols> counts{};
        for (const uint16_t s : symbols) ++counts[s];
        std::array<uint32_t, kLiteralLengthCodes> freq{};
        std::copy_n(counts.begin(), kLiterals, freq.begin());
        uint64_t extraBits = 0;
        uint64_t runs = 0;
        for (unsigned len = kMinRun; len <= kMaxRun; ++len) {
            const uint32_t n = counts[kRunSymbol + len - kMinRun];
            const unsigned c = kLengthCodeOf[len - kMinRun];
            freq[kDeflateFirstLength + c] += n;
            extraBits += uint64_t{n} * kDeflateLengthExtra[c];
            runs += n;
        }
        freq[kDeflateEndOfBlock] = 1;
        std::array<uint8_t, kLiteralLengthCodes> lengths{};
        CodeLengths(freq.data(), kLiteralLengthCodes, kDeflateMaxCodeBits, lengths.data());
        unsigned nLiterals = kLiteralLengthCodes;
        while (nLiterals > kDeflateFirstLength && lengths[nLiterals - 1] == 0) --nLiterals;
        constexpr std::array<uint8_t, kDistanceCodes> distanceLengths = {1, 1};
        // Both codes' lengths, sent as one sequence.
        std::array<uint8_t, kLiteralLengthCodes + kDistanceCodes> both{};
        std::copy_n(lengths.begin(), nLiterals, both.begin());
        std::copy(distanceLengths.begin(), distanceLengths.end(), both.begin() + nLiterals);
        const unsigned total = nLiterals + kDistanceCodes;

        std::array<LengthSymbol, kLiteralLengthCodes + kDistanceCodes> sent;
        const size_t nSent = RunLengthsOfLengths(both.data(), total, sent.data());
        std::array<uint32_t, kDeflateCodeLengthCodes> lengthFreq{};
        for (size_t i = 0; i < nSent; ++i) ++lengthFreq[sent[i].symbol];
        std::array<uint8_t, kDeflateCodeLengthCodes> lengthLengths{};
        CodeLengths(lengthFreq.data(), kDeflateCodeLengthCodes, kMaxCodeLengthBits, lengthLengths.data());
        unsigned nLengthCodes = kDeflateCodeLengthCodes;
        while (nLengthCodes > kLeastCodeLengthCodes && lengthLengths[kDeflateCodeLengthOrder[nLengthCodes - 1]] == 0) {
            --nLengthCodes;
        }

        uint64_t dynamicBits = kDeflateBlockHeaderBits + 2 * kCountBits + kCodeLengthCountBits + 3ull * nLengthCodes;
        for (size_t i = 0; i < nSent; ++i) dynamicBits += lengthLengths[sent[i].symbol] + ExtraBitsOf(sent[i].symbol);
        for (unsigned s = 0; s < kLiteralLengthCodes; ++s) dynamicBits += uint64_t{freq[s]} * lengths[s];
        dynamicBits += extraBits + runs * distanceLengths[0];
        const uint64_t storedBits = (inputBytes / kStoredMaxBytes + 1) * (kDeflateBlockHeaderBits + kBitsPerByte - 1 + kStoredLengthBits) +
                                    uint64_t{inputBytes} * kBitsPerByte;
        if (storedBits < dynamicBits) {
            writeStored(input, inputBytes, final);
            return;
        }

        bits_.reserve(dynamicBits / kBitsPerByte + 1);
        bits_.put((final ? 1u : 0u) | (kDeflateDynamic << 1), kDeflateBlockHeaderBits);
        bits_.put(nLiterals - kDeflateFirstLength, kCountBits);
        bits_.put(kDistanceCodes - 1, kCountBits);
        bits_.put(nLengthCodes - kLeastCodeLengthCodes, kCodeLengthCountBits);
        for (unsigned i = 0; i < nLengthCodes; ++i) bits_.put(lengthLengths[kDeflateCodeLengthOrder[i]], kCodeLengthBits);
        std::array<uint16_t, kDeflateCodeLengthCodes> lengthCodes{};
        Codes(lengthLengths.data(), kDeflateCodeLengthCodes, lengthCodes.data());
        for (size_t i = 0; i < nSent; ++i) {
            const unsigned s = sent[i].symbol;
            bits_.put(lengthCodes[s], lengthLengths[s]);
            if (const unsigned extra = ExtraBitsOf(s); extra != 0) bits_.put(sent[i].extra, extra);
        }
        std::array<uint16_t, kLiteralLengthCodes> codes{};
        Codes(lengths.data(), nLiterals, codes.data());
        std::array<uint16_t, kDistanceCodes> distanceCodes{};
        Codes(distanceLengths.data(), kDistanceCodes, distanceCodes.data());
        // Each symbol's bits in one put: a literal's code, or a run's
        // length code, its extra bits and the distance code.
        std::array<uint32_t, kSymbols> packed;
        std::array<uint8_t, kSymbols> packedBits;
        for (unsigned s = 0; s < kLiterals; ++s) {
            packed[s] = codes[s];
            packedBits[s] = lengths[s];
        }
        for (unsigned len = kMinRun; len <= kMaxRun; ++len) {
            const unsigned c = kLengthCodeOf[len - kMinRun];
            const unsigned symbol = kDeflateFirstLength + c;
            const unsigned extra = kDeflateLengthExtra[c];
            packed[kRunSymbol + len - kMinRun] = codes[symbol] | ((len - kDeflateLengthBase[c]) << lengths[symbol]) |
                                                 (uint32_t{distanceCodes[0]} << (lengths[symbol] + extra));
            packedBits[kRunSymbol + len - kMinRun] = static_cast<uint8_t>(lengths[symbol] + extra + distanceLengths[0]);
        }
        for (const uint16_t s : symbols) bits_.put(packed[s], packedBits[s]);
        bits_.put(codes[kDeflateEndOfBlock], lengths[kDeflateEndOfBlock]);
    }

    void writeStored(const uint8_t* input, size_t n, bool final) {
        constexpr size_t kStoredHeaderBytes = 5;  // the header bits and LEN, NLEN on a byte
        bits_.reserve(n + (n / kStoredMaxBytes + 1) * kStoredHeaderBytes);
        do {
            const size_t piece = std::min(n, kStoredMaxBytes);
            n -= piece;
            bits_.put(((final && n == 0) ? 1u : 0u) | (kDeflateStored << 1), kDeflateBlockHeaderBits);
            bits_.align();
            const uint8_t lengths[4] = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> kBitsPerByte),
                                        static_cast<uint8_t>(~piece), static_cast<uint8_t>(~piece >> kBitsPerByte)};
            bits_.bytes(lengths, sizeof lengths);
            bits_.bytes(input, piece);
            input += piece;
        } while (n > 0);
    }

    void writeEmptyFinal() {
        bits_.put(1u | (kDeflateFixed << 1), kDeflateBlockHeaderBits);
        bits_.put(0, kFixedEndOfBlockBits);
    }

private:
    BitWriter& bits_;
};

}  // namespace

void RunLengthDeflate(std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out) {
    BitWriter bits(out);
    BlockWriter blocks(bits);
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    std::vector<uint16_t> symbols(kBlockSymbols);
    size_t count = 0;
    size_t blockStart = 0;
    size_t i = 0;
    while (i < n) {
        if (count == kBlockSymbols) {
            blocks.write({symbols.data(), count}, p + blockStart, i - blockStart, false);
            count = 0;
            blockStart = i;
        }
        // Literals a word at a time, up to the first place a run starts:
        // where a byte and the two after it are the byte before.
        if (i > 0 && i + kWordBytes + 2 <= n) {
            const uint64_t before = Load64(p + i - 1);
            const uint64_t starts = ZeroBytes(before ^ Load64(p + i)) & ZeroBytes(before ^ Load64(p + i + 1)) &
                                    ZeroBytes(before ^ Load64(p + i + 2));
            const size_t literals = starts == 0 ? kWordBytes : static_cast<size_t>(std::countr_zero(starts)) / kBitsPerByte;
            if (literals > 0) {
                const size_t take = std::min(literals, kBlockSymbols - count);
                for (size_t k = 0; k < take; ++k) symbols[count + k] = p[i + k];
                count += take;
                i += take;
                continue;
            }
        }
        // A run repeats the byte before it, at least kMinRun times.
        if (i > 0 && i + kMinRun <= n && p[i] == p[i - 1] && p[i + 1] == p[i - 1] && p[i + 2] == p[i - 1]) {
            const size_t most = std::min<size_t>(kMaxRun, n - i);
            size_t run = kMinRun;
            while (run < most && p[i + run] == p[i - 1]) ++run;
            symbols[count++] = static_cast<uint16_t>(kRunSymbol + run - kMinRun);
            i += run;
            continue;
        }
        symbols[count++] = p[i];
        ++i;
    }
    if (n > 0) {
        blocks.write({symbols.data(), count}, p + blockStart, n - blockStart, last);
    } else if (last) {
        bits.reserve(kBitsPerByte);
        blocks.writeEmptyFinal();
    }
    if (!last) {
        bits.reserve(kBitsPerByte);
        // An empty stored block, as a sync flush ends: the stream goes on on a byte.
        bits.put(kDeflateStored << 1, kDeflateBlockHeaderBits);
        bits.align();
        bits.bytes(kDeflateEmptyStoredLengths, sizeof kDeflateEmptyStoredLengths);
    }
    bits.align();
}
