// The host's stream handle and its I/O object.
#pragma once

#include "header_support.h"

typedef struct HostIo HostIo;

// Fills `dest` with up to `wanted` bytes from the current position and
// stores the number delivered through `count`. The result is not examined.
typedef int32_t (*IoReadFn)(HostIo* io, void* dest, int32_t wanted, uint32_t* count);
// Moves the position; origin kSeekFromStart counts from the first byte.
typedef int32_t (*IoSeekFn)(HostIo* io, int32_t origin, uint32_t position);

TGA_CONSTANT(int32_t, kSeekFromStart, 0)

// Of the I/O object the filter calls only the second and fourth words.
struct HostIo {
    void* hostWord0;
    IoReadFn ioRead;
    void* hostWord2;
    IoSeekFn ioSeek;
};
TGA_STATIC_ASSERT(offsetof(HostIo, ioRead) == 8);
TGA_STATIC_ASSERT(offsetof(HostIo, ioSeek) == 24);
TGA_STATIC_ASSERT(sizeof(HostIo) == 32);

// Of the stream handle the filter reads only the fourth word.
typedef struct HostStream {
    void* hostWord[3];
    HostIo* io;
} HostStream;
TGA_STATIC_ASSERT(offsetof(HostStream, io) == 24);
TGA_STATIC_ASSERT(sizeof(HostStream) == 32);
