// Every name the library exports. Nothing else leaves the library.
#pragma once

#include <cstdint>

#include "host/filter_info.h"
#include "host/filter_local.h"
#include "host/output_routines.h"
#include "host/routine_table.h"
#include "host/stream.h"

// Declares the C entry points with default visibility, so they stay exported even when the build
// hides symbols by default. VwAllocProc makes the record the stream calls take as proc, and
// VwFreeProc ends it. VwLocalUp resets the record's output slots, so VwSetSoRtn has to come after
// it.
#define VW_EXPORT __attribute__((visibility("default")))

extern "C" {
// A const object at namespace scope is internal to its source file unless first declared extern;
// these declarations give the definitions external linkage.
VW_EXPORT extern const TgaIdRecord TgaId;
VW_EXPORT extern const char* const version;

VW_EXPORT void VwGetRtns(VwRtnTable* table, uint16_t hostVersion);
VW_EXPORT TgaProc* VwAllocProc();
VW_EXPORT void VwFreeProc(TgaProc* proc);
VW_EXPORT void VwSetUser(void* userValue1, void* userValue2, TgaProc* proc);
// infoOut needs room for the answer its code selects: code 8 writes 12 bytes, code 1 writes 2.
VW_EXPORT int32_t VwGetInfo(void* infoOut, uint16_t infoCode);

VW_EXPORT void VwStreamReadRecord(...);
VW_EXPORT int32_t VwDoSpecial(...);
VW_EXPORT void VwGetSectionData(...);
VW_EXPORT void VwSetSectionData(...);

VW_EXPORT void VwLocalUp(void* hostValue, FilterLocal** localOut, TgaProc* proc);
VW_EXPORT void VwLocalDown(FilterLocal* local, void** hostValueOut);
VW_EXPORT void VwSetSoRtn(uint16_t rtnId, SoRoutine routine, TgaProc* proc);
VW_EXPORT void SODummy(...);

VW_EXPORT int32_t VwStreamTell(HostStream* stream, TgaProc* proc);
VW_EXPORT int32_t VwStreamSeek(HostStream* stream, TgaProc* proc);
VW_EXPORT void VwGetData(void* saveCopy, TgaProc* proc);
VW_EXPORT void VwSetData(const void* saveCopy, TgaProc* proc);

VW_EXPORT int32_t VwStreamOpen(HostStream* stream, uint16_t fileId, void* unused,
                               FilterInfo* info, TgaProc* proc);
VW_EXPORT void VwStreamClose(HostStream* stream, TgaProc* proc);
VW_EXPORT int32_t VwStreamSection(HostStream* stream, TgaProc* proc);
VW_EXPORT int32_t VwStreamRead(HostStream* stream, TgaProc* proc);
}
