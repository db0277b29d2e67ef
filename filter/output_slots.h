// Where each output routine identifier keeps its routine in the record.
#pragma once

#include <cstdint>

#include "host/output_routines.h"

constexpr bool SoRoutineHasSlot(uint16_t rtnId) {
    return rtnId >= 1 && rtnId <= kSoRoutineLastId &&
           (rtnId < kSoRoutineGapFirst || rtnId > kSoRoutineGapLast);
}

// Identifiers above the gap move down by its width.
constexpr uint16_t SoRoutineSlot(uint16_t rtnId) {
    constexpr uint16_t kGap = kSoRoutineGapLast - kSoRoutineGapFirst + 1;
    return rtnId < kSoRoutineGapFirst ? rtnId - 1 : rtnId - 1 - kGap;
}
static_assert(SoRoutineSlot(1) == 0);
static_assert(SoRoutineSlot(118) == 117);
static_assert(SoRoutineSlot(121) == 118);
static_assert(SoRoutineSlot(kSoRoutineLastId) == kSoRoutineSlots - 1);
