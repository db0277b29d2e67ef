// Copies and fills of a few bytes without a call: packets of photographs are
// mostly a few pixels long, and a library call would cost more than the move.
#pragma once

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
