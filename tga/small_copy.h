// Copies and fills of a few bytes without a call: packets of photographs are
// mostly a few pixels long, and a library call would cost more than the move.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

constexpr uint32_t kSmallMove = 16;

// Two loads and two stores that may overlap cover every length from `size`
// to twice it; only bytes inside [0, n) are written.
template <typename Word>
inline void CopyEnds(uint8_t* dest, const uint8_t* src, uint32_t n) {
    Word head, tail;
    memcpy(&head, src, sizeof(Word));
    memcpy(&tail, src + n - sizeof(Word), sizeof(Word));
    memcpy(dest, &head, sizeof(Word));
    memcpy(dest + n - sizeof(Word), &tail, sizeof(Word));
}

// memcpy, for buffers that do not overlap.
inline void CopyBytes(uint8_t* dest, const uint8_t* src, uint32_t n) {
    if (n > kSmallMove) {
        memcpy(dest, src, n);
    } else if (n >= sizeof(uint64_t)) {
        CopyEnds<uint64_t>(dest, src, n);
    } else if (n >= sizeof(uint32_t)) {
        CopyEnds<uint32_t>(dest, src, n);
    } else if (n != 0) {
        dest[0] = src[0];
        dest[n / 2] = src[n / 2];
        dest[n - 1] = src[n - 1];
    }
}

// memset.
inline void FillBytes(uint8_t* dest, uint8_t value, uint32_t n) {
    if (n > kSmallMove) {
        memset(dest, value, n);
        return;
    }
    constexpr uint64_t kEveryByte = 0x0101010101010101ull;
    const uint64_t v8 = value * kEveryByte;
    const auto v4 = static_cast<uint32_t>(v8);
    if (n >= sizeof(uint64_t)) {
        memcpy(dest, &v8, sizeof(v8));
        memcpy(dest + n - sizeof(v8), &v8, sizeof(v8));
    } else if (n >= sizeof(uint32_t)) {
        memcpy(dest, &v4, sizeof(v4));
        memcpy(dest + n - sizeof(v4), &v4, sizeof(v4));
    } else if (n != 0) {
        dest[0] = value;
        dest[n / 2] = value;
        dest[n - 1] = value;
    }
}

// kSmallMove copies of `value`.
inline void FillSmallMove(uint8_t* dest, uint8_t value) {
    uint8_t block[kSmallMove];
    memset(block, value, sizeof(block));
    memcpy(dest, block, sizeof(block));
}

// What a value of `bytes` bytes is multiplied by to stand over the whole of
// a 64-bit word, again and again from the low byte on; a copy that does not
// fit is cut short.
constexpr uint64_t RepeatFactor(uint32_t bytes) {
    uint64_t factor = 0;
    for (uint32_t at = 0; at < sizeof(uint64_t); at += bytes) factor |= uint64_t{1} << (at * CHAR_BIT);
    return factor;
}
static_assert(RepeatFactor(2) == 0x0001000100010001ull && RepeatFactor(3) == 0x0001000001000001ull);

// The `Bytes` bytes at `value` repeated over the kSmallMove bytes at `dest`,
// in word stores that begin where the pattern begins: 8 and 8 bytes, or for
// 3-byte values 8, 8 and 4 at offsets 0, 6 and 12.
template <uint32_t Bytes>
inline void FillSmallPattern(uint8_t* dest, const uint8_t* value) {
    static_assert(Bytes >= 2 && Bytes <= sizeof(uint32_t));
    uint32_t v32 = 0;
    memcpy(&v32, value, Bytes);
    const uint64_t v = v32 * RepeatFactor(Bytes);
    constexpr uint32_t kStep = sizeof(uint64_t) / Bytes * Bytes;
    memcpy(dest, &v, sizeof(v));
    memcpy(dest + kStep, &v, sizeof(v));
    if constexpr (2 * kStep < kSmallMove) {
        static_assert(2 * kStep + sizeof(uint32_t) == kSmallMove);
        const auto v4 = static_cast<uint32_t>(v);
        memcpy(dest + 2 * kStep, &v4, sizeof(v4));
    }
}
