// The host's filter information record, filled by open.
#pragma once

#include "header_support.h"

TGA_CONSTANT(uint32_t, kFilterInfoKind, 4)
TGA_CONSTANT(uint32_t, kFilterInfoFlags, 0x30100)
TGA_CONSTANT(size_t, kFilterInfoNameRoom, 40)

typedef struct FilterInfo {
    uint32_t kind;
    uint32_t flags;
    uint8_t hostBytes[16];           // the host's; the filter never writes them
    char formatName[kFilterInfoNameRoom];
} FilterInfo;
TGA_STATIC_ASSERT(offsetof(FilterInfo, kind) == 0);
TGA_STATIC_ASSERT(offsetof(FilterInfo, flags) == 4);
TGA_STATIC_ASSERT(offsetof(FilterInfo, hostBytes) == 8);
TGA_STATIC_ASSERT(offsetof(FilterInfo, formatName) == 24);
TGA_STATIC_ASSERT(sizeof(FilterInfo) == 64);
