// The run-length decoder: packets in, the bytes of an uncompressed image out.
// Its whole state lives in the save area, so a restored save area and position
// resume in the middle of a unit.
#pragma once

#include <cstdint>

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
