#include "tools/tgaconv/encode/deflate_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tools/tgaconv/encode/deflate_format.h"

namespace {

constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kWordBytes = 8;
// Codes up to this long are found in one look-up; longer ones go on in a
// table of their own for their first kRootBits.
constexpr unsigned kRootBits = 10;
constexpr uint32_t kRootMask = (1u << kRootBits) - 1;
constexpr unsigned kSubBits = kDeflateMaxCodeBits - kRootBits;
constexpr uint32_t kSubMask = (1u << kSubBits) - 1;
// A table entry: the symbol (or where the longer codes' table starts), the
// code's length in bits (0: no code), and whether it leads on.
constexpr uint32_t kValueMask = 0xffff;
constexpr unsigned kLengthShift = 16;
constexpr uint32_t kLengthMask = 0xff;
constexpr uint32_t kLeadsOn = 1u << 24;
// And for a length or distance code, the extra bits that follow it.
constexpr unsigned kExtraShift = 25;
constexpr uint32_t kExtraMask = 0xf;

constexpr unsigned kLiteralLengthCodes = 288;
constexpr unsigned kDistanceCodes = 32;
constexpr uint64_t kWindowBytes = 32768;

// The extra bits after each literal/length and each distance symbol, for
// the tables that skip a symbol and its extra bits at once.
constexpr std::array<uint8_t, kLiteralLengthCodes> kLiteralLengthExtraOf = [] {
    std::array<uint8_t, kLiteralLengthCodes> extra{};
    for (unsigned l = 0; l < kDeflateLengthSymbols; ++l) extra[kDeflateFirstLength + l] = kDeflateLengthExtra[l];
    return extra;
}();
constexpr std::array<uint8_t, kDistanceCodes> kDistanceExtraOf = [] {
    std::array<uint8_t, kDistanceCodes> extra{};
    for (unsigned d = 0; d < kDeflateDistanceSymbols; ++d) extra[d] = kDeflateDistanceExtra[d];
    return extra;
}();

// The stream's bits, least significant first, read at a bit position; past
// the end they read as zeros, and the position tells that they were taken.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> bytes) : bytes_(bytes), size_(uint64_t{bytes.size()} * kBitsPerByte) {}

