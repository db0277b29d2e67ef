// The routine table the filter fills for the host, the entry points behind
// its slots, and the exported data the host reads.
#pragma once

#include "filter_info.h"
#include "filter_local.h"
#include "header_support.h"
#include "output_routines.h"
#include "stream.h"

// The filter's instance record; opaque to hosts.
typedef struct TgaProc TgaProc;

typedef void (*VwRoutine)(void);

TGA_CONSTANT(size_t, kVwRtnSlots, 36)

typedef struct VwRtnTable {
    VwRoutine slot[kVwRtnSlots];
} VwRtnTable;
TGA_STATIC_ASSERT(sizeof(VwRtnTable) == 288);

// Slot numbers of the routine table.
typedef enum VwRtnSlot {
    kSlotStreamOpen = 0,
    kSlotStreamSection = 1,
    kSlotStreamRead = 2,
    kSlotStreamTell = 3,
    kSlotStreamSeek = 4,
    kSlotGetInfo = 5,
    kSlotGetData = 6,
    kSlotSetData = 7,
    kSlotLocalUp = 8,
    kSlotLocalDown = 9,
    kSlotAllocProc = 10,
    kSlotFreeProc = 11,
    kSlotSetUser = 12,
    kSlotSetSoRtn = 13,
    kSlotStreamClose = 14,
    kSlotStreamReadRecord = 17,
    kSlotDoSpecial = 18
} VwRtnSlot;

// The host's version number decides which slots VwGetRtns writes: slots 0
// to 17 from the first version, DoSpecial's from kVwVersionDoSpecial, the
// null slots 19 to 22 and 23 to 33 from the next two. A host that announces
// kVwVersionAllSlots receives every slot.
TGA_CONSTANT(uint16_t, kVwVersionFirstSlots, 1)
TGA_CONSTANT(uint16_t, kVwVersionDoSpecial, 19)
TGA_CONSTANT(uint16_t, kVwVersionSlots19, 23)
TGA_CONSTANT(uint16_t, kVwVersionAllSlots, 30)

// File identifier of TGA files.
TGA_CONSTANT(uint16_t, kTgaFileId, 1512)

// Open's answers.
TGA_CONSTANT(int32_t, kOpenOk, 0)
TGA_CONSTANT(int32_t, kOpenNotTga, -1)
TGA_CONSTANT(int32_t, kOpenNoRowBytes, 9)
TGA_CONSTANT(int32_t, kOpenBadImageType, 10)
TGA_CONSTANT(int32_t, kOpenNoMemory, 13)

// Answers of section start and seek.
TGA_CONSTANT(int32_t, kStreamOk, 0)
TGA_CONSTANT(int32_t, kStreamFailed, -1)

// Answers of the read call.
TGA_CONSTANT(int32_t, kReadDelivered, 1)
TGA_CONSTANT(int32_t, kReadNotDeliverable, 0)

// Info query codes with a meaning of their own, and the query's answers.
TGA_CONSTANT(uint16_t, kInfoSaveSize, 1)
TGA_CONSTANT(uint16_t, kInfoProcSize, 2)
TGA_CONSTANT(uint16_t, kInfoFileId, 7)
TGA_CONSTANT(uint16_t, kInfoBuildDate, 8)
TGA_CONSTANT(uint16_t, kInfoBuildTime, 9)
TGA_CONSTANT(int32_t, kInfoAnswered, 1)
TGA_CONSTANT(int32_t, kInfoNotAnswered, 0)

// The save area VwGetData copies out and VwSetData back, as info query
// kInfoSaveSize reports it. Its first 32-bit word is the position that
// VwStreamTell records and VwStreamSeek returns to.
TGA_CONSTANT(size_t, kSaveAreaSize, 524)

// The exported record describing the format.
TGA_CONSTANT(size_t, kTgaIdNameRoom, 33)
typedef struct TgaIdRecord {
    uint16_t fileId;
    uint8_t kindByte;
    char formatName[kTgaIdNameRoom];
} TgaIdRecord;
TGA_STATIC_ASSERT(offsetof(TgaIdRecord, fileId) == 0);
TGA_STATIC_ASSERT(offsetof(TgaIdRecord, kindByte) == 2);
TGA_STATIC_ASSERT(offsetof(TgaIdRecord, formatName) == 3);
TGA_STATIC_ASSERT(sizeof(TgaIdRecord) == 36);

// Types of the entry points, as a host calls them through the table.
typedef int32_t (*VwStreamOpenFn)(HostStream* stream, uint16_t fileId, void* unused,
                                  FilterInfo* info, TgaProc* proc);
typedef int32_t (*VwStreamSectionFn)(HostStream* stream, TgaProc* proc);
typedef int32_t (*VwStreamReadFn)(HostStream* stream, TgaProc* proc);
typedef int32_t (*VwStreamTellFn)(HostStream* stream, TgaProc* proc);
typedef int32_t (*VwStreamSeekFn)(HostStream* stream, TgaProc* proc);
typedef int32_t (*VwGetInfoFn)(void* infoOut, uint16_t infoCode);
typedef void (*VwGetDataFn)(void* saveCopy, TgaProc* proc);
typedef void (*VwSetDataFn)(const void* saveCopy, TgaProc* proc);
typedef void (*VwLocalUpFn)(void* hostValue, FilterLocal** localOut, TgaProc* proc);
typedef void (*VwLocalDownFn)(FilterLocal* local, void** hostValueOut);
typedef TgaProc* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(TgaProc* proc);
typedef void (*VwSetUserFn)(void* userValue1, void* userValue2, TgaProc* proc);
typedef void (*VwSetSoRtnFn)(uint16_t rtnId, SoRoutine routine, TgaProc* proc);
typedef void (*VwStreamCloseFn)(HostStream* stream, TgaProc* proc);
// VwDoSpecial, in slot kSlotDoSpecial, does nothing and answers 0 whatever
// it is passed: a host calls it through the type of its own call.
typedef void (*VwGetRtnsFn)(VwRtnTable* table, uint16_t hostVersion);
