// Numbers as TGA files store them: 16- and 32-bit words, low byte first.
#pragma once

#include <cstdint>
#include <vector>

// Loads and stores go byte by byte, so neither the processor's byte order nor the alignment of p
// matters. The 32-bit forms join two 16-bit halves, low half first: bytes 78 56 34 12 load as
// 0x12345678.
constexpr uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The high half is widened to unsigned before the shift, which keeps it out of a signed int's sign
// bit.
constexpr uint32_t LoadLe32(const uint8_t* p) { return LoadLe16(p) | (uint32_t{LoadLe16(p + 2)} << 16); }

constexpr void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void StoreLe32(uint8_t* p, uint32_t v) {
    StoreLe16(p, static_cast<uint16_t>(v));
    StoreLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline void AppendLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
    AppendLe16(out, static_cast<uint16_t>(v));
    AppendLe16(out, static_cast<uint16_t>(v >> 16));
}
