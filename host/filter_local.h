// The local record that VwLocalUp makes and the host keeps beside the instance.
#pragma once

#include <cstddef>
#include <cstdint>

struct FilterLocal {
    uint32_t zero0;
    uint32_t zero1;
    uint64_t zero2;
    uint8_t unwritten0[8];
    void* hostValue;
    void* localBuf;
    uint32_t localBufSize;
    uint8_t unwritten1[4];
};
static_assert(offsetof(FilterLocal, zero0) == 0);
static_assert(offsetof(FilterLocal, zero1) == 4);
static_assert(offsetof(FilterLocal, zero2) == 8);
static_assert(offsetof(FilterLocal, unwritten0) == 16);
static_assert(offsetof(FilterLocal, hostValue) == 24);
static_assert(offsetof(FilterLocal, localBuf) == 32);
static_assert(offsetof(FilterLocal, localBufSize) == 40);
static_assert(offsetof(FilterLocal, unwritten1) == 44);
static_assert(sizeof(FilterLocal) == 48);
