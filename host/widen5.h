// How the filter widens a 5-bit colour component of a 15- or 16-bit pixel or
// colour-map entry to the 8 bits it delivers: x * 255 / 31, the remainder
// dropped. Neither rounding nor bit replication: 4 gives 32, 16 gives 131.
// A host that reads stored 16-bit pixels itself (for their alpha bit, say)
// widens their colours the same way, so that its pixels match the filter's.
#pragma once

#include "header_support.h"

TGA_CONSTANT(unsigned, kVwFiveBitMax, 31)
TGA_CONSTANT(unsigned, kVwEightBitMax, 255)

#ifdef __cplusplus
#define TGA_WIDEN5_CONSTEXPR constexpr
#else
#define TGA_WIDEN5_CONSTEXPR
#endif

// The 8-bit value of the 5-bit component in the low bits of `x`.
static inline TGA_WIDEN5_CONSTEXPR uint8_t VwWiden5(unsigned x) {
    return (uint8_t)((x & kVwFiveBitMax) * kVwEightBitMax / kVwFiveBitMax);
}
