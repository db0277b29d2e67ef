// The instance record's life through the host's memory services, the user
// values, and the entry points that have nothing to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/support/frame_support.h"

namespace {

class InstanceRecord : public FrameTest {};

// Both offsets come from the structure itself, so the byte checks below follow a change of layout.
constexpr size_t kSelfHandleAt = offsetof(TgaProc, selfHandle);
constexpr size_t kUserValuesAt = offsetof(TgaProc, userValue1);

}  // namespace

// Dirties the heap first, so that the zeros must come from allocProc, then follows the record
// through its release.
TEST_F(InstanceRecord, FreshRecordIsZeroInEveryByteButItsOwnHandle) {
    // The stand-in's memory is the process heap: leave garbage where the record will go.
    DirtyHostMemory(sizeof(TgaProc));
    const StandInMemStats before = MemStats();

    TgaProc* proc = Filter().allocProc()();
    ASSERT_NE(proc, nullptr);
    const std::vector<uint8_t> bytes = BytesOf(proc);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Skips exactly the bytes of selfHandle, the one field that must be non-zero in a fresh
        // record.
        if (i >= kSelfHandleAt && i < kSelfHandleAt + sizeof(SysHandle)) continue;
        ASSERT_EQ(bytes[i], 0) << "byte " << i << " of the new record";
    }

    const StandInMemStats held = MemStats();
    EXPECT_EQ(held.liveHandles, before.liveHandles + 1);
    EXPECT_EQ(held.lockedHandles, before.lockedHandles + 1) << "the record must stay locked";
    // selfHandle is the handle of this very memory.
    ASSERT_NE(proc->selfHandle, nullptr);
    EXPECT_NE(static_cast<void*>(proc->selfHandle), static_cast<void*>(proc));
    // Locking the stored handle must give back the record's own address, which ties the handle to
    // this memory and not to another block.
    EXPECT_EQ(SYSNativeLock(proc->selfHandle), proc);
    // Balances the extra lock just taken; without it the locked count after freeProc would not
    // match the first snapshot.
    SYSNativeUnlock(proc->selfHandle);

    Filter().freeProc()(proc);
    const StandInMemStats after = MemStats();
    EXPECT_EQ(after.lockedHandles, before.lockedHandles);
    EXPECT_EQ(after.badCalls, 0u);
}

// A failed allocation stops before the lock. A failed lock must free the handle but not unlock it,
// as no lock was obtained.
TEST_F(InstanceRecord, FailedAllocOrLockAnswersNullAndKeepsNothing) {
    struct Case {
        const char* name;
        void (*arm)(uint32_t nth);
        uint64_t allocCalls, lockCalls, freeCalls;
    };
    const Case cases[] = {
        {"alloc gives no handle", StandInMemFailAlloc, 1, 0, 0},
        {"lock gives no pointer", StandInMemFailLock, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StandInMemStats before = MemStats();
        // The reset puts the call counters at zero, so they are checked as absolute numbers,
        // whereas live and locked handles are compared with the snapshot.
        StandInMemResetCalls();
        c.arm(1);

        EXPECT_EQ(Filter().allocProc()(), nullptr);

        const StandInMemStats after = MemStats();
        EXPECT_EQ(after.allocCalls, c.allocCalls);
        EXPECT_EQ(after.lockCalls, c.lockCalls);
        EXPECT_EQ(after.unlockCalls, 0u);
        EXPECT_EQ(after.freeCalls, c.freeCalls);
        EXPECT_EQ(after.badCalls, 0u);
        EXPECT_EQ(after.liveHandles, before.liveHandles);
        EXPECT_EQ(after.lockedHandles, before.lockedHandles);
        c.arm(0);
    }
}

TEST_F(InstanceRecord, FreeProcUnlocksAndFreesItsHandleOnceAndCallsNothingElse) {
    TgaProc* proc = Filter().allocProc()();
    ASSERT_NE(proc, nullptr);
    const StandInMemStats before = MemStats();
    StandInMemResetCalls();

    // The record's memory is gone after this call, so the checks use only the host's counters and
    // never read through proc.
    Filter().freeProc()(proc);

    const StandInMemStats after = MemStats();
    EXPECT_EQ(after.allocCalls, 0u);
    EXPECT_EQ(after.lockCalls, 0u);
    EXPECT_EQ(after.unlockCalls, 1u);
    EXPECT_EQ(after.freeCalls, 1u);
    // An unlock after the free, or a handle other than selfHandle, counts here.
    EXPECT_EQ(after.badCalls, 0u);
    EXPECT_EQ(after.liveHandles, before.liveHandles - 1);
    EXPECT_EQ(after.lockedHandles, before.lockedHandles - 1);
}

TEST_F(InstanceRecord, FreeProcOfRecordWithoutHandleCallsNoService) {
    auto orphan = std::make_unique<TgaProc>();  // zero, as if never allocated
    Filter().freeProc()(orphan.get());

    const StandInMemStats after = MemStats();
    // Unsigned counters add up to zero only if each is zero. This test makes no reset, so nothing
    // that unlocks or frees may be put ahead of this check.
    EXPECT_EQ(after.unlockCalls + after.freeCalls + after.badCalls, 0u);
    const std::vector<uint8_t> bytes = BytesOf(orphan.get());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<ptrdiff_t>(bytes.size()));
}

