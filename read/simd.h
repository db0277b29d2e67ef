// Row loops with SSSE3's byte shuffle where the processor has it (nearly
// every x86-64 one in use; the baseline has only SSE2). Each answers the
// pixels it did, from the first; the caller does the rest.
#pragma once

#include <cstdint>

// Whether the processor has SSSE3: asked of CPUID each time (no state kept;
// under a hypervisor that costs microseconds, so callers ask once a picture).
bool HaveSsse3();

// Blue, green, red to red, green, blue, opaque alpha; reads up to 4 bytes
// past the last pixel it does, never past `count` pixels. With `streamed`,
// the rows go to memory past the caches (see StoreFence).
uint32_t BgrToRgbaSsse3(const uint8_t* src, uint8_t* out, uint32_t count, bool streamed = false);
// Blue, green, red, alpha to red, green, blue, alpha (SSE2, the baseline).
uint32_t BgraToRgbaSse2(const uint8_t* src, uint8_t* out, uint32_t count, bool streamed = false);
// Once after streamed rows: what they wrote is then seen by every thread
// as plain stores are.
void StoreFence();
// Grey to red, green, blue, opaque alpha.
uint32_t GreyToRgbaSsse3(const uint8_t* src, uint8_t* out, uint32_t count);
