// Widening of a 5-bit colour component to 8 bits: x * 255 / 31, remainder dropped.
// Neither rounding nor bit replication: 4 gives 32, 16 gives 131.
#pragma once

#include <array>
#include <cstdint>

constexpr unsigned kFiveBitMask = 0x1F;
constexpr unsigned kGreenShift = 5;
constexpr unsigned kRedShift = 10;

inline constexpr std::array<uint8_t, 32> kWiden5 = [] {
    std::array<uint8_t, 32> table{};
    for (unsigned x = 0; x < table.size(); ++x) table[x] = static_cast<uint8_t>(x * 255 / 31);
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
