// VwGetData and VwSetData: the save area out to the host and back.
#include <cstring>

#include "filter/exports.h"
#include "filter/tga_proc.h"

extern "C" void VwGetData(void* saveCopy, TgaProc* proc) {
    memcpy(saveCopy, &proc->save, sizeof(TgaSave));
}

extern "C" void VwSetData(const void* saveCopy, TgaProc* proc) {
    memcpy(&proc->save, saveCopy, sizeof(TgaSave));
}
