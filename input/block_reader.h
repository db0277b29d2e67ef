// The block reader: bytes of the host stream, a 4096-byte block at a time.
// Its state is a record of its own, which the instance record holds at a
// fixed place (TgaProc::reader); nothing here needs the rest of the instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/stream.h"

// The stream is read in blocks of this many bytes.
constexpr size_t kBlockSize = 4096;

// Invariants, after every byte handed out and every repositioning that
// answers 0:
//   - `block` holds blockCount bytes of the stream from position
//     blockEnd - kBlockSize on, a position that need not be a multiple of
//     kBlockSize (section start may read a block anywhere);
//   - while bytesLeft >= 0, readPtr + bytesLeft == block + blockCount: the
//     end of the valid bytes;
//   - the next byte handed out is at stream position
//     blockEnd - kBlockSize + blockCount - bytesLeft. Past the end of the
//     data every byte handed out is 0xFF and bytesLeft goes negative, one
//     lower per byte (to no less than INT16_MIN), so the position still
//     counts each of them; readPtr then no longer moves.
// A block shorter than kBlockSize is the stream's last.
struct BlockReader {
    int16_t blockCount;  // bytes the last block read delivered, at most kBlockSize; 0 or less: none
    uint32_t blockEnd;   // stream position of block[0], plus kBlockSize (also for a short block)
    uint8_t block[kBlockSize];
    int16_t bytesLeft;       // bytes of `block` not yet handed out; negative past the end of the data
    const uint8_t* readPtr;  // the next byte of `block` to hand out
};
static_assert(offsetof(BlockReader, blockCount) == 0);
static_assert(offsetof(BlockReader, blockEnd) == 4);
static_assert(offsetof(BlockReader, block) == 8);
static_assert(offsetof(BlockReader, bytesLeft) == 8 + kBlockSize);
static_assert(offsetof(BlockReader, readPtr) == 16 + kBlockSize);
static_assert(sizeof(BlockReader) == 24 + kBlockSize && alignof(BlockReader) == 8);

// Every byte asked for past the end of the data.
constexpr uint8_t kPastEndByte = 0xFF;

// bytesLeft goes one lower per byte past the end, but no lower than this.
constexpr int16_t kBytesLeftFloor = INT16_MIN;

// The reader before a stream's first byte: empty, after a full "previous
// block" that ends at 0, so that the first refill reads the block at 0.
void TgaResetReader(BlockReader* reader);

// Reads the next block and answers its first byte, or kPastEndByte.
uint8_t TgaFillBlock(HostStream* stream, BlockReader* reader);

// Seeks to `position`, reads one block there into `block` and sets
// blockEnd and blockCount from it; bytesLeft and readPtr are the caller's.
void TgaReadBlockAt(HostStream* stream, BlockReader* reader, uint32_t position);

// The common path is a decrement, a sign test and a load; only the refill
// leaves the caller.
inline uint8_t TgaGetByte(HostStream* stream, BlockReader* reader) {
    const int left = reader->bytesLeft - 1;
    if (left < 0) [[unlikely]] {
        reader->bytesLeft = static_cast<int16_t>(left < kBytesLeftFloor ? kBytesLeftFloor : left);
        return TgaFillBlock(stream, reader);
    }
    reader->bytesLeft = static_cast<int16_t>(left);
    return *reader->readPtr++;
}

// Every 16-bit value of the file is stored low byte first.
constexpr uint16_t LittleWord(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(low | (high << 8));
}

inline uint16_t TgaGetWord(HostStream* stream, BlockReader* reader) {
    const uint8_t low = TgaGetByte(stream, reader);
    return LittleWord(low, TgaGetByte(stream, reader));
}

// The same as `n` calls of TgaGetByte, but bytes still in the block are
// copied as one run.
inline void TgaGetBytes(HostStream* stream, BlockReader* reader, uint8_t* dest, uint32_t n) {
    while (n != 0) {
        if (reader->bytesLeft <= 0) {
            *dest++ = TgaGetByte(stream, reader);
            --n;
            continue;
        }
        const uint32_t left = static_cast<uint32_t>(reader->bytesLeft);
        const uint32_t take = n < left ? n : left;
        memcpy(dest, reader->readPtr, take);
        reader->readPtr += take;
        reader->bytesLeft = static_cast<int16_t>(left - take);
        dest += take;
        n -= take;
    }
}
