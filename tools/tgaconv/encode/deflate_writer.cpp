/*
 * Turns symbol counts into the two prefix codes of a dynamic block, works out that block's size in
 * bits, and writes its header, or stores the input raw where that comes out smaller. The
 * DeflateBlockCodes constructor does the reckoning: code lengths, canonical codes, the folded
 * header and the total size. begin() then compares and writes, and after true the caller goes on
 * with its symbols and the end code. The bit writer holds under eight bits between calls, so
 * align() must come before whole bytes and before the writer is destroyed.
 */
#include "tools/tgaconv/encode/deflate_writer.h"

namespace {

// The header sends these lengths in three bits each, so none may pass 7.
constexpr unsigned kMaxCodeLengthBits = 7;
constexpr unsigned kCountBits = 5, kCodeLengthCountBits = 4, kCodeLengthBits = 3;
constexpr unsigned kLeastCodeLengthCodes = 4;
constexpr unsigned kFixedEndOfBlockBits = 7;  // the end code of a fixed block is seven zeros
constexpr unsigned kStoredLengthBits = 32;    // LEN and NLEN
constexpr size_t kStoredHeaderBytes = 5;      // the header bits and LEN, NLEN on a byte

// Shared by the size sum in the constructor and the writing in begin(), so that the size compared
// with a stored block is the size that goes out.
unsigned ExtraBitsOf(unsigned lengthSymbol) {
    switch (lengthSymbol) {
        case kDeflateRepeatPrevious: return kDeflateRepeatPreviousBits;
        case kDeflateRepeatZero: return kDeflateRepeatZeroBits;
        case kDeflateRepeatZeroLong: return kDeflateRepeatZeroLongBits;
        default: return 0;
    }
}

// Code lengths of at most `limit` bits for the `n` symbols of `freq` (zero
// for those that do not occur, n at most kDeflateLiteralLengthCodes)
// making a complete prefix code: Huffman's, with the lengths beyond the
// limit folded back in as JPEG's encoders do. A symbol that occurs alone
// gets a partner of one bit.
void CodeLengths(const uint32_t* freq, unsigned n, unsigned limit, uint8_t* lengths) {
    std::fill_n(lengths, n, uint8_t{0});
    std::array<uint16_t, kDeflateLiteralLengthCodes> order;
    unsigned used = 0;
    for (unsigned s = 0; s < n; ++s) {
        if (freq[s] != 0) order[used++] = static_cast<uint16_t>(s);
    }
    // With symbol 256 alone, 256 and 0 get a bit each; with symbol 0 alone, or none, 0 and 1 do.
    // The tree below needs at least two leaves.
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
    std::array<uint64_t, 2 * kDeflateLiteralLengthCodes> weight;
    std::array<uint16_t, 2 * kDeflateLiteralLengthCodes> parent;
    for (unsigned i = 0; i < used; ++i) weight[i] = freq[order[i]];
    unsigned leaf = 0, joinedFirst = used, joinedEnd = used;
    const auto take = [&]() -> unsigned {
        // A tie goes to the leaf. Counts 1, 1, 2, 4 join as 1+1=2, 2+2=4 and 4+4=8, which gives
        // depths 3, 3, 2, 1.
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
    std::array<uint16_t, 2 * kDeflateLiteralLengthCodes> depth;
    depth[joinedEnd - 1] = 0;
    // A parent is joined after its children and so has the higher index: going down, its depth is
    // already set.
    for (unsigned i = joinedEnd - 1; i-- > 0;) depth[i] = static_cast<uint16_t>(depth[parent[i]] + 1);
    std::array<unsigned, 2 * kDeflateLiteralLengthCodes> perLength{};
    unsigned deepest = 0;
    for (unsigned i = 0; i < used; ++i) {
        ++perLength[depth[i]];
        deepest = std::max<unsigned>(deepest, depth[i]);
    }
    // Too long: take two leaves of the deepest length, give one a place a
    // level up and make the other the partner of a shorter leaf moved down.
    for (unsigned len = deepest; len > limit; --len) {
        while (perLength[len] > 0) {
            // The search for a shorter leaf ends because n is at most 2^limit (286 symbols for 15
            // bits, 19 for 7). A caller with a tighter limit would send it below length 1.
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
        // order runs from the rarest symbol up, so it is read from its end; the counts still add
        // up to `used`.
        for (unsigned k = 0; k < perLength[len]; ++k) lengths[order[--at]] = static_cast<uint8_t>(len);
    }
}

// Canonical codes from lengths, bit-reversed.
void Codes(const uint8_t* lengths, unsigned n, uint16_t* codes) {
    std::array<uint16_t, kDeflateMaxCodeBits + 2> next{};
    std::array<uint16_t, kDeflateMaxCodeBits + 1> perLength{};
    for (unsigned s = 0; s < n; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    // The first code of each length follows the last of the length before, with a zero appended.
    // Lengths 2, 1, 3, 3 start at 0, 10 and 110, so the symbols get 10, 0, 110, 111.
    for (unsigned len = 1; len <= kDeflateMaxCodeBits; ++len) next[len + 1] = static_cast<uint16_t>((next[len] + perLength[len]) << 1);
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        uint32_t code = next[len]++, reversed = 0;
        // Deflate sends a Huffman code from its top bit but put() sends the lowest first, so 110
        // is kept as 011.
        for (unsigned i = 0; i < len; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

}  // namespace

// put() leaves under eight bits, so at most one byte goes out here, its unused upper bits zero. On
// a byte boundary already, nothing is written.
void DeflateBitWriter::align() {
    reserve(kWordBytes);
    while (used_ > 0) {
        out_[at_++] = static_cast<uint8_t>(acc_);
        acc_ >>= kDeflateBitsPerByte;
        used_ = used_ > kDeflateBitsPerByte ? used_ - kDeflateBitsPerByte : 0;
    }
    acc_ = 0;
}

DeflateBlockCodes::DeflateBlockCodes(const std::array<uint32_t, kDeflateLiteralLengthCodes>& literalFreq,
                                     const std::array<uint32_t, kDeflateDistanceSymbols>& distanceFreq,
                                     uint64_t extraBits) {
    CodeLengths(literalFreq.data(), kDeflateLiteralLengthCodes, kDeflateMaxCodeBits, lengths.data());
    CodeLengths(distanceFreq.data(), kDeflateDistanceSymbols, kDeflateMaxCodeBits, distanceLengths.data());
    // Unused symbols at the end are not sent, but the literals and the end code stay, since the
    // header gives this count less kDeflateFirstLength.
    nLiterals_ = kDeflateLiteralLengthCodes;
    while (nLiterals_ > kDeflateFirstLength && lengths[nLiterals_ - 1] == 0) --nLiterals_;
    nDistances_ = kDeflateDistanceSymbols;
    while (nDistances_ > 1 && distanceLengths[nDistances_ - 1] == 0) --nDistances_;
    Codes(lengths.data(), nLiterals_, codes.data());
    Codes(distanceLengths.data(), nDistances_, distanceCodes.data());

    // Both codes' lengths, sent as one sequence, runs of them folded into repeats.
    std::array<uint8_t, kDeflateLiteralLengthCodes + kDeflateDistanceSymbols> both{};
    std::copy_n(lengths.begin(), nLiterals_, both.begin());
    std::copy_n(distanceLengths.begin(), nDistances_, both.begin() + nLiterals_);
    const unsigned n = nLiterals_ + nDistances_;
    size_t k = 0;
    for (unsigned i = 0; i < n;) {
        const uint8_t v = both[i];
        unsigned run = 1;
        while (i + run < n && both[i + run] == v) ++run;
        // A run may cross from the literal lengths into the distance lengths, which deflate
        // allows. Every entry of sent_ covers at least one length, so sent_ cannot overflow.
        i += run;
        if (v == 0) {
            // 140 zeros go as one long repeat of 138 and two plain zeros; 150 as 138 and a long
            // repeat of 12.
            while (run >= kDeflateRepeatZeroLongMin) {
                const unsigned r = std::min(run, kDeflateRepeatZeroLongMax);
                sent_[k++] = {kDeflateRepeatZeroLong, static_cast<uint8_t>(r - kDeflateRepeatZeroLongMin)};
                run -= r;
            }
            if (run >= kDeflateRepeatZeroMin) {
                const unsigned r = std::min(run, kDeflateRepeatZeroMax);
                sent_[k++] = {kDeflateRepeatZero, static_cast<uint8_t>(r - kDeflateRepeatZeroMin)};
                run -= r;
            }
        } else {
            // The repeat copies the length before it, so the value itself has to go first. A run
            // of 8 is sent as the value, a repeat of 6, and the value again.
            sent_[k++] = {v, 0};
            --run;
            while (run >= kDeflateRepeatPreviousMin) {
                const unsigned r = std::min(run, kDeflateRepeatPreviousMax);
                sent_[k++] = {kDeflateRepeatPrevious, static_cast<uint8_t>(r - kDeflateRepeatPreviousMin)};
                run -= r;
            }
        }
        for (; run > 0; --run) sent_[k++] = {v, 0};
    }
    nSent_ = k;
    std::array<uint32_t, kDeflateCodeLengthCodes> lengthFreq{};
    for (size_t i = 0; i < nSent_; ++i) ++lengthFreq[sent_[i].symbol];
    CodeLengths(lengthFreq.data(), kDeflateCodeLengthCodes, kMaxCodeLengthBits, lengthLengths_.data());
    nLengthCodes_ = kDeflateCodeLengthCodes;
    // The count is trimmed in the order the lengths are sent, not by symbol number, and stops at 4
    // because the header holds it less 4.
    while (nLengthCodes_ > kLeastCodeLengthCodes && lengthLengths_[kDeflateCodeLengthOrder[nLengthCodes_ - 1]] == 0) {
        --nLengthCodes_;
    }

    dynamicBits_ = kDeflateBlockHeaderBits + 2 * kCountBits + kCodeLengthCountBits +
                   uint64_t{kCodeLengthBits} * nLengthCodes_ + extraBits;
    for (size_t i = 0; i < nSent_; ++i) dynamicBits_ += lengthLengths_[sent_[i].symbol] + ExtraBitsOf(sent_[i].symbol);
    // Counts are widened before multiplying so that large blocks do not overflow. The end code is
    // paid for through its own count, which the caller must have set.
    for (unsigned s = 0; s < kDeflateLiteralLengthCodes; ++s) dynamicBits_ += uint64_t{literalFreq[s]} * lengths[s];
    for (unsigned s = 0; s < kDeflateDistanceSymbols; ++s) dynamicBits_ += uint64_t{distanceFreq[s]} * distanceLengths[s];
}

bool DeflateBlockCodes::begin(DeflateBitWriter& out, const uint8_t* input, size_t inputBytes, bool final) const {
    // On a tie the dynamic block is kept. After false the block is complete, and the caller must
    // write neither symbols nor an end code.
    if (DeflateStoredBits(inputBytes) < dynamicBits_) {
        WriteDeflateStored(out, input, inputBytes, final);
        return false;
    }
    // This makes room for the whole block, not just the header, so the caller's put() calls for
    // the symbols need no reserve() of their own.
    out.reserve(dynamicBits_ / kDeflateBitsPerByte + 1);
    out.put((final ? 1u : 0u) | (kDeflateDynamic << 1), kDeflateBlockHeaderBits);
    out.put(nLiterals_ - kDeflateFirstLength, kCountBits);
    out.put(nDistances_ - 1, kCountBits);
    out.put(nLengthCodes_ - kLeastCodeLengthCodes, kCodeLengthCountBits);
    for (unsigned i = 0; i < nLengthCodes_; ++i) out.put(lengthLengths_[kDeflateCodeLengthOrder[i]], kCodeLengthBits);
    std::array<uint16_t, kDeflateCodeLengthCodes> lengthCodes{};
    // Codes are assigned by symbol number, although the lengths were sent in
    // kDeflateCodeLengthOrder.
    Codes(lengthLengths_.data(), kDeflateCodeLengthCodes, lengthCodes.data());
    for (size_t i = 0; i < nSent_; ++i) {
        const unsigned s = sent_[i].symbol;
        out.put(lengthCodes[s], lengthLengths_[s]);
        if (const unsigned extra = ExtraBitsOf(s); extra != 0) out.put(sent_[i].extra, extra);
    }
    return true;
}

uint64_t DeflateStoredBits(size_t n) {
    // The padding after a header is taken at its most, seven bits, so this is an upper bound.
    // 100000 bytes count as 2 * 42 + 800000 = 800084 bits.
    return (n / kDeflateStoredMaxBytes + 1) * (kDeflateBlockHeaderBits + kDeflateBitsPerByte - 1 + kStoredLengthBits) +
           uint64_t{n} * kDeflateBitsPerByte;
}

void WriteDeflateStored(DeflateBitWriter& out, const uint8_t* input, size_t n, bool final) {
    out.reserve(n + (n / kDeflateStoredMaxBytes + 1) * kStoredHeaderBytes);
    // The body runs once even for no bytes, which gives an empty stored block that can still carry
    // the final bit.
    do {
        const size_t piece = std::min(n, kDeflateStoredMaxBytes);
        n -= piece;
        out.put(((final && n == 0) ? 1u : 0u) | (kDeflateStored << 1), kDeflateBlockHeaderBits);
        out.align();
        // LEN goes low byte first, then its complement: a piece of 1000 bytes gives E8 03 17 FC.
        const uint8_t lengths[4] = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> kDeflateBitsPerByte),
                                    static_cast<uint8_t>(~piece), static_cast<uint8_t>(~piece >> kDeflateBitsPerByte)};
        out.bytes(lengths, sizeof lengths);
        out.bytes(input, piece);
        input += piece;
    } while (n > 0);
}

// These ten bits need not end on a byte. The caller has to align() afterwards, or the writer's
// destructor cuts off the bits still held.
void WriteDeflateEmptyFinal(DeflateBitWriter& out) {
    out.reserve(kDeflateBitsPerByte);
    out.put(1u | (kDeflateFixed << 1), kDeflateBlockHeaderBits);
    out.put(0, kFixedEndOfBlockBits);
}

// The block is never marked final, so another call's output can be appended after it.
void WriteDeflateSyncEnd(DeflateBitWriter& out) {
    out.reserve(kDeflateBitsPerByte);
    out.put(kDeflateStored << 1, kDeflateBlockHeaderBits);
    out.align();
    out.bytes(kDeflateEmptyStoredLengths, sizeof kDeflateEmptyStoredLengths);
}
