// The run-length decoder: packets in, the bytes of an uncompressed image out.
// Its whole state lives in the save area, so a restored save area and position
// resume in the middle of a unit.
#pragma once

#include <cstdint>
#include <cstring>

#include "filter/tga_proc.h"
#include "host/stream.h"

// How a packet's body comes from the block reader: a byte per call, the
// reference; or, where the body lies in the block, in one move. Both leave
// the reader, the unit and all of unitBuf the same.
enum class BodyRead { ByteAtATime, OneMove };

constexpr uint8_t kRunPacketBit = 0x80;
constexpr uint8_t kPacketCountMask = 0x7F;
constexpr uint32_t kBitsPerUnitByte = 8;

// Reads the next packet whole and makes its body the current unit.
template <BodyRead Body>
void TgaUnitStart(HostStream* stream, TgaProc* proc);

// TgaUnitStart<OneMove> for the common packet, header and body in the block,
// without leaving the caller. `Depth` is the pixel depth when the caller
// knows it, 0 when it is to be read from the record.
template <uint8_t Depth = 0>
inline void TgaUnitStartInBlock(HostStream* stream, TgaProc* proc) {
    TgaSave& save = proc->save;
    if (proc->bytesLeft > 0) {
        const uint32_t depth = Depth != 0 ? Depth : proc->pixelDepth;
        const uint8_t header = *proc->readPtr;
        const bool run = (header & kRunPacketBit) != 0;
        const uint32_t count = run ? 1u : (header & kPacketCountMask) + 1u;
        uint32_t size = count * depth / kBitsPerUnitByte;
        if (size == 0) size = 1;
        if (size <= kUnitBufSize && static_cast<uint32_t>(proc->bytesLeft) > size) {
            const uint8_t* body = proc->readPtr + 1;
            if (Depth != 0 && run) {
                memcpy(save.unitBuf, body, Depth / kBitsPerUnitByte);
            } else {
                memcpy(save.unitBuf, body, size);
            }
            save.unitsLeft = static_cast<uint16_t>(run ? (header & kPacketCountMask) + 1u : 1u);
            save.unitSize = static_cast<uint16_t>(size);
            save.unitPos = 0;
            proc->readPtr = body + size;
            proc->bytesLeft = static_cast<int16_t>(proc->bytesLeft - 1 - static_cast<int32_t>(size));
            return;
        }
    }
    TgaUnitStart<BodyRead::OneMove>(stream, proc);
}

// A save area may come back from the host as anything: a unit that could
// index outside unitBuf counts as no unit in progress.
void TgaUnitCheck(TgaProc* proc);

// The unit has been handed out once more.
inline void TgaUnitStep(TgaSave& save) {
    --save.unitsLeft;
    save.unitPos = 0;
}

template <BodyRead Body = BodyRead::ByteAtATime>
inline uint8_t TgaUnitByte(HostStream* stream, TgaProc* proc) {
    TgaSave& save = proc->save;
    if (save.unitsLeft == 0) [[unlikely]] TgaUnitStart<Body>(stream, proc);
    const uint8_t byte = save.unitBuf[save.unitPos++];
    if (save.unitPos == save.unitSize) TgaUnitStep(save);
    return byte;
}

// Repeats the first `filled` bytes at `dest` until `total` are there. Each
// move doubles what is there, so a long run takes few moves.
inline void RepeatPrefix(uint8_t* dest, uint32_t filled, uint32_t total) {
    while (filled < total) {
        const uint32_t take = filled < total - filled ? filled : total - filled;
        memcpy(dest + filled, dest, take);
        filled += take;
    }
}

// `count` copies of the `size` bytes at `unit`, one after another.
inline void FillPattern(uint8_t* dest, const uint8_t* unit, uint32_t size, uint32_t count) {
    if (size == 1) {
        memset(dest, unit[0], count);
        return;
    }
    if (count == 0) return;
    memcpy(dest, unit, size);
    RepeatPrefix(dest, size, size * count);
}

// The same as `n` calls of TgaUnitByte: the repeats of a unit as a pattern,
// what is left of a unit as one run.
template <BodyRead Body>
inline void TgaUnitBytes(HostStream* stream, TgaProc* proc, uint8_t* dest, uint32_t n) {
    TgaSave& save = proc->save;
    while (n != 0) {
        if (save.unitsLeft == 0) {
            if constexpr (Body == BodyRead::OneMove) {
                TgaUnitStartInBlock(stream, proc);
            } else {
                TgaUnitStart<Body>(stream, proc);
            }
        }
        if (save.unitPos == 0 && n >= save.unitSize) {
            const uint32_t whole = n / save.unitSize;
            const uint32_t repeats = whole < save.unitsLeft ? whole : save.unitsLeft;
            FillPattern(dest, save.unitBuf, save.unitSize, repeats);
            save.unitsLeft = static_cast<uint16_t>(save.unitsLeft - repeats);
            dest += repeats * save.unitSize;
            n -= repeats * save.unitSize;
            continue;
        }
        const uint32_t left = static_cast<uint32_t>(save.unitSize - save.unitPos);
        const uint32_t take = n < left ? n : left;
        memcpy(dest, save.unitBuf + save.unitPos, take);
        save.unitPos = static_cast<uint16_t>(save.unitPos + take);
        if (save.unitPos == save.unitSize) TgaUnitStep(save);
        dest += take;
        n -= take;
    }
}
