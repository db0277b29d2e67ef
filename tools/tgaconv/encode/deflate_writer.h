// What our own deflaters (run_length_deflate.cpp, long_match_deflate.cpp)
// share to write their blocks: bits least significant first, a dynamic
// block's Huffman codes and header (or the block stored, where that is
// smaller), and the ends of a stream.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/tgaconv/encode/deflate_format.h"

constexpr unsigned kDeflateLiterals = 256;
constexpr unsigned kDeflateLiteralLengthCodes = kDeflateFirstLength + kDeflateLengthSymbols;  // 286
constexpr unsigned kDeflateMinMatch = 3;
constexpr unsigned kDeflateMaxMatch = 258;
constexpr size_t kDeflateStoredMaxBytes = 65535;
constexpr unsigned kDeflateBitsPerByte = 8;

// The most a raw deflate stream of ours takes for `n` bytes: each block
// stored where it would be larger, with a header of five bytes for each
// 65535 and each block of symbols (which holds at least 32767 bytes but
// the last), and the stream's end.
constexpr size_t DeflateBound(size_t n) { return n + n / 1024 + 64; }

// Appends to a byte vector. The word goes out whole each time and the
// position moves on by the whole bytes in it, so that no branch waits on
// how full it is.
class DeflateBitWriter {
public:
    // Room is made at once for a stream of `inputBytes` at its largest
    // (every block stored), so that the vector is not copied as it grows
    // nor left with twice what it holds.
    DeflateBitWriter(std::vector<uint8_t>& out, size_t inputBytes) : out_(out), at_(out.size()) {
        out.reserve(at_ + DeflateBound(inputBytes));
    }
    ~DeflateBitWriter() { out_.resize(at_); }
    DeflateBitWriter(const DeflateBitWriter&) = delete;
    DeflateBitWriter& operator=(const DeflateBitWriter&) = delete;

    // Room for `bytes` more, so that put() need not look.
    void reserve(size_t bytes) {
        const size_t need = at_ + bytes + kWordBytes;
        if (out_.size() < need) out_.resize(std::max(need, std::min(out_.capacity(), out_.size() * 2)));
    }
    // `count` bits of `bits`, least significant first; count at most 48 (a
    // length code, its extra bits, a distance code and its extra bits: 15 +
    // 5 + 15 + 13), within what reserve() made room for.
    void put(uint64_t bits, unsigned count) {
        acc_ |= bits << used_;
        used_ += count;
        memcpy(out_.data() + at_, &acc_, kWordBytes);
        // Under 8 bits were left and at most 48 came: the shift is under 56.
        const unsigned whole = used_ / kDeflateBitsPerByte * kDeflateBitsPerByte;
        at_ += whole / kDeflateBitsPerByte;
        acc_ >>= whole;
        used_ -= whole;
    }
    // To the next byte, every bit written out.
    void align();
    void bytes(const uint8_t* p, size_t n) {  // aligned only
        reserve(n);
        memcpy(out_.data() + at_, p, n);
        at_ += n;
    }

private:
    static constexpr size_t kWordBytes = 8;
    // Words are written as bytes in memory order, lowest first.
    static_assert(std::endian::native == std::endian::little);

    std::vector<uint8_t>& out_;
    size_t at_;
    uint64_t acc_ = 0;
    unsigned used_ = 0;
};

// The length code (0 to 28) of each match length from kDeflateMinMatch.
inline constexpr std::array<uint8_t, kDeflateMaxMatch - kDeflateMinMatch + 1> kDeflateLengthCodeOf = [] {
    std::array<uint8_t, kDeflateMaxMatch - kDeflateMinMatch + 1> codes{};
    for (unsigned c = 0; c < kDeflateLengthSymbols; ++c) {
        const unsigned end = c + 1 < kDeflateLengthSymbols ? kDeflateLengthBase[c + 1] : kDeflateMaxMatch + 1;
        for (unsigned len = kDeflateLengthBase[c]; len < end; ++len) codes[len - kDeflateMinMatch] = static_cast<uint8_t>(c);
    }
    // 258 has a code of its own, not 227's with all its extra bits.
    codes[kDeflateMaxMatch - kDeflateMinMatch] = kDeflateLengthSymbols - 1;
    return codes;
}();

// The two Huffman codes of a dynamic block, made from how often each of
// its symbols occurs (the end code once among them): lengths within
// deflate's 15 bits, canonical codes bit-reversed to be written least
// significant first. A code with one symbol or none gets two of a bit each.
class DeflateBlockCodes {
public:
    // `extraBits`: the extra bits the block's lengths and distances carry.
    DeflateBlockCodes(const std::array<uint32_t, kDeflateLiteralLengthCodes>& literalFreq,
                      const std::array<uint32_t, kDeflateDistanceSymbols>& distanceFreq, uint64_t extraBits);

    // The block's header written, and true; or, where storing its
    // `inputBytes` bytes is smaller, those stored and false.
    bool begin(DeflateBitWriter& out, const uint8_t* input, size_t inputBytes, bool final) const;

    std::array<uint8_t, kDeflateLiteralLengthCodes> lengths{};
    std::array<uint16_t, kDeflateLiteralLengthCodes> codes{};
    std::array<uint8_t, kDeflateDistanceSymbols> distanceLengths{};
    std::array<uint16_t, kDeflateDistanceSymbols> distanceCodes{};

private:
    struct Sent {  // a code length as the header sends it: symbol, and its extra bits' value
        uint8_t symbol;
        uint8_t extra;
    };
    unsigned nLiterals_ = 0, nDistances_ = 0, nLengthCodes_ = 0;
    size_t nSent_ = 0;
    std::array<Sent, kDeflateLiteralLengthCodes + kDeflateDistanceSymbols> sent_;
    std::array<uint8_t, kDeflateCodeLengthCodes> lengthLengths_{};
    uint64_t dynamicBits_ = 0;
};

// The bits of `n` bytes in stored blocks.
uint64_t DeflateStoredBits(size_t n);
// `n` bytes in stored blocks, the last final when `final`.
void WriteDeflateStored(DeflateBitWriter& out, const uint8_t* input, size_t n, bool final);
// A final fixed block with nothing in it.
void WriteDeflateEmptyFinal(DeflateBitWriter& out);
// An empty stored block, as a sync flush ends: the stream goes on on a byte.
void WriteDeflateSyncEnd(DeflateBitWriter& out);
