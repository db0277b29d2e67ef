// The instance record: everything one stream needs, in host memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/image_header.h"
#include "host/memory.h"
#include "host/output_routines.h"
#include "host/routine_table.h"

constexpr size_t kBlockSize = 4096;
constexpr size_t kUnitBufSize = 512;

// The part of the record the host copies out and back to resume later.
struct TgaSave {
    uint32_t savedPos;
    uint16_t rowsDone;
    uint16_t unitsLeft;
    uint16_t unitSize;
    uint16_t unitPos;
    uint8_t unitBuf[kUnitBufSize];
};
static_assert(offsetof(TgaSave, savedPos) == 0);
static_assert(offsetof(TgaSave, rowsDone) == 4);
static_assert(offsetof(TgaSave, unitsLeft) == 6);
static_assert(offsetof(TgaSave, unitSize) == 8);
static_assert(offsetof(TgaSave, unitPos) == 10);
static_assert(offsetof(TgaSave, unitBuf) == 12);
static_assert(sizeof(TgaSave) == kSaveAreaSize);

struct TgaProc {
    TgaSave save;
    ImageSectionHeader header;
    int16_t blockCount;
    uint32_t blockEnd;
    uint8_t block[kBlockSize];
    int16_t bytesLeft;
    const uint8_t* readPtr;
    SysHandle rowBufHandle;
    uint8_t* rowBuf;
    uint32_t rowBytes;
    uint8_t imageType;
    uint8_t colourMapType;
    uint16_t mapFirstEntry;
    uint16_t mapLength;
    uint8_t mapEntryBits;
    uint8_t pixelDepth;
    uint8_t descriptor;
    uint8_t idLength;
    uint16_t rleFlag;
    SoRoutine soRoutines[kSoRoutineSlots];
    void* userValue1;
    void* userValue2;
    SysHandle selfHandle;
};
static_assert(offsetof(TgaProc, save) == 0);
static_assert(offsetof(TgaProc, header) == 524);
static_assert(offsetof(TgaProc, blockCount) == 576);
static_assert(offsetof(TgaProc, blockEnd) == 580);
static_assert(offsetof(TgaProc, block) == 584);
static_assert(offsetof(TgaProc, bytesLeft) == 4680);
static_assert(offsetof(TgaProc, readPtr) == 4688);
static_assert(offsetof(TgaProc, rowBufHandle) == 4696);
static_assert(offsetof(TgaProc, rowBuf) == 4704);
static_assert(offsetof(TgaProc, rowBytes) == 4712);
static_assert(offsetof(TgaProc, imageType) == 4716);
static_assert(offsetof(TgaProc, colourMapType) == 4717);
static_assert(offsetof(TgaProc, mapFirstEntry) == 4718);
static_assert(offsetof(TgaProc, mapLength) == 4720);
static_assert(offsetof(TgaProc, mapEntryBits) == 4722);
static_assert(offsetof(TgaProc, pixelDepth) == 4723);
static_assert(offsetof(TgaProc, descriptor) == 4724);
static_assert(offsetof(TgaProc, idLength) == 4725);
static_assert(offsetof(TgaProc, rleFlag) == 4726);
// The filter's own part ends here; the host learns this size from info code 2.
constexpr size_t kProcOwnSize = 4728;
static_assert(offsetof(TgaProc, soRoutines) == kProcOwnSize);
static_assert(offsetof(TgaProc, userValue1) == kProcOwnSize + 8 * kSoRoutineSlots);
static_assert(offsetof(TgaProc, userValue2) == offsetof(TgaProc, userValue1) + 8);
static_assert(offsetof(TgaProc, selfHandle) == offsetof(TgaProc, userValue2) + 8);
static_assert(sizeof(TgaProc) == 5920);
