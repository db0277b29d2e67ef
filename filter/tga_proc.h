// The instance record: everything one stream needs, in host memory. The
// host gets it from VwAllocProc, zero in every byte, and passes it as `proc`
// to every call on the stream; nothing of a stream lives anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/image_header.h"
#include "host/memory.h"
#include "host/output_routines.h"
#include "host/routine_table.h"
#include "input/block_reader.h"
#include "tga/span_loops.h"

// The largest unit the run-length decoder keeps; a raw packet's body beyond
// it is read and dropped.
constexpr size_t kUnitBufSize = 512;

// The save area: the part of the record the host copies out (VwGetData) and
// back (VwSetData) to resume later, with the stream position VwStreamTell
// recorded in it. Open clears it. It holds everything that is not in the
// stream itself: which row comes next and how far the run-length decoder
// is through its packet.
//
// A unit is what the run-length decoder holds and hands out again: for a
// run packet the one pixel value of its body, handed out `count` times; for
// a raw packet its whole body, handed out once. Its size is the packet's
// pixels times pixelDepth over 8 (the product first), at least 1 byte.
//
// Invariants, while unitsLeft is above 0: 1 <= unitSize <= kUnitBufSize and
// unitPos < unitSize. A save area from the host may break them; the read
// call checks them first (TgaUnitCheck) and drops a unit that does.
struct TgaSave {
    uint32_t savedPos;   // the position of the next byte, as VwStreamTell recorded it; VwStreamSeek's target
    uint16_t rowsDone;   // rows delivered so far: the next row's index in stored order
    uint16_t unitsLeft;  // times the current unit is still to be handed out; 0: the next byte read is a packet header
    uint16_t unitSize;   // bytes in the current unit
    uint16_t unitPos;    // index in unitBuf of the unit's next byte
    uint8_t unitBuf[kUnitBufSize];  // the current unit's bytes, in file order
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
    // Described to the host at section start; filled by open. Row delivery
    // reads imageWidth and imageHeight, section start tests imageFlags.
    ImageSectionHeader header;
    // The block reader's state, with its invariants: input/block_reader.h.
    BlockReader reader;
    SysHandle rowBufHandle;  // the row buffer's handle, from open to close; null without one
    uint8_t* rowBuf;         // the row buffer, locked while open: each row is built here and handed over
    uint32_t rowBytes;       // bytes of a delivered row: imageWidth times bitsPerPixel / 8
    // The TGA header's fields as open read them; 15 bits are held as 16.
    uint8_t imageType;
    uint8_t colourMapType;
    uint16_t mapFirstEntry;
    uint16_t mapLength;
    uint8_t mapEntryBits;
    uint8_t pixelDepth;  // stored bits per pixel: decides the unit size and the row loop
    uint8_t descriptor;
    uint8_t idLength;
    uint16_t rleFlag;  // 1 for the run-length types (9, 10, 11): bytes come through the unit decoder
    // The host's output routines by identifier (SoRoutineSlot), each
    // SODummy until the host installs its own; VwLocalUp resets them all.
    SoRoutine soRoutines[kSoRoutineSlots];
    void* userValue1;  // the host's user values (VwSetUser), last arguments of every output routine
    void* userValue2;
    SysHandle selfHandle;  // the record's own handle, for VwFreeProc
    // Beyond what the host knows of the record: the loops open found this
    // processor able to run. It lies outside the save area, so a position
    // restored into another instance keeps that instance's own answer.
    SpanLoops spanLoops;
};
static_assert(offsetof(TgaProc, save) == 0);
static_assert(offsetof(TgaProc, header) == 524);
static_assert(offsetof(TgaProc, reader) == 576);
static_assert(offsetof(TgaProc, reader.blockCount) == 576);
static_assert(offsetof(TgaProc, reader.blockEnd) == 580);
static_assert(offsetof(TgaProc, reader.block) == 584);
static_assert(offsetof(TgaProc, reader.bytesLeft) == 4680);
static_assert(offsetof(TgaProc, reader.readPtr) == 4688);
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
static_assert(offsetof(TgaProc, spanLoops) == offsetof(TgaProc, selfHandle) + 8);
static_assert(sizeof(TgaProc) == 5928);
