// VwGetRtns: fills the host's routine table by its version number.
#include "filter/exports.h"

namespace {

template <typename Fn>
VwRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

// Slots a host from version 1 on receives.
constexpr size_t kFirstSlotsEnd = 18;           // slots 0 to 17
constexpr uint16_t kDoSpecialFromVersion = 19;  // slot 18
constexpr uint16_t kSlots19FromVersion = 23;    // slots 19 to 22
constexpr size_t kSlots19Begin = 19;
constexpr size_t kSlots19End = 23;
constexpr uint16_t kSlots23FromVersion = 30;    // slots 23 to 33
constexpr size_t kSlots23End = 34;
constexpr size_t kAlwaysNullBegin = 34;         // slots 34 and 35

void NullSlots(VwRtnTable* table, size_t begin, size_t end) {
    for (size_t slot = begin; slot < end; ++slot) table->slot[slot] = nullptr;
}

}  // namespace

extern "C" void VwGetRtns(VwRtnTable* table, uint16_t hostVersion) {
    NullSlots(table, kAlwaysNullBegin, kVwRtnSlots);
    if (hostVersion == 0) return;

    const VwRoutine first[kFirstSlotsEnd] = {
        AsRoutine(VwStreamOpen),  AsRoutine(VwStreamSection), AsRoutine(VwStreamRead),
        AsRoutine(VwStreamTell),  AsRoutine(VwStreamSeek),    AsRoutine(VwGetInfo),
        AsRoutine(VwGetData),     AsRoutine(VwSetData),       AsRoutine(VwLocalUp),
        AsRoutine(VwLocalDown),   AsRoutine(VwAllocProc),     AsRoutine(VwFreeProc),
        AsRoutine(VwSetUser),     AsRoutine(VwSetSoRtn),      AsRoutine(VwStreamClose),
        nullptr,                  nullptr,                    AsRoutine(VwStreamReadRecord),
    };
    for (size_t slot = 0; slot < kFirstSlotsEnd; ++slot) table->slot[slot] = first[slot];

    if (hostVersion < kDoSpecialFromVersion) return;
    table->slot[kSlotDoSpecial] = AsRoutine(VwDoSpecial);
    if (hostVersion < kSlots19FromVersion) return;
    NullSlots(table, kSlots19Begin, kSlots19End);
    if (hostVersion < kSlots23FromVersion) return;
    NullSlots(table, kSlots19End, kSlots23End);
}