    // At least 56 bits from the position.
    uint64_t peek() const {
        const size_t at = static_cast<size_t>(pos_ / kBitsPerByte);
        uint64_t word = 0;
        if (at + kWordBytes <= bytes_.size()) {
            memcpy(&word, bytes_.data() + at, kWordBytes);
        } else {
            for (size_t i = 0; at + i < bytes_.size() && i < kWordBytes; ++i) {
                word |= uint64_t{bytes_[at + i]} << (kBitsPerByte * i);
            }
        }
        return word >> (pos_ % kBitsPerByte);
    }
    uint32_t take(unsigned n) {
        const uint32_t v = n == 0 ? 0 : static_cast<uint32_t>(peek() & ((uint64_t{1} << n) - 1));
        pos_ += n;
        return v;
    }
    void skip(uint64_t n) { pos_ += n; }
    void toByte() { pos_ = (pos_ + kBitsPerByte - 1) / kBitsPerByte * kBitsPerByte; }
    uint64_t pos() const { return pos_; }
    bool overrun() const { return pos_ > size_; }
    uint64_t size() const { return size_; }

private:
    std::span<const uint8_t> bytes_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

uint32_t Reversed(uint32_t code, unsigned bits) {
    uint32_t r = 0;
    for (unsigned i = 0; i < bits; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// A canonical code's decoding table from its lengths; false when the
// lengths ask for more codes than there are (an incomplete code is kept:
// its missing codes read as invalid).
bool BuildTable(const uint8_t* lengths, unsigned count, std::vector<uint32_t>& table, const uint8_t* extraOf = nullptr) {
    std::array<unsigned, kDeflateMaxCodeBits + 1> perLength{};
    for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kDeflateMaxCodeBits; ++len) {
        left = left * 2 - static_cast<int>(perLength[len]);
        if (left < 0) return false;
    }
    std::array<uint32_t, kDeflateMaxCodeBits + 2> next{};
    for (unsigned len = 1; len <= kDeflateMaxCodeBits; ++len) next[len + 1] = (next[len] + perLength[len]) << 1;
    table.assign(kRootMask + 1, 0);
    for (unsigned s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const uint32_t code = Reversed(next[len]++, len);
        const uint32_t extra = extraOf != nullptr ? extraOf[s] : 0;
        const uint32_t entry = s | (uint32_t{len} << kLengthShift) | (extra << kExtraShift);
        if (len <= kRootBits) {
            for (uint32_t i = code; i <= kRootMask; i += 1u << len) table[i] = entry;
            continue;
        }
        const uint32_t root = code & kRootMask;
        if ((table[root] & kLeadsOn) == 0) {
            table[root] = kLeadsOn | static_cast<uint32_t>(table.size());
            table.resize(table.size() + kSubMask + 1, 0);
        }
        const uint32_t sub = table[root] & kValueMask;
        for (uint32_t i = code >> kRootBits; i <= kSubMask; i += 1u << (len - kRootBits)) table[sub + i] = entry;
    }
    return true;
}

// The next symbol by `table`; -1 for a code the table does not have.
int Decode(Bits& bits, const std::vector<uint32_t>& table) {
    const uint64_t word = bits.peek();
    uint32_t e = table[word & kRootMask];
    if ((e & kLeadsOn) != 0) e = table[(e & kValueMask) + ((word >> kRootBits) & kSubMask)];
    const unsigned len = (e >> kLengthShift) & kLengthMask;
    if (len == 0) return -1;
    bits.skip(len);
    return static_cast<int>(e & kValueMask);
}

// A dynamic block's two codes, from its header.
bool ReadDynamicTables(Bits& bits, std::vector<uint32_t>& literals, std::vector<uint32_t>& distances,
                       std::vector<uint32_t>& scratch) {
    constexpr unsigned kLiteralCountBits = 5, kDistanceCountBits = 5, kCodeLengthCountBits = 4;
    constexpr unsigned kCodeLengthBits = 3, kLeastCodeLengths = 4, kLeastDistances = 1;
    const unsigned nLiterals = bits.take(kLiteralCountBits) + kDeflateFirstLength;
    const unsigned nDistances = bits.take(kDistanceCountBits) + kLeastDistances;
    const unsigned nCodeLengths = bits.take(kCodeLengthCountBits) + kLeastCodeLengths;
    if (nLiterals > kDeflateFirstLength + kDeflateLengthSymbols || nDistances > kDeflateDistanceSymbols) return false;
    std::array<uint8_t, kDeflateCodeLengthCodes> codeLengths{};
    for (unsigned i = 0; i < nCodeLengths; ++i) codeLengths[kDeflateCodeLengthOrder[i]] = static_cast<uint8_t>(bits.take(kCodeLengthBits));
    if (!BuildTable(codeLengths.data(), kDeflateCodeLengthCodes, scratch)) return false;
    std::array<uint8_t, kLiteralLengthCodes + kDistanceCodes> lengths{};
    const unsigned total = nLiterals + nDistances;
    for (unsigned i = 0; i < total;) {
        const int symbol = Decode(bits, scratch);
        if (symbol < 0 || bits.overrun()) return false;
        if (symbol < static_cast<int>(kDeflateRepeatPrevious)) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat = 0;
        if (symbol == static_cast<int>(kDeflateRepeatPrevious)) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = kDeflateRepeatPreviousMin + bits.take(kDeflateRepeatPreviousBits);
        } else if (symbol == static_cast<int>(kDeflateRepeatZero)) {
            repeat = kDeflateRepeatZeroMin + bits.take(kDeflateRepeatZeroBits);
        } else {
            static_assert(kDeflateRepeatZeroLong == kDeflateRepeatZero + 1, "the last code-length symbol");
            repeat = kDeflateRepeatZeroLongMin + bits.take(kDeflateRepeatZeroLongBits);
        }
        if (i + repeat > total) return false;
        std::fill_n(lengths.begin() + i, repeat, value);
        i += repeat;
    }
    // A block with no end code could not end.
    if (lengths[kDeflateEndOfBlock] == 0) return false;
    return BuildTable(lengths.data(), nLiterals, literals, kLiteralLengthExtraOf.data()) &&
           BuildTable(lengths.data() + nLiterals, nDistances, distances, kDistanceExtraOf.data());
}

void FixedTables(std::vector<uint32_t>& literals, std::vector<uint32_t>& distances) {
    std::array<uint8_t, kLiteralLengthCodes> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    BuildTable(lengths.data(), kLiteralLengthCodes, literals, kLiteralLengthExtraOf.data());
    std::array<uint8_t, kDistanceCodes> five{};
    five.fill(5);
    BuildTable(five.data(), kDistanceCodes, distances, kDistanceExtraOf.data());
}

// A table's entry for the code at the bit position.
inline uint32_t Entry(uint64_t word, const std::vector<uint32_t>& table) {
    const uint32_t e = table[word & kRootMask];
    return (e & kLeadsOn) == 0 ? e : table[(e & kValueMask) + ((word >> kRootBits) & kSubMask)];
}

// The codes of a Huffman block once a window of bytes is made, when any
// distance a code can give reaches within the stream: each symbol skipped
// with its extra bits by one look-up, the length and distance not worked out.
bool SkipCodesPastTheWindow(Bits& bits, const std::vector<uint32_t>& literals, const std::vector<uint32_t>& distances) {
    for (;;) {
        uint32_t e = Entry(bits.peek(), literals);
        unsigned len = (e >> kLengthShift) & kLengthMask;
        const uint32_t symbol = e & kValueMask;
        if (len == 0 || bits.overrun()) return false;
        bits.skip(len + ((e >> kExtraShift) & kExtraMask));
        if (symbol < kDeflateEndOfBlock) continue;
        if (symbol == kDeflateEndOfBlock) return !bits.overrun();
        if (symbol - kDeflateFirstLength >= kDeflateLengthSymbols) return false;
        e = Entry(bits.peek(), distances);
        len = (e >> kLengthShift) & kLengthMask;
        if (len == 0 || (e & kValueMask) >= kDeflateDistanceSymbols) return false;
        bits.skip(len + ((e >> kExtraShift) & kExtraMask));
    }
}

// The codes of one Huffman block up to its end code; `made` counts the
// bytes they stand for, so that no distance reaches before the stream.
bool SkipCodes(Bits& bits, const std::vector<uint32_t>& literals, const std::vector<uint32_t>& distances, uint64_t& made) {
    for (;;) {
        if (made >= kWindowBytes) return SkipCodesPastTheWindow(bits, literals, distances);
        const int symbol = Decode(bits, literals);
        if (symbol < static_cast<int>(kDeflateEndOfBlock)) {
            if (symbol < 0 || bits.overrun()) return false;
            ++made;
            continue;
        }
        if (symbol == static_cast<int>(kDeflateEndOfBlock)) return !bits.overrun();
        const unsigned l = static_cast<unsigned>(symbol) - kDeflateFirstLength;
        if (l >= kDeflateLengthSymbols) return false;
        const uint64_t length = kDeflateLengthBase[l] + bits.take(kDeflateLengthExtra[l]);
        const int d = Decode(bits, distances);
        if (d < 0 || d >= static_cast<int>(kDeflateDistanceSymbols)) return false;
        const uint64_t distance = kDeflateDistanceBase[d] + bits.take(kDeflateDistanceExtra[d]);
        if (distance > std::min(made, kWindowBytes) || bits.overrun()) return false;
        made += length;
    }
}

}  // namespace

