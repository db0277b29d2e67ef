// Host memory services: memory the host may move, reached through handles.
#pragma once

#include "header_support.h"

// An opaque handle; null means "no handle".
typedef struct SysMemory* SysHandle;

TGA_BEGIN_C_DECLS
// Gives a handle to at least `size` bytes, or null.
SysHandle SYSNativeAlloc(size_t size);
// Gives a pointer that stays valid until the handle is unlocked, or null.
void* SYSNativeLock(SysHandle handle);
void SYSNativeUnlock(SysHandle handle);
// Releases an unlocked handle.
void SYSNativeFree(SysHandle handle);
TGA_END_C_DECLS
