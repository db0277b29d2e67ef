// VwGetRtns: which slots of the host's table each host version receives.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "tests/support/frame_support.h"

namespace {

// What a slot holds once written: its routine, or null where this is "".
constexpr std::array<const char*, 19> kSlotRoutine = {
    "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell",  "VwStreamSeek",
    "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",     "VwLocalDown",
    "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",    "VwStreamClose",
    "",             "",                "VwStreamReadRecord",            "VwDoSpecial",
};

// One character per slot: 'r' the slot's routine, '0' null, '-' the host's
// own value left in place.
struct TableCase {
    uint16_t hostVersion;
    std::string_view slots;
};

// The versions come in pairs on either side of each change: 18 and 19 around slot 18, 22 and 23
// around slots 19 to 22, 29 and 30 around slots 23 to 33. Slots are counted from 0, so the closing
// "00" is slots 34 and 35, null for every version listed, even 0. 65535 is the largest value a
// uint16_t holds.
constexpr TableCase kCases[] = {
    {0, "----------------------------------00"},
    {1, "rrrrrrrrrrrrrrr00r----------------00"},
    {18, "rrrrrrrrrrrrrrr00r----------------00"},
    {19, "rrrrrrrrrrrrrrr00rr---------------00"},
    {22, "rrrrrrrrrrrrrrr00rr---------------00"},
    {23, "rrrrrrrrrrrrrrr00rr0000-----------00"},
    {29, "rrrrrrrrrrrrrrr00rr0000-----------00"},
    {30, "rrrrrrrrrrrrrrr00rr00000000000000000"},
    {65535, "rrrrrrrrrrrrrrr00rr00000000000000000"},
};

// Evaluated at compile time, so a row with a character too many or too few stops the build. The
// test below indexes each string up to kVwRtnSlots - 1, and string_view's operator[] does not
// check its range.
constexpr bool EveryCaseCoversEverySlot() {
    for (const TableCase& c : kCases) {
        if (c.slots.size() != kVwRtnSlots) return false;
    }
    return true;
}
static_assert(EveryCaseCoversEverySlot());

// The host's table with room on either side that must stay as it was.
constexpr size_t kGuardSlots = 2;
struct GuardedTable {
    VwRoutine before[kGuardSlots];
    VwRtnTable table;
    VwRoutine after[kGuardSlots];
};
// With no padding between the members, a write one or two slots outside the table lands in a guard
// and is noticed.
static_assert(offsetof(GuardedTable, table) == kGuardSlots * sizeof(VwRoutine));
static_assert(offsetof(GuardedTable, after) == offsetof(GuardedTable, table) + sizeof(VwRtnTable));

// Distinct per position, so a value moved from one slot to another shows.
VwRoutine Sentinel(size_t position) {
    // The value is only compared, never called. It is never null, so a slot left alone can't pass
    // for one set to null: slot 3 holds 0x5E5E000000000003.
    return reinterpret_cast<VwRoutine>(uintptr_t{0x5E5E'0000'0000'0000} + position);
}

}  // namespace

TEST(RoutineTable, EachHostVersionGetsItsSlotsAndKeepsTheRest) {
    const auto getRtns = Exported<VwGetRtnsFn>("VwGetRtns");
    ASSERT_NE(getRtns, nullptr);

    std::array<VwRoutine, kSlotRoutine.size()> routine{};
    for (size_t slot = 0; slot < kSlotRoutine.size(); ++slot) {
        // Slots 15 and 16 stay null here, and no case marks them 'r'.
        if (*kSlotRoutine[slot] == '\0') continue;
        routine[slot] = Exported<VwRoutine>(kSlotRoutine[slot]);
        ASSERT_NE(routine[slot], nullptr) << kSlotRoutine[slot] << " is not exported";
    }

    for (const TableCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "host version " << c.hostVersion);

        // Built afresh for each case, so nothing written for one version can satisfy the next.
        // Slots use positions 0 to 35 and the guards 100, 101, 200 and 201, so no two values
        // coincide.
        GuardedTable host{};
        for (size_t i = 0; i < kGuardSlots; ++i) {
            host.before[i] = Sentinel(100 + i);
            host.after[i] = Sentinel(200 + i);
        }
        for (size_t slot = 0; slot < kVwRtnSlots; ++slot) host.table.slot[slot] = Sentinel(slot);

        getRtns(&host.table, c.hostVersion);

        for (size_t slot = 0; slot < kVwRtnSlots; ++slot) {
            SCOPED_TRACE(testing::Message() << "slot " << slot);
            switch (c.slots[slot]) {
                case 'r':
                    // Only the first 19 slots have an entry in routine; an 'r' further on ends the
                    // test before the index is used.
                    ASSERT_LT(slot, routine.size());
                    EXPECT_EQ(host.table.slot[slot], routine[slot])
                        << "should hold " << kSlotRoutine[slot];
                    break;
                case '0':
                    EXPECT_EQ(host.table.slot[slot], nullptr);
                    break;
                default:
                    EXPECT_EQ(host.table.slot[slot], Sentinel(slot)) << "the host's value was overwritten";
            }
        }
        for (size_t i = 0; i < kGuardSlots; ++i) {
            EXPECT_EQ(host.before[i], Sentinel(100 + i)) << "written before the table";
            EXPECT_EQ(host.after[i], Sentinel(200 + i)) << "written past slot 35";
        }
    }
}

TEST(RoutineTable, ExportedRoutinesOutsideTheTableNeverAppearInIt) {
    const auto getRtns = Exported<VwGetRtnsFn>("VwGetRtns");
    ASSERT_NE(getRtns, nullptr);
    for (const char* name : {"VwGetSectionData", "VwSetSectionData", "SODummy"}) {
        SCOPED_TRACE(name);
        const auto routine = Exported<VwRoutine>(name);
        ASSERT_NE(routine, nullptr) << "not exported";
        VwRtnTable table{};
        // In the 65535 row no slot keeps the host's value, so this looks at the fullest table. Its
        // null slots can't match, since routine was just checked to be non-null.
        getRtns(&table, 65535);
        for (VwRoutine slot : table.slot) EXPECT_NE(slot, routine);
    }
}