bool FindFinalBlock(std::span<const uint8_t> raw, FinalBlock* found) {
    constexpr unsigned kStoredLengthBits = 16;
    constexpr uint32_t kStoredLengthMask = 0xffff;
    Bits bits(raw);
    std::vector<uint32_t> literals, distances, scratch;
    uint64_t made = 0;
    for (;;) {
        const uint64_t start = bits.pos();
        const bool last = bits.take(1) != 0;
        const unsigned type = bits.take(kDeflateBlockTypeBits);
        if (type == kDeflateStored) {
            bits.toByte();
            const uint32_t length = bits.take(kStoredLengthBits);
            const uint32_t inverse = bits.take(kStoredLengthBits);
            if ((length ^ inverse) != kStoredLengthMask) return false;
            bits.skip(uint64_t{length} * kBitsPerByte);
            made += length;
            if (bits.overrun()) return false;
        } else if (type == kDeflateFixed || type == kDeflateDynamic) {
            if (type == kDeflateFixed) {
                FixedTables(literals, distances);
            } else if (!ReadDynamicTables(bits, literals, distances, scratch)) {
                return false;
            }
            if (!SkipCodes(bits, literals, distances, made)) return false;
        } else {
            return false;
        }
        if (!last) continue;
        // The stream ends in its last byte, with nothing after it.
        if ((bits.pos() + kBitsPerByte - 1) / kBitsPerByte != raw.size()) return false;
        found->startBit = start;
        found->endBit = bits.pos();
        return true;
    }
}
