// Alpha as every picture here holds it: 8 bits, 0 transparent.
#pragma once

#include <cstdint>

constexpr uint8_t kOpaqueAlpha = 0xFF;