TEST_F(InstanceRecord, SetUserKeepsTheLatestPairAndTouchesNothingElse) {
    ScopedProc proc;
    ASSERT_NE(proc.get(), nullptr);
    // These variables serve only as distinct addresses; their values are never read.
    int first1 = 0, first2 = 0, second1 = 0;
    const std::vector<uint8_t> untouched = BytesOf(proc.get());

    Filter().setUser()(&first1, &first2, proc.get());
    EXPECT_EQ(proc->userValue1, &first1);
    EXPECT_EQ(proc->userValue2, &first2);
    // A null second value is stored like any other.
    Filter().setUser()(&second1, nullptr, proc.get());
    EXPECT_EQ(proc->userValue1, &second1);
    EXPECT_EQ(proc->userValue2, nullptr);

    std::vector<uint8_t> bytes = BytesOf(proc.get());
    // Blanks both pointers in the copy, which then has to equal the fresh record, where they were
    // null. One fill covers the two because userValue2 is expected directly after userValue1.
    std::fill_n(bytes.begin() + kUserValuesAt, 2 * sizeof(void*), 0);
    EXPECT_EQ(bytes, untouched);
}

TEST_F(InstanceRecord, DoNothingRoutinesIgnoreWhateverTheyArePassed) {
    ScopedProc proc;
    ASSERT_NE(proc.get(), nullptr);
    // Puts non-zero values into the record, so a routine that cleared them would show in the final
    // comparison.
    Filter().setUser()(proc.get(), proc.get(), proc.get());
    const std::vector<uint8_t> untouched = BytesOf(proc.get());
    StandInMemResetCalls();
    using AnyFn = void (*)(...);
    using DoSpecialFn = int32_t (*)(...);

    const auto doSpecial = Filter().slot<DoSpecialFn>(kSlotDoSpecial);
    // The table slot and the exported name must be the same function, so the calls below cover
    // both ways to reach it.
    ASSERT_EQ(reinterpret_cast<void*>(doSpecial), Filter().symbol("VwDoSpecial"));
    EXPECT_EQ(doSpecial(), 0);
    EXPECT_EQ(doSpecial(proc.get()), 0);
    EXPECT_EQ(doSpecial(nullptr, nullptr, 7, -1), 0);
    EXPECT_EQ(doSpecial(reinterpret_cast<void*>(1), 0xFFFF, 2.5, "text", proc.get(), 9, 10, 11), 0);

    const AnyFn doNothing[] = {
        Filter().slot<AnyFn>(kSlotStreamReadRecord),
        Exported<AnyFn>("VwGetSectionData"),
        Exported<AnyFn>("VwSetSectionData"),
    };
    // Each routine is called with from none to nine arguments, pointers, integers and doubles
    // mixed. Addresses such as 1 and -1 would normally fault if a routine followed them.
    for (const AnyFn routine : doNothing) {
        ASSERT_NE(routine, nullptr);
        routine();
        routine(nullptr, proc.get());
        routine(reinterpret_cast<void*>(1), reinterpret_cast<void*>(-1), 42, proc.get());
        routine(proc.get(), proc.get(), proc.get(), 1.0, 2, 3, 4, 5, 6);
    }

    EXPECT_EQ(BytesOf(proc.get()), untouched);
    const StandInMemStats after = MemStats();
    // The record bytes show that nothing was written there; this sum shows that no memory service
    // was called either.
    EXPECT_EQ(after.allocCalls + after.lockCalls + after.unlockCalls + after.freeCalls, 0u);
}
