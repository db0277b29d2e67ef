// What our own deflaters (run_length_deflate.cpp, long_match_deflate.cpp)
// share to write their blocks: bits least significant first, Huffman code
// lengths within deflate's limits and their canonical codes, a dynamic
// block's header, stored blocks, and the ends of a stream.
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
    // `count` bits of `bits`, least significant first; count at most
    // kMaxPutBits, within what reserve() made room for.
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

    // A length code, its extra bits, a distance code and its extra bits: 15 + 5 + 15 + 13.
    static constexpr unsigned kMaxPutBits = 48;

private:
    static constexpr size_t kWordBytes = 8;
    // Words are written as bytes in memory order, lowest first.
    static_assert(std::endian::native == std::endian::little);

    std::vector<uint8_t>& out_;
    size_t at_;
    uint64_t acc_ = 0;
    unsigned used_ = 0;
};

// Code lengths of at most `limit` bits for the `n` symbols of `freq` (zero
// for those that do not occur, n at most kDeflateLiteralLengthCodes)
// making a complete prefix code: Huffman's, with the lengths beyond the
// limit folded back in as JPEG's encoders do. A symbol that occurs alone
// gets a partner of one bit.
void DeflateCodeLengths(const uint32_t* freq, unsigned n, unsigned limit, uint8_t* lengths);

// Canonical codes from lengths, bit-reversed to be written least significant first.
void DeflateCodes(const uint8_t* lengths, unsigned n, uint16_t* codes);

// The header of a dynamic block whose two codes have these lengths:
// sized first (bits()), so that the block's cost can be weighed against
// storing it, then written.
class DeflateDynamicHeader {
public:
    // nLiterals from 257, nDistances from 1, each code's lengths up to its count.
    DeflateDynamicHeader(const uint8_t* literalLengths, unsigned nLiterals, const uint8_t* distanceLengths,
                         unsigned nDistances);
    uint64_t bits() const;
    void write(DeflateBitWriter& out, bool final) const;

private:
    struct Sent {
        uint8_t symbol;
        uint8_t extra;
    };
    unsigned nLiterals_, nDistances_, nLengthCodes_;
    size_t nSent_;
    std::array<Sent, kDeflateLiteralLengthCodes + kDeflateDistanceSymbols> sent_;
    std::array<uint8_t, kDeflateCodeLengthCodes> lengthLengths_{};
};

// The bits of `n` bytes in stored blocks.
uint64_t DeflateStoredBits(size_t n);
// `n` bytes in stored blocks, the last final when `final`.
void WriteDeflateStored(DeflateBitWriter& out, const uint8_t* input, size_t n, bool final);
// A final fixed block with nothing in it.
void WriteDeflateEmptyFinal(DeflateBitWriter& out);
// An empty stored block, as a sync flush ends: the stream goes on on a byte.
void WriteDeflateSyncEnd(DeflateBitWriter& out);
