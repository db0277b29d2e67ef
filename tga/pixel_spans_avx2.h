// Raw 32-bit and 16-bit pixels with 256-bit vectors, on processors that
// have them: long spans of plain images run at the memory's pace. The
// scalar loops in pixel_spans.h stay the path everywhere else.
#pragma once

#include <cstdint>

// Both convert whole groups of the span and answer the pixels done, a
// multiple of eight; the caller converts the rest. Only the converted
// pixels' own bytes of `out` are written, and only the span's bytes of
// `src` are read.
uint32_t TgaConvert32Avx2(const uint8_t* src, uint8_t* out, uint32_t count);
uint32_t TgaConvert16Avx2(const uint8_t* src, uint8_t* out, uint32_t count);
