// The stand-in host libraries that every other suite measures the filter
// with: handles, lock tracking, misuse counted and harmless, injected
// faults, and the option store.
#include <gtest/gtest.h>

#include <array>

#include "tests/support/frame_support.h"

namespace {

// The base fixture fails a test that ends with a different number of live handles, so each test
// here has to free what it allocates.
class StandInMemory : public FrameTest {};

// A handle together with the memory it locks to, given back at the end.
class LockedBlock {
public:
    // A failed allocation or lock is not reported here: memory() stays null, and the tests check
    // that before they write.
    explicit LockedBlock(size_t size) : handle_(SYSNativeAlloc(size)) {
        if (handle_ != nullptr) memory_ = SYSNativeLock(handle_);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    // Unlocks only when the lock succeeded, so that the block undoes exactly its own lock, and
    // does so before the free.
    ~LockedBlock() {
        if (handle_ == nullptr) return;
        if (memory_ != nullptr) SYSNativeUnlock(handle_);
        SYSNativeFree(handle_);
    }
    SysHandle handle() const { return handle_; }
    void* memory() const { return memory_; }

private:
    SysHandle handle_;
    void* memory_ = nullptr;
};

// TearDown clears both ids, so a value set by one test is not found by the next.
class StandInOptions : public ::testing::Test {
protected:
    // Ids no code of ours reads.
    static constexpr int32_t kId = 7001;
    static constexpr int32_t kOtherId = 7002;
    void TearDown() override {
        UTClearGlobalOption(kId);
        UTClearGlobalOption(kOtherId);
    }
};

}  // namespace

TEST_F(StandInMemory, HandlesAreNoPointersAndLockToWritableMemory) {
    constexpr size_t kSize = 5920;
    LockedBlock a(kSize);
    LockedBlock b(kSize);
    ASSERT_NE(a.handle(), nullptr);
    ASSERT_NE(a.memory(), nullptr);
    ASSERT_NE(b.memory(), nullptr);
    EXPECT_NE(a.handle(), b.handle());
    EXPECT_NE(a.memory(), b.memory());
    // If the handle equalled the address, code that forgot to lock would still work here, and no
    // test would notice.
    EXPECT_NE(static_cast<void*>(a.handle()), a.memory());
    EXPECT_NE(static_cast<void*>(b.handle()), b.memory());
    // All of it is usable: AddressSanitizer watches the ends.
    memset(a.memory(), 0x11, kSize);
    // Filling b after a makes the check of a's last byte also show that the two blocks do not
    // overlap.
    memset(b.memory(), 0x22, kSize);
    EXPECT_EQ(static_cast<uint8_t*>(a.memory())[kSize - 1], 0x11);
    // A second lock gives the same memory.
    EXPECT_EQ(SYSNativeLock(a.handle()), a.memory());
    // Undoes only the extra lock above; the destructor undoes the first one.
    SYSNativeUnlock(a.handle());
}

TEST_F(StandInMemory, LockedHandlesCountHandlesLockedMoreOftenThanUnlocked) {
    const uint64_t locked = MemStats().lockedHandles;
    SysHandle handle = SYSNativeAlloc(64);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(MemStats().lockedHandles, locked) << "a new handle is not locked";

    struct Step {
        const char* what;
        void (*call)(SysHandle);
        // Relative to the count before the test. It counts handles, not locks, so it stays 1 when
        // the same handle is locked twice.
        uint64_t lockedAfter;
    };
    // The steps share one handle and depend on their order. Its locks go 1, 2, 1, 0, stay at 0 for
    // the surplus unlock, then return to 1. That last lock shows that the surplus unlock did not
    // leave the count below zero. The free has to come last, since it ends the handle.
    const Step steps[] = {
        {"first lock", [](SysHandle h) { SYSNativeLock(h); }, 1},
        {"second lock", [](SysHandle h) { SYSNativeLock(h); }, 1},
        {"one unlock of two locks", SYSNativeUnlock, 1},
        {"the last unlock", SYSNativeUnlock, 0},
        {"an unlock too many", SYSNativeUnlock, 0},
        {"locked again", [](SysHandle h) { SYSNativeLock(h); }, 1},
        {"freed while locked", SYSNativeFree, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.call(handle);
        EXPECT_EQ(MemStats().lockedHandles, locked + step.lockedAfter);
    }
}

TEST_F(StandInMemory, CallsWithHandlesThatAreNotLiveAreCountedAndHarmless) {
    // Supplies a pointer that is valid memory but not a handle, for the third row of the table.
    LockedBlock keeper(32);
    ASSERT_NE(keeper.memory(), nullptr);

    // A freed handle whose slot a new block has taken since.
    SysHandle stale = SYSNativeAlloc(32);
    ASSERT_NE(stale, nullptr);
    SYSNativeFree(stale);
    LockedBlock successor(32);
    ASSERT_NE(successor.memory(), nullptr);

    struct BadHandle {
        const char* what;
        SysHandle handle;
    };
    // The tagged row is 0xA500000000FFFFFF: the tag in the top byte and a large index in the low
    // bits. The generation row flips only bit 40 of the successor's handle, so every other bit
    // still matches a live one.
    const BadHandle badHandles[] = {
        {"null", nullptr},
        {"freed, slot reused", stale},
        {"a locked pointer", reinterpret_cast<SysHandle>(keeper.memory())},
        {"tagged, index out of range", reinterpret_cast<SysHandle>(uintptr_t{0xA5} << 56 | 0x00FFFFFF)},
        {"a live handle with another generation",
         reinterpret_cast<SysHandle>(reinterpret_cast<uintptr_t>(successor.handle()) ^ (uintptr_t{1} << 40))},
    };
    // Taken once both blocks are live and locked, so any bad call that touched either of them
    // would change these counts.
    const StandInMemStats before = MemStats();
    uint64_t bad = before.badCalls;
    for (const BadHandle& h : badHandles) {
        SCOPED_TRACE(h.what);
        EXPECT_EQ(SYSNativeLock(h.handle), nullptr);
        SYSNativeUnlock(h.handle);
        SYSNativeFree(h.handle);
        // Lock, unlock and free each count once, null included, so the five rows add 15 bad calls
        // in all.
        bad += 3;
        const StandInMemStats after = MemStats();
        EXPECT_EQ(after.badCalls, bad);
        EXPECT_EQ(after.liveHandles, before.liveHandles);
        EXPECT_EQ(after.lockedHandles, before.lockedHandles);
    }
    // The live blocks are untouched and still theirs: AddressSanitizer would
    // report a write into memory given back.
    memset(keeper.memory(), 0x33, 32);
    memset(successor.memory(), 0x44, 32);
    EXPECT_EQ(SYSNativeLock(successor.handle()), successor.memory());
    SYSNativeUnlock(successor.handle());
}

TEST_F(StandInMemory, RepeatedUnlockAndFreeNeverReleaseTwice) {
    SysHandle handle = SYSNativeAlloc(48);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(SYSNativeLock(handle), nullptr);
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
    // Taken after the proper unlock and free, so the difference below comes only from the three
    // calls on the dead handle.
    const StandInMemStats before = MemStats();

    // AddressSanitizer reports a second free() of the memory.
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
    EXPECT_EQ(SYSNativeLock(handle), nullptr);

    const StandInMemStats after = MemStats();
    EXPECT_EQ(after.badCalls, before.badCalls + 3);
    EXPECT_EQ(after.liveHandles, before.liveHandles);
    EXPECT_EQ(after.lockedHandles, before.lockedHandles);
}

// Each fault is armed for call 0 to 3 and then five calls are made. With nth = 2, call 1 works,
// call 2 fails and calls 3 to 5 work again, so a lock run ends with four more locked handles.
// Calls are numbered from 1, so nth = 0 matches none of them.
TEST_F(StandInMemory, InjectedFaultHitsExactlyTheNthCall) {
    struct Fault {
        const char* service;
        void (*arm)(uint32_t);
    };
    const Fault faults[] = {{"alloc", StandInMemFailAlloc}, {"lock", StandInMemFailLock}};
    // More than the largest nth, so that the calls after the failing one are checked as well.
    constexpr size_t kCalls = 5;
    for (const Fault& fault : faults) {
        for (uint32_t nth = 0; nth <= 3; ++nth) {
            SCOPED_TRACE(testing::Message() << fault.service << ", call " << nth << " fails (0: none)");
            std::array<SysHandle, kCalls> handles{};
            // Allocated before the fault is armed, so that the loop below makes nothing but lock
            // calls.
            if (fault.arm == StandInMemFailLock) {
                for (SysHandle& h : handles) h = SYSNativeAlloc(16);
            }
            const uint64_t locked = MemStats().lockedHandles;
            fault.arm(nth);
            uint64_t lockedNow = 0;
            for (size_t call = 1; call <= kCalls; ++call) {
                SysHandle& h = handles[call - 1];
                // In an alloc run the result is stored in h even when it is null, which lets the
                // cleanup below skip the failed call.
                const bool worked = fault.arm == StandInMemFailAlloc ? (h = SYSNativeAlloc(16)) != nullptr
                                                                     : SYSNativeLock(h) != nullptr;
                EXPECT_EQ(worked, call != nth) << "call " << call;
                if (worked && fault.arm == StandInMemFailLock) ++lockedNow;
            }
            EXPECT_EQ(MemStats().lockedHandles, locked + lockedNow) << "a failed lock counts as locked";
            for (SysHandle h : handles) {
                if (h == nullptr) continue;
                // The handle whose lock failed is unlocked too. That is one unlock too many, which
                // leaves the locked count as it was.
                if (fault.arm == StandInMemFailLock) SYSNativeUnlock(h);
                SYSNativeFree(h);
            }
        }
    }
    // 0 cancels a fault still waiting.
    StandInMemFailAlloc(2);
    StandInMemFailAlloc(0);
    // Three calls go past the second one, which would fail if the fault were still armed.
    for (int call = 0; call < 3; ++call) {
        SysHandle h = SYSNativeAlloc(16);
        EXPECT_NE(h, nullptr);
        SYSNativeFree(h);
    }
}

TEST_F(StandInMemory, ResetCallsZeroesCountersButKeepsTheBalance) {
    LockedBlock block(16);
    ASSERT_NE(block.memory(), nullptr);
    // A bad call made on purpose, so that badCalls too has something to lose in the reset.
    SYSNativeFree(nullptr);
    const StandInMemStats before = MemStats();
    ASSERT_NE(before.allocCalls, 0u);
    StandInMemResetCalls();
    const StandInMemStats after = MemStats();
    EXPECT_EQ(after.allocCalls + after.lockCalls + after.unlockCalls + after.freeCalls + after.badCalls, 0u);
    EXPECT_EQ(after.liveHandles, before.liveHandles);
    EXPECT_EQ(after.lockedHandles, before.lockedHandles);
}

TEST_F(StandInOptions, DeliversACopyOfTheValueWhenThereIsRoom) {
    std::array<uint8_t, 6> stored = {1, 2, 3, 4, 5, 6};
    UTSetGlobalOption(kId, stored.data(), stored.size());
    stored.fill(0);  // the store keeps its own copy

    struct Case {
        uint32_t room;
        bool found;
        // The size argument works both ways: the room goes in and the size of the stored value
        // comes out, even when nothing is copied.
        uint32_t sizeAfter;
        size_t bytesWritten;
    };
    const Case cases[] = {
        {16, true, 6, 6},
        {6, true, 6, 6},   // an exact fit
        {5, false, 6, 0},  // too small: the size needed comes back
        {0, false, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room);
        std::array<uint8_t, 16> value;
        // A filler that does not occur in the stored value, so that each byte the call leaves
        // alone can be told apart.
        value.fill(0xEE);
        uint32_t size = c.room;
        const int32_t result = UTGetGlobalOption(kId, value.data(), &size);
        EXPECT_EQ(result == kOptionFound, c.found);
        EXPECT_EQ(size, c.sizeAfter);
        for (size_t i = 0; i < value.size(); ++i) {
            // Stored byte i is i + 1. With room 16, bytes 0 to 5 read 1 to 6 and the rest stay
            // 0xEE; with room 5 all sixteen stay 0xEE, so a partial copy fails the test.
            EXPECT_EQ(value[i], i < c.bytesWritten ? i + 1 : 0xEE) << "byte " << i;
        }
    }
}

TEST_F(StandInOptions, LatestValueWinsAndClearedOrUnknownOptionsAreUnreadable) {
    const std::array<uint8_t, 4> first = {1, 1, 1, 1};
    const std::array<uint8_t, 2> second = {9, 8};
    UTSetGlobalOption(kId, first.data(), first.size());
    // Shorter than the first value on purpose: if bytes of the old value survived, value[2] would
    // read 1 instead of 0.
    UTSetGlobalOption(kId, second.data(), second.size());
    UTSetGlobalOption(kOtherId, first.data(), first.size());

    std::array<uint8_t, 16> value{};
    uint32_t size = value.size();
    ASSERT_EQ(UTGetGlobalOption(kId, value.data(), &size), kOptionFound);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(value[0], 9);
    EXPECT_EQ(value[1], 8);
    EXPECT_EQ(value[2], 0) << "only the latest value's bytes are written";

    UTClearGlobalOption(kId);
    value.fill(0xEE);
    // The earlier call left 2 in size, so the full room is set again before each call; otherwise a
    // refusal could merely mean too little room.
    size = value.size();
    EXPECT_NE(UTGetGlobalOption(kId, value.data(), &size), kOptionFound) << "cleared";
    EXPECT_EQ(value[0], 0xEE);
    size = value.size();
    EXPECT_NE(UTGetGlobalOption(7999, value.data(), &size), kOptionFound) << "never set";
    size = value.size();
    EXPECT_EQ(UTGetGlobalOption(kOtherId, value.data(), &size), kOptionFound) << "clearing one kept another";
}
