// Calls of the host's output routines, always through the record's slots
// and with the two user values last.
#pragma once

#include "filter/exports.h"
#include "filter/output_slots.h"
#include "filter/tga_proc.h"

template <typename Fn>
inline Fn SoSlot(const TgaProc* proc, uint16_t rtnId) {
    return reinterpret_cast<Fn>(proc->soRoutines[SoRoutineSlot(rtnId)]);
}

// A boundary slot the host left at SODummy gives no answer, which counts as
// "go on": the read loop never takes a result from a routine that gives none.
inline int16_t SoBoundary(const TgaProc* proc, int32_t code) {
    const SoRoutine routine = proc->soRoutines[SoRoutineSlot(SoRtnBoundaryId)];
    if (routine == reinterpret_cast<SoRoutine>(SODummy)) return 0;
    return reinterpret_cast<SoRtnBoundaryFn>(routine)(code, 0, proc->userValue1,
                                                      proc->userValue2);
}

inline void SoSectionStart(const TgaProc* proc) {
    SoSlot<SoRtnSectionStartFn>(proc, SoRtnSectionStartId)(kSectionStartKind, 0, 0,
                                                           proc->userValue1, proc->userValue2);
}

inline void SoImageHeader(const TgaProc* proc) {
    SoSlot<SoRtnImageHeaderFn>(proc, SoRtnImageHeaderId)(&proc->header, proc->userValue1,
                                                         proc->userValue2);
}

inline void SoPaletteBegin(const TgaProc* proc) {
    SoSlot<SoRtnPaletteBeginFn>(proc, SoRtnPaletteBeginId)(proc->userValue1, proc->userValue2);
}

inline void SoPaletteEntry(const TgaProc* proc, uint8_t red, uint8_t green, uint8_t blue) {
    SoSlot<SoRtnPaletteEntryFn>(proc, SoRtnPaletteEntryId)(
        static_cast<int8_t>(red), static_cast<int8_t>(green), static_cast<int8_t>(blue),
        proc->userValue1, proc->userValue2);
}

inline void SoPaletteEnd(const TgaProc* proc) {
    SoSlot<SoRtnPaletteEndFn>(proc, SoRtnPaletteEndId)(proc->userValue1, proc->userValue2);
}

inline void SoScanLine(const TgaProc* proc) {
    SoSlot<SoRtnScanLineFn>(proc, SoRtnScanLineId)(proc->rowBuf, proc->userValue1,
                                                   proc->userValue2);
}
