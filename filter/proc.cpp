// The instance record's life: VwAllocProc, VwFreeProc, and the user values.
#include <cstring>

#include "filter/exports.h"
#include "filter/tga_proc.h"

extern "C" TgaProc* VwAllocProc() {
    SysHandle handle = SYSNativeAlloc(sizeof(TgaProc));
    if (handle == nullptr) return nullptr;
    auto* proc = static_cast<TgaProc*>(SYSNativeLock(handle));
    if (proc == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    memset(proc, 0, sizeof(TgaProc));
    proc->selfHandle = handle;
    // The record stays locked until VwFreeProc.
    return proc;
}

extern "C" void VwFreeProc(TgaProc* proc) {
    SysHandle handle = proc->selfHandle;
    if (handle == nullptr) return;
    // The record lives in the handle's memory: nothing of it is touched after the unlock.
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

extern "C" void VwSetUser(void* userValue1, void* userValue2, TgaProc* proc) {
    proc->userValue1 = userValue1;
    proc->userValue2 = userValue2;
}
