#include "tools/tgaconv/encode/run_length_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tools/tgaconv/encode/deflate_writer.h"

namespace {

constexpr unsigned kMinRun = kDeflateMinMatch;
constexpr unsigned kMaxRun = kDeflateMaxMatch;
// Symbols of one block: as many as zlib's largest memory level holds
// before it ends a block, which is where its run-length sizes come from.
constexpr size_t kBlockSymbols = 32767;

constexpr unsigned kLiterals = kDeflateLiterals;
constexpr size_t kWordBytes = 8;
constexpr unsigned kBitsPerByte = kDeflateBitsPerByte;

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
    explicit BlockWriter(DeflateBitWriter& bits) : bits_(bits) {}

    void write(std::span<const uint16_t> symbols, const uint8_t* input, size_t inputBytes, bool final) {
        // Each symbol counted as it is, then the runs folded into their
        // length codes; every run is at distance 1, the first distance code.
        std::array<uint32_t, kSymbols> counts{};
        for (const uint16_t s : symbols) ++counts[s];
        std::array<uint32_t, kDeflateLiteralLengthCodes> freq{};
        std::copy_n(counts.begin(), kLiterals, freq.begin());
        std::array<uint32_t, kDeflateDistanceSymbols> distanceFreq{};
        uint64_t extraBits = 0;
        for (unsigned len = kMinRun; len <= kMaxRun; ++len) {
            const uint32_t n = counts[kRunSymbol + len - kMinRun];
            const unsigned c = kDeflateLengthCodeOf[len - kMinRun];
            freq[kDeflateFirstLength + c] += n;
            extraBits += uint64_t{n} * kDeflateLengthExtra[c];
            distanceFreq[0] += n;
        }
        freq[kDeflateEndOfBlock] = 1;
        const DeflateBlockCodes code(freq, distanceFreq, extraBits);
        if (!code.begin(bits_, input, inputBytes, final)) return;
        // Each symbol's bits in one put: a literal's code, or a run's
        // length code, its extra bits and the distance code.
        std::array<uint32_t, kSymbols> packed;
        std::array<uint8_t, kSymbols> packedBits;
        for (unsigned s = 0; s < kLiterals; ++s) {
            packed[s] = code.codes[s];
            packedBits[s] = code.lengths[s];
        }
        for (unsigned len = kMinRun; len <= kMaxRun; ++len) {
            const unsigned c = kDeflateLengthCodeOf[len - kMinRun];
            const unsigned symbol = kDeflateFirstLength + c;
            const unsigned extra = kDeflateLengthExtra[c];
            const unsigned lengthBits = code.lengths[symbol];
            packed[kRunSymbol + len - kMinRun] = code.codes[symbol] | ((len - kDeflateLengthBase[c]) << lengthBits) |
                                                 (uint32_t{code.distanceCodes[0]} << (lengthBits + extra));
            packedBits[kRunSymbol + len - kMinRun] = static_cast<uint8_t>(lengthBits + extra + code.distanceLengths[0]);
        }
        for (const uint16_t s : symbols) bits_.put(packed[s], packedBits[s]);
        bits_.put(code.codes[kDeflateEndOfBlock], code.lengths[kDeflateEndOfBlock]);
    }

private:
    DeflateBitWriter& bits_;
};

}  // namespace

void RunLengthDeflate(std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out) {
    DeflateBitWriter bits(out, bytes.size());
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
        WriteDeflateEmptyFinal(bits);
    }
    if (!last) WriteDeflateSyncEnd(bits);
    bits.align();
}
