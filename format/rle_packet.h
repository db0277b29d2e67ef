// The byte that starts each run-length packet: the top bit set for one pixel
// repeated, clear for pixels stored as they are; below it the count less one.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kTgaPacketHeaderBytes = 1;
constexpr uint8_t kTgaRunPacketBit = 0x80;
constexpr uint8_t kTgaPacketCountMask = 0x7F;
constexpr size_t kTgaMaxPacketPixels = size_t{kTgaPacketCountMask} + 1;

// The packet byte for `pixels` pixels, 1 to kTgaMaxPacketPixels.
constexpr uint8_t TgaPacketByte(bool run, size_t pixels) {
    return static_cast<uint8_t>((run ? kTgaRunPacketBit : 0) | ((pixels - 1) & kTgaPacketCountMask));
}
