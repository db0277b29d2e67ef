// Host memory services: memory the host may move, reached through handles.
#pragma once

#include <cstddef>

// An opaque handle; null means "no handle".
typedef struct SysMemory* SysHandle;

extern "C" {
// Gives a handle to at least `size` bytes, or null.
SysHandle SYSNativeAlloc(size_t size);
// Gives a pointer that stays valid until the handle is unlocked, or null.
void* SYSNativeLock(SysHandle handle);
void SYSNativeUnlock(SysHandle handle);
// Releases an unlocked handle.
void SYSNativeFree(SysHandle handle);
}
