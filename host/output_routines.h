// Output routines that the host installs by identifier and the filter calls.
// Every one receives the two user values last, userValue1 first.
#pragma once

#include "header_support.h"
#include "image_header.h"

// A slot holds any routine; it is cast to its own type when called.
typedef void (*SoRoutine)(void);

// Identifiers the filter calls.
TGA_CONSTANT(uint16_t, SoRtnBoundaryId, 5)
TGA_CONSTANT(uint16_t, SoRtnSectionStartId, 18)
TGA_CONSTANT(uint16_t, SoRtnImageHeaderId, 26)
TGA_CONSTANT(uint16_t, SoRtnPaletteBeginId, 27)
TGA_CONSTANT(uint16_t, SoRtnPaletteEntryId, 28)
TGA_CONSTANT(uint16_t, SoRtnPaletteEndId, 29)
TGA_CONSTANT(uint16_t, SoRtnScanLineId, 30)

// Identifiers 1 to kSoRoutineLastId have slots, but for the two gap ids.
TGA_CONSTANT(uint16_t, kSoRoutineLastId, 148)
TGA_CONSTANT(uint16_t, kSoRoutineGapFirst, 119)
TGA_CONSTANT(uint16_t, kSoRoutineGapLast, 120)
TGA_CONSTANT(uint16_t, kSoRoutineSlots, kSoRoutineLastId - (kSoRoutineGapLast - kSoRoutineGapFirst + 1))
TGA_STATIC_ASSERT(kSoRoutineSlots == 146);

// Boundary codes.
TGA_CONSTANT(int32_t, BoundaryEnd, 2)
TGA_CONSTANT(int32_t, BoundaryRow, 8)

// Arguments of section start.
TGA_CONSTANT(int32_t, kSectionStartKind, 4)

// Non-zero after BoundaryRow ends the read call.
typedef int16_t (*SoRtnBoundaryFn)(int32_t code, int32_t zero, void* userValue1, void* userValue2);
typedef void (*SoRtnSectionStartFn)(int32_t kind, int32_t zero1, int32_t zero2, void* userValue1,
                                    void* userValue2);
typedef void (*SoRtnImageHeaderFn)(const ImageSectionHeader* header, void* userValue1,
                                   void* userValue2);
typedef void (*SoRtnPaletteBeginFn)(void* userValue1, void* userValue2);
// Components are signed: the host reads their 8 bits as 0 to 255.
typedef void (*SoRtnPaletteEntryFn)(int8_t red, int8_t green, int8_t blue, void* userValue1,
                                    void* userValue2);
typedef void (*SoRtnPaletteEndFn)(void* userValue1, void* userValue2);
typedef void (*SoRtnScanLineFn)(const uint8_t* row, void* userValue1, void* userValue2);
