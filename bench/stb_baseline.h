// stb_image decoding a TGA file from memory, the peer we measure against.
#pragma once

#include <cstdint>
#include <span>

// Decodes `file` in the components it stores (no conversion asked for) and
// answers the number of decoded bytes, 0 when it failed.
uint64_t StbDecode(std::span<const uint8_t> file);
