// Host global options.
#pragma once

#include "header_support.h"

// Size of the local buffer in kilobytes, first 32-bit word of the value.
TGA_CONSTANT(int32_t, kOptionLocalBufferKb, 112)

// Result of UTGetGlobalOption when the value was delivered.
TGA_CONSTANT(int32_t, kOptionFound, 0)

TGA_BEGIN_C_DECLS
// Copies the value of option `id` into `value`, which holds `*size` bytes.
// Answers kOptionFound when the value is there; anything else means it is not.
int32_t UTGetGlobalOption(int32_t id, void* value, uint32_t* size);
TGA_END_C_DECLS
