// The run-length decoder: packets in, the bytes of an uncompressed image out.
// Its whole state lives in the save area, so a restored save area and position
// resume in the middle of a unit.
#pragma once

#include <cstdint>
#include <cstring>

#include "filter/tga_proc.h"
#include "host/stream.h"

// Reads the next packet whole and makes its body the current unit.
void TgaUnitStart(HostStream* stream, TgaProc* proc);

// A save area may come back from the host as anything: a unit that could
// index outside unitBuf counts as no unit in progress.
void TgaUnitCheck(TgaProc* proc);

inline uint8_t TgaUnitByte(HostStream* stream, TgaProc* proc) {
    TgaSave& save = proc->save;
    if (save.unitsLeft == 0) [[unlikely]] TgaUnitStart(stream, proc);
    const uint8_t byte = save.unitBuf[save.unitPos++];
    if (save.unitPos == save.unitSize) {
        --save.unitsLeft;
        save.unitPos = 0;
    }
    return byte;
}

// The same as `n` calls of TgaUnitByte, copying what is left of the unit as one run.
inline void TgaUnitBytes(HostStream* stream, TgaProc* proc, uint8_t* dest, uint32_t n) {
    TgaSave& save = proc->save;
    while (n != 0) {
        if (save.unitsLeft == 0) TgaUnitStart(stream, proc);
        if (save.unitSize == 1) {
            // A run of single bytes: all its repeats at once.
            const uint32_t take = n < save.unitsLeft ? n : save.unitsLeft;
            memset(dest, save.unitBuf[0], take);
            save.unitsLeft = static_cast<uint16_t>(save.unitsLeft - take);
            dest += take;
            n -= take;
            continue;
        }
        const uint32_t left = static_cast<uint32_t>(save.unitSize - save.unitPos);
        const uint32_t take = n < left ? n : left;
        memcpy(dest, save.unitBuf + save.unitPos, take);
        save.unitPos = static_cast<uint16_t>(save.unitPos + take);
        if (save.unitPos == save.unitSize) {
            --save.unitsLeft;
            save.unitPos = 0;
        }
        dest += take;
        n -= take;
    }
}
