// The local record that VwLocalUp makes and the host keeps beside the instance.
#pragma once

#include "header_support.h"

typedef struct FilterLocal {
    uint32_t zero0;
    uint32_t zero1;
    uint64_t zero2;
    uint8_t unwritten0[8];
    void* hostValue;
    void* localBuf;
    uint32_t localBufSize;
    // Names the four bytes that alignment would otherwise add as padding after localBufSize.
    uint8_t unwritten1[4];
} FilterLocal;
// The offsets assume 8-byte pointers: with 4-byte ones localBuf would land at 28 and the build
// would stop. Adding, widening or reordering fields stops it likewise.
TGA_STATIC_ASSERT(offsetof(FilterLocal, zero0) == 0);
TGA_STATIC_ASSERT(offsetof(FilterLocal, zero1) == 4);
TGA_STATIC_ASSERT(offsetof(FilterLocal, zero2) == 8);
TGA_STATIC_ASSERT(offsetof(FilterLocal, unwritten0) == 16);
TGA_STATIC_ASSERT(offsetof(FilterLocal, hostValue) == 24);
TGA_STATIC_ASSERT(offsetof(FilterLocal, localBuf) == 32);
TGA_STATIC_ASSERT(offsetof(FilterLocal, localBufSize) == 40);
TGA_STATIC_ASSERT(offsetof(FilterLocal, unwritten1) == 44);
TGA_STATIC_ASSERT(sizeof(FilterLocal) == 48);
