// Widening of a 5-bit colour component to 8 bits as hosts are told it
// (host/widen5.h), in the tables the filter's loops use.
#pragma once

#include <array>
#include <cstdint>

#include "host/widen5.h"

constexpr unsigned kFiveBitMask = 0x1F;
constexpr unsigned kGreenShift = 5;
constexpr unsigned kRedShift = 10;
constexpr unsigned kBitsOfTwoFields = 10;

inline constexpr std::array<uint8_t, 32> kWiden5 = [] {
    std::array<uint8_t, 32> table{};
    for (unsigned x = 0; x < table.size(); ++x) table[x] = VwWiden5(x);
    return table;
}();
static_assert(kWiden5[0] == 0 && kWiden5[1] == 8 && kWiden5[4] == 32);
static_assert(kWiden5[16] == 131 && kWiden5[30] == 246 && kWiden5[31] == 255);

// The three components of a 16-bit value, low five bits first; bit 15 is unused.
constexpr uint8_t Widen5Low(uint16_t v) { return kWiden5[v & kFiveBitMask]; }
constexpr uint8_t Widen5Mid(uint16_t v) { return kWiden5[(v >> kGreenShift) & kFiveBitMask]; }
constexpr uint8_t Widen5High(uint16_t v) { return kWiden5[(v >> kRedShift) & kFiveBitMask]; }

// A 16-bit pixel as delivered: its three components widened, low field first.
inline void PutWidened(uint8_t* out, uint16_t v) {
    out[0] = Widen5Low(v);
    out[1] = Widen5Mid(v);
    out[2] = Widen5High(v);
}

// The low two fields widened at once, low field in the low byte: 2 KB, so
// it stays in the first-level cache beside the row.
inline constexpr std::array<uint16_t, 1u << kBitsOfTwoFields> kWidenLowMid = [] {
    std::array<uint16_t, 1u << kBitsOfTwoFields> table{};
    for (unsigned v = 0; v < table.size(); ++v) {
        table[v] = static_cast<uint16_t>(kWiden5[v & kFiveBitMask] | kWiden5[v >> kGreenShift] << 8);
    }
    return table;
}();
static_assert(kWidenLowMid[0x3FF] == 0xFFFF && kWidenLowMid[16] == 131 && kWidenLowMid[4 << kGreenShift] == 32 << 8);

// The delivered pixel in the low three bytes of a word, for stores of four
// bytes whose fourth the next pixel overwrites.
constexpr uint32_t WidenedWord(uint16_t v) {
    return kWidenLowMid[v & ((1u << kBitsOfTwoFields) - 1)] | uint32_t{Widen5High(v)} << 16;
}
