// VwGetRtns: fills the host's routine table by its version number.
#include "filter/exports.h"

namespace {

// Fills the host's table in steps gated by hostVersion; each early return leaves the slots of
// later steps as the host had them. Entry points of different signatures are stored as one pointer
// type, so a caller has to convert each back to its real type before the call.
template <typename Fn>
VwRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

// Slots a host from kVwVersionFirstSlots on receives.
constexpr size_t kFirstSlotsEnd = 18;           // slots 0 to 17
constexpr size_t kSlots19Begin = 19;            // slots 19 to 22: kVwVersionSlots19
constexpr size_t kSlots19End = 23;
constexpr size_t kSlots23End = 34;              // slots 23 to 33: kVwVersionAllSlots
constexpr size_t kAlwaysNullBegin = 34;         // slots 34 and 35

// The end is exclusive: 19 and 23 clear slots 19 to 22.
void NullSlots(VwRtnTable* table, size_t begin, size_t end) {
    for (size_t slot = begin; slot < end; ++slot) table->slot[slot] = nullptr;
}

}  // namespace

extern "C" void VwGetRtns(VwRtnTable* table, uint16_t hostVersion) {
    // Done ahead of the first version test, so these slots are null for every host.
    NullSlots(table, kAlwaysNullBegin, kVwRtnSlots);
    if (hostVersion < kVwVersionFirstSlots) return;

    // Position is the slot number: VwStreamOpen is 0, VwStreamReadRecord 17, with 15 and 16 null.
    // Reordering entries changes what the host calls.
    const VwRoutine first[kFirstSlotsEnd] = {
        AsRoutine(VwStreamOpen),  AsRoutine(VwStreamSection), AsRoutine(VwStreamRead),
        AsRoutine(VwStreamTell),  AsRoutine(VwStreamSeek),    AsRoutine(VwGetInfo),
        AsRoutine(VwGetData),     AsRoutine(VwSetData),       AsRoutine(VwLocalUp),
        AsRoutine(VwLocalDown),   AsRoutine(VwAllocProc),     AsRoutine(VwFreeProc),
        AsRoutine(VwSetUser),     AsRoutine(VwSetSoRtn),      AsRoutine(VwStreamClose),
        nullptr,                  nullptr,                    AsRoutine(VwStreamReadRecord),
    };
    for (size_t slot = 0; slot < kFirstSlotsEnd; ++slot) table->slot[slot] = first[slot];

    if (hostVersion < kVwVersionDoSpecial) return;
    table->slot[kSlotDoSpecial] = AsRoutine(VwDoSpecial);
    if (hostVersion < kVwVersionSlots19) return;
    NullSlots(table, kSlots19Begin, kSlots19End);
    if (hostVersion < kVwVersionAllSlots) return;
    NullSlots(table, kSlots19End, kSlots23End);
}
