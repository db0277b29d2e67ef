// The block reader: bytes of the host stream, a 4096-byte block at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "filter/tga_proc.h"
#include "host/stream.h"

// Every byte asked for past the end of the data.
constexpr uint8_t kPastEndByte = 0xFF;

// bytesLeft goes one lower per byte past the end, but no lower than this.
constexpr int16_t kBytesLeftFloor = INT16_MIN;

// The reader before a stream's first byte: empty, after a full "previous
// block" that ends at 0, so that the first refill reads the block at 0.
void TgaResetReader(TgaProc* proc);

// Reads the next block and answers its first byte, or kPastEndByte.
uint8_t TgaFillBlock(HostStream* stream, TgaProc* proc);

// Seeks to `position`, reads one block there into `block` and sets
// blockEnd and blockCount from it; bytesLeft and readPtr are the caller's.
void TgaReadBlockAt(HostStream* stream, TgaProc* proc, uint32_t position);

// The common path is a decrement, a sign test and a load; only the refill
// leaves the caller.
inline uint8_t TgaGetByte(HostStream* stream, TgaProc* proc) {
    const int left = proc->bytesLeft - 1;
    if (left < 0) [[unlikely]] {
        proc->bytesLeft = static_cast<int16_t>(left < kBytesLeftFloor ? kBytesLeftFloor : left);
        return TgaFillBlock(stream, proc);
    }
    proc->bytesLeft = static_cast<int16_t>(left);
    return *proc->readPtr++;
}

// Every 16-bit value of the file is stored low byte first.
constexpr uint16_t LittleWord(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(low | (high << 8));
}

inline uint16_t TgaGetWord(HostStream* stream, TgaProc* proc) {
    const uint8_t low = TgaGetByte(stream, proc);
    return LittleWord(low, TgaGetByte(stream, proc));
}

// The same as `n` calls of TgaGetByte, but bytes still in the block are
// copied as one run.
inline void TgaGetBytes(HostStream* stream, TgaProc* proc, uint8_t* dest, uint32_t n) {
    while (n != 0) {
        if (proc->bytesLeft <= 0) {
            *dest++ = TgaGetByte(stream, proc);
            --n;
            continue;
        }
        const uint32_t left = static_cast<uint32_t>(proc->bytesLeft);
        const uint32_t take = n < left ? n : left;
        memcpy(dest, proc->readPtr, take);
        proc->readPtr += take;
        proc->bytesLeft = static_cast<int16_t>(left - take);
        dest += take;
        n -= take;
    }
}
