// VwSetSoRtn and the do-nothing routine every slot starts with.
#include "filter/exports.h"
#include "filter/output_slots.h"
#include "filter/tga_proc.h"

extern "C" void SODummy(...) {}

extern "C" void VwSetSoRtn(uint16_t rtnId, SoRoutine routine, TgaProc* proc) {
    if (routine == nullptr) routine = reinterpret_cast<SoRoutine>(SODummy);
    if (!SoRoutineHasSlot(rtnId)) return;
    proc->soRoutines[SoRoutineSlot(rtnId)] = routine;
}
