// The routine table the filter fills for the host, the entry points behind
// its slots, and the exported data the host reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter_info.h"
#include "filter_local.h"
#include "output_routines.h"
#include "stream.h"

// The filter's instance record; opaque to hosts.
struct TgaProc;

typedef void (*VwRoutine)();

constexpr size_t kVwRtnSlots = 36;

struct VwRtnTable {
    VwRoutine slot[kVwRtnSlots];
};
static_assert(sizeof(VwRtnTable) == 288);

// Slot numbers of the routine table.
enum VwRtnSlot : size_t {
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
    kSlotDoSpecial = 18,
};

// File identifier of TGA files.
constexpr uint16_t kTgaFileId = 1512;

// Open's answers.
constexpr int32_t kOpenOk = 0;
constexpr int32_t kOpenNotTga = -1;
constexpr int32_t kOpenNoRowBytes = 9;
constexpr int32_t kOpenBadImageType = 10;
constexpr int32_t kOpenNoMemory = 13;

// Answers of section start and seek.
constexpr int32_t kStreamOk = 0;
constexpr int32_t kStreamFailed = -1;

// Answers of the read call.
constexpr int32_t kReadDelivered = 1;
constexpr int32_t kReadNotDeliverable = 0;

// Info query codes with a meaning of their own.
constexpr uint16_t kInfoSaveSize = 1;
constexpr uint16_t kInfoProcSize = 2;
constexpr uint16_t kInfoFileId = 7;
constexpr uint16_t kInfoBuildDate = 8;
constexpr uint16_t kInfoBuildTime = 9;

// The exported record describing the format.
constexpr size_t kTgaIdNameRoom = 33;
struct TgaIdRecord {
    uint16_t fileId;
    uint8_t kindByte;
    char formatName[kTgaIdNameRoom];
};
static_assert(offsetof(TgaIdRecord, fileId) == 0);
static_assert(offsetof(TgaIdRecord, kindByte) == 2);
static_assert(offsetof(TgaIdRecord, formatName) == 3);
static_assert(sizeof(TgaIdRecord) == 36);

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
typedef TgaProc* (*VwAllocProcFn)();
typedef void (*VwFreeProcFn)(TgaProc* proc);
typedef void (*VwSetUserFn)(void* userValue1, void* userValue2, TgaProc* proc);
typedef void (*VwSetSoRtnFn)(uint16_t rtnId, SoRoutine routine, TgaProc* proc);
typedef void (*VwStreamCloseFn)(HostStream* stream, TgaProc* proc);
typedef int32_t (*VwDoSpecialFn)(...);
typedef void (*VwGetRtnsFn)(VwRtnTable* table, uint16_t hostVersion);
