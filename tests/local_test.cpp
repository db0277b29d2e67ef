// The output routine slots (VwSetSoRtn, SODummy) and the local record
// (VwLocalUp, VwLocalDown), the heap running dry included.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/support/frame_heap.h"
#include "tests/support/frame_support.h"

namespace {

// Drives the filter through its own calls and judges it by what they leave behind: the slots are
// compared as a list and the rest of the record as raw bytes, so a stray write shows. One fixture
// starts from a record that VwLocalUp has already filled, another from a bare one, so that its
// test can choose the option that sizes the local buffer first. The last fixture runs VwLocalUp in
// a child process with limited memory and reads the verdict from the exit status. The option is
// global, so a test that sets it must clear it again.
constexpr size_t kSlotsAt = offsetof(TgaProc, soRoutines);
constexpr size_t kSlotsEnd = kSlotsAt + sizeof(TgaProc::soRoutines);

// The record without its slots, to show that only slots changed.
std::vector<uint8_t> BytesBesideSlots(const TgaProc* proc) {
    std::vector<uint8_t> bytes = BytesOf(proc);
    // The range is half-open, and the bytes behind the slots close up, so an index past kSlotsAt
    // in the result is no longer an offset in the record.
    bytes.erase(bytes.begin() + kSlotsAt, bytes.begin() + kSlotsEnd);
    return bytes;
}

std::vector<size_t> ChangedSlots(const std::vector<SoRoutine>& before, const std::vector<SoRoutine>& after) {
    std::vector<size_t> changed;
    // Only the length of before is walked, so after must be at least as long.
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) changed.push_back(i);
    }
    return changed;
}

size_t CountOf(const std::vector<SoRoutine>& slots, SoRoutine routine) {
    return static_cast<size_t>(std::count(slots.begin(), slots.end(), routine));
}

// A made-up address that must never be dereferenced. Different n give different pointers, so a
// mix-up of two host values shows in a comparison.
void* HostValue(uintptr_t n) { return reinterpret_cast<void*>(uintptr_t{0x4057'0000} + n); }

// A record fresh from VwAllocProc and VwLocalUp, as a host prepares it.
class OutputSlots : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_NE(proc_.get(), nullptr);
        Filter().localUp()(HostValue(0), &local_, proc_.get());
        ASSERT_NE(local_, nullptr);
        ASSERT_NE(SoDummyRoutine(), nullptr);
    }
    // googletest runs this even when an assertion stopped SetUp, so local_ may still be null here,
    // which VwLocalDown accepts. proc_ is a member and outlives this call, so the local record
    // goes back first.
    void TearDown() override {
        void* hostValue = nullptr;
        Filter().localDown()(local_, &hostValue);
        FrameTest::TearDown();
    }
    void Install(uint16_t rtnId, SoRoutine routine) { Filter().setSoRtn()(rtnId, routine, proc_.get()); }

    ScopedProc proc_;
    FilterLocal* local_ = nullptr;
};

class LocalRecord : public FrameTest {
protected:
    // Without this, a buffer size set by one test would carry over into the next.
    void TearDown() override {
        UTClearGlobalOption(kOptionLocalBufferKb);
        FrameTest::TearDown();
    }
    ScopedProc proc_;
};

}  // namespace

TEST_F(OutputSlots, LocalUpPutsSODummyInEverySlotAndTouchesNothingElse) {
    EXPECT_EQ(CountOf(SlotsOf(proc_.get()), SoDummyRoutine()), kSoRoutineSlots) << "after the first VwLocalUp";

    // With the slots already at SODummy, a second VwLocalUp that did nothing would pass too.
    for (const uint16_t id : SlottedIds()) Install(id, FakeRoutine(id));
    Filter().setUser()(HostValue(1), HostValue(2), proc_.get());
    const std::vector<uint8_t> beside = BytesBesideSlots(proc_.get());

    FilterLocal* again = nullptr;
    Filter().localUp()(HostValue(3), &again, proc_.get());
    EXPECT_EQ(CountOf(SlotsOf(proc_.get()), SoDummyRoutine()), kSoRoutineSlots) << "after a further VwLocalUp";
    EXPECT_EQ(BytesBesideSlots(proc_.get()), beside) << "VwLocalUp wrote outside the slots";
    void* hostValue = nullptr;
    Filter().localDown()(again, &hostValue);
    EXPECT_EQ(hostValue, HostValue(3));
}

TEST_F(OutputSlots, SlotsLeftAtSODummyDoNothingWhenCalled) {
    Filter().setUser()(HostValue(1), HostValue(2), proc_.get());
    const std::vector<uint8_t> untouched = BytesOf(proc_.get());
    StandInMemResetCalls();

    // Each slot called as every routine the filter calls, and with nothing.
    for (const SoRoutine slot : SlotsOf(proc_.get())) {
        // As the boundary routine, but without taking the answer SODummy does not give.
        reinterpret_cast<void (*)(int32_t, int32_t, void*, void*)>(slot)(BoundaryRow, 0, HostValue(1), HostValue(2));
        reinterpret_cast<SoRtnSectionStartFn>(slot)(kSectionStartKind, 0, 0, HostValue(1), HostValue(2));
        // The header pointer leads into the record itself, as does the block passed as a scan line
        // below, so a write through either would show in the byte comparison at the end.
        reinterpret_cast<SoRtnImageHeaderFn>(slot)(&proc_->header, HostValue(1), HostValue(2));
        reinterpret_cast<SoRtnPaletteBeginFn>(slot)(HostValue(1), HostValue(2));
        reinterpret_cast<SoRtnPaletteEntryFn>(slot)(-1, 0, 127, HostValue(1), HostValue(2));
        reinterpret_cast<SoRtnPaletteEndFn>(slot)(HostValue(1), HostValue(2));
        reinterpret_cast<SoRtnScanLineFn>(slot)(proc_->reader.block, HostValue(1), HostValue(2));
        slot();
    }

    EXPECT_EQ(BytesOf(proc_.get()), untouched);
    const StandInMemStats after = MemStats();
    EXPECT_EQ(after.allocCalls + after.lockCalls + after.unlockCalls + after.freeCalls, 0u);
}

TEST_F(OutputSlots, EveryIdentifierHasASlotOfItsOwn) {
    // Holds the slots as they were before each installation and moves on at the end of each round,
    // so every comparison sees the effect of one identifier only.
    std::vector<SoRoutine> slots = SlotsOf(proc_.get());
    for (const uint16_t id : SlottedIds()) {
        SCOPED_TRACE(testing::Message() << "identifier " << id);
        Install(id, FakeRoutine(id));
        const std::vector<SoRoutine> now = SlotsOf(proc_.get());
        const std::vector<size_t> changed = ChangedSlots(slots, now);
        // Fatal, because the next lines read changed[0].
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(slots[changed[0]], SoDummyRoutine()) << "took the slot of an earlier identifier";
        EXPECT_EQ(now[changed[0]], FakeRoutine(id));
        slots = now;
    }
    const std::set<SoRoutine> distinct(slots.begin(), slots.end());
    // The set drops duplicates, so it reaches the full slot count only if no two slots hold the
    // same routine.
    EXPECT_EQ(distinct.size(), kSoRoutineSlots);
}

TEST_F(OutputSlots, NullRoutineInstallsSODummy) {
    // Both ends and both sides of the gap.
    for (const uint16_t id : {1, 5, 118, 121, 148}) {
        SCOPED_TRACE(testing::Message() << "identifier " << id);
        Install(id, FakeRoutine(id));
        // Shows that the routine really went in; otherwise its absence after the null installation
        // would prove nothing.
        ASSERT_EQ(CountOf(SlotsOf(proc_.get()), FakeRoutine(id)), 1u);
        Install(id, nullptr);
        const std::vector<SoRoutine> slots = SlotsOf(proc_.get());
        EXPECT_EQ(CountOf(slots, FakeRoutine(id)), 0u);
        EXPECT_EQ(CountOf(slots, SoDummyRoutine()), kSoRoutineSlots);
    }
}

TEST_F(OutputSlots, IdentifiersWithoutSlotChangeNothing) {
    // With a different routine in every slot, a wrong write shows whether it stores the given
    // routine or, for null, SODummy.
    for (const uint16_t id : SlottedIds()) Install(id, FakeRoutine(id));
    Filter().setUser()(HostValue(1), HostValue(2), proc_.get());
    const std::vector<uint8_t> before = BytesOf(proc_.get());

    // 149 to 151 would land on the user values and selfHandle after the slots.
    for (const uint16_t id : {0, 119, 120, 149, 150, 151, 0x8000, 65535}) {
        for (const SoRoutine routine : {FakeRoutine(999), SoRoutine{nullptr}}) {
            SCOPED_TRACE(testing::Message() << "identifier " << id << (routine ? " with a routine" : " with null"));
            Install(id, routine);
            EXPECT_EQ(BytesOf(proc_.get()), before);
        }
    }
}

TEST_F(OutputSlots, InstallingTwiceKeepsTheSecond) {
    Install(SoRtnBoundaryId, FakeRoutine(1));
    Install(SoRtnBoundaryId, FakeRoutine(2));
    const std::vector<SoRoutine> slots = SlotsOf(proc_.get());
    EXPECT_EQ(CountOf(slots, FakeRoutine(1)), 0u);
    EXPECT_EQ(CountOf(slots, FakeRoutine(2)), 1u);
    // Exactly one slot differs from SODummy, so the second routine replaced the first rather than
    // taking another slot.
    EXPECT_EQ(CountOf(slots, SoDummyRoutine()), kSoRoutineSlots - 1);
}

TEST_F(LocalRecord, BufferSizeComesFromOption112AndBothBlocksGoBack) {
    // Four bytes hold the value 4 and twelve bytes of 0xFF follow: 16 in all, which just fits the
    // room. The 17th byte added below is one too many, and the size falls back to 2048.
    std::vector<uint8_t> sixteen = Le32(4);
    sixteen.resize(16, 0xFF);
    std::vector<uint8_t> seventeen = sixteen;
    seventeen.push_back(0xFF);
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> option;
        uint32_t bufSize;
    };
    // The last case works out as 0x00400001 * 1024 = 0x100000400, of which 32 bits keep 0x400, or
    // 1024.
    const Case cases[] = {
        {"4 kB", Le32(4), 4096},
        {"2 kB", Le32(2), 2048},
        {"option unreadable", std::nullopt, 2048},
        {"only the first word of the value counts", sixteen, 4096},
        {"a value longer than the 16-byte room is unreadable", seventeen, 2048},
        {"kilobytes times 1024 wraps in 32 bits", Le32(0x0040'0001), 1024},
    };
    ASSERT_NE(proc_.get(), nullptr);

    uintptr_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the heap is measured, so any memory the option itself takes is already in
        // heapBefore.
        ScopedLocalBufferOption option(c.option);
        void* const hostValue = HostValue(++n);
        const std::optional<size_t> heapBefore = HeapBytesInUse();
        const StandInMemStats memBefore = MemStats();
        // A dirtied block of the record's size, so that the zero fields checked below must have
        // been written and not just found. It may leave nothing in use, or the exact heap sum
        // below would be off.
        DirtyHeapBlock(sizeof(FilterLocal));

        FilterLocal* local = nullptr;
        Filter().localUp()(hostValue, &local, proc_.get());
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->zero0, 0u);
        EXPECT_EQ(local->zero1, 0u);
        EXPECT_EQ(local->zero2, 0u);
        EXPECT_EQ(local->hostValue, hostValue);
        EXPECT_EQ(local->localBufSize, c.bufSize);
        ASSERT_NE(local->localBuf, nullptr);
        memset(local->localBuf, 0x5A, local->localBufSize);  // AddressSanitizer checks it is that large
        if (heapBefore) {
            EXPECT_EQ(*HeapBytesInUse(), *heapBefore + sizeof(FilterLocal) + c.bufSize)
                << "the record and its buffer come from the process heap";
        }
        // Compared with the earlier count and not with zero, as this test does not reset the
        // counters.
        EXPECT_EQ(MemStats().allocCalls, memBefore.allocCalls) << "the local record is no host memory";

        void* handedBack = nullptr;
        Filter().localDown()(local, &handedBack);
        EXPECT_EQ(handedBack, hostValue);
        if (heapBefore) {
            EXPECT_EQ(*HeapBytesInUse(), *heapBefore) << "VwLocalDown kept a block";
        }
    }
}

TEST_F(LocalRecord, LocalDownOfNullStoresNullAndDoesNothingElse) {
    const std::optional<size_t> heapBefore = HeapBytesInUse();
    int somewhere = 0;
    // Starts out non-null, so that the stored null can be told from an untouched variable.
    void* hostValue = &somewhere;
    Filter().localDown()(nullptr, &hostValue);
    EXPECT_EQ(hostValue, nullptr);
    if (heapBefore) {
        EXPECT_EQ(*HeapBytesInUse(), *heapBefore);
    }
    const StandInMemStats after = MemStats();
    EXPECT_EQ(after.unlockCalls + after.freeCalls + after.badCalls, 0u);
}

namespace {

// Which of VwLocalUp's two allocations is to fail: the record, or the buffer that belongs to it.
enum class HeapShortage { Record, Buffer };

// 32 MiB. For Record the hog has to use this up; for Buffer it stays free, so the small record
// fits while a buffer of nearly 4 GiB does not.
constexpr size_t kHeadroom = size_t{32} << 20;
// The hog gives up beyond this: the limit did not take.
constexpr size_t kHogCap = size_t{1} << 30;

// The body of the child: one VwLocalUp with the heap failing it, reported by
// exit status; what went wrong goes to stderr, which the parent shows.
[[noreturn]] void LocalUpWithHeapShort(HeapShortage shortage) {
    bool ok = true;
    // Reports and carries on, so one run of the child names every check that failed.
    auto check = [&ok](bool holds, const char* what) {
        if (!holds) {
            fprintf(stderr, "%s\n", what);
            ok = false;
        }
    };
    const SoRoutine dummy = SoDummyRoutine();
    TgaProc* proc = Filter().allocProc()();
    if (proc == nullptr || dummy == nullptr) {
        fprintf(stderr, "no record to work on\n");
        _exit(2);
    }
    for (const uint16_t id : SlottedIds()) Filter().setSoRtn()(id, FakeRoutine(id), proc);
    if (shortage == HeapShortage::Buffer) {
        // 0x003FFFFF kB is 4 GiB less 1 kB: far beyond the limit.
        const std::vector<uint8_t> huge = Le32(0x003F'FFFF);
        // The largest value that does not wrap: one more, 0x00400000, times 1024 is 0 in 32 bits
        // and would not ask for a huge buffer.
        UTSetGlobalOption(kOptionLocalBufferKb, huge.data(), static_cast<uint32_t>(huge.size()));
    } else {
        UTClearGlobalOption(kOptionLocalBufferKb);
    }
    // Tells a stored null from an untouched pointer. It lives on the stack, so it must never reach
    // VwLocalDown, hence the second test before that call below.
    FilterLocal sentinel{};
    FilterLocal* local = &sentinel;

    HeapHog hog;
    DataLimit limit(kHeadroom);
    const bool limited = limit.active();
    // The limit has to be in force by now, or the hog would run on to its cap instead of
    // exhausting the heap.
    const bool exhausted = shortage == HeapShortage::Record ? hog.TakeEverything(kHogCap) : true;
    const std::optional<size_t> heapLimitedBefore = HeapBytesInUse();
    if (limited && exhausted) Filter().localUp()(HostValue(7), &local, proc);
    const std::optional<size_t> heapLimitedAfter = HeapBytesInUse();
    // Memory has to be available again before the checks, since SlotsOf builds a vector. Both heap
    // counts are taken before this point, so what the hog returns does not blur them.
    limit.Lift();
    hog.GiveBack();

    check(limited, "could not limit the data segment");
    check(exhausted, "the heap never ran out");
    check(local == nullptr, "VwLocalUp did not store null through localOut");
    // Two empty counts would compare equal, so the next check means something only if this one
    // holds.
    check(heapLimitedBefore.has_value(), "the heap cannot count its bytes in this child");
    check(heapLimitedBefore == heapLimitedAfter, "VwLocalUp kept heap memory although it failed");
    const std::vector<SoRoutine> slots = SlotsOf(proc);
    check(CountOf(slots, dummy) == kSoRoutineSlots, "VwLocalUp did not reset every slot");
    if (local != nullptr && local != &sentinel) {
        void* hostValue = nullptr;
        Filter().localDown()(local, &hostValue);
    }
    Filter().freeProc()(proc);
    UTClearGlobalOption(kOptionLocalBufferKb);
    // exit, not _exit: under AddressSanitizer the leak check runs now.
    exit(ok ? 0 : 1);
}

class LocalUpHeapDeathTest : public FrameTest {
protected:
    void Run(HeapShortage shortage) {
        // A fresh program, so that the child's sanitizer options take effect.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HeapChildEnvironment environment;
        // The empty pattern matches any output, so the exit status alone decides: 1 for a failed
        // check and 2 for a missing record both fail the test.
        EXPECT_EXIT(LocalUpWithHeapShort(shortage), testing::ExitedWithCode(0), "");
    }
};

}  // namespace

TEST_F(LocalUpHeapDeathTest, NoRoomForTheRecordStoresNullAndStillResetsEverySlot) {
    Run(HeapShortage::Record);
}

// Here the record is allocated before the buffer fails, so a VwLocalUp that forgot to free it
// would leave the child's second heap count higher than the first.
TEST_F(LocalUpHeapDeathTest, NoRoomForTheBufferGivesTheRecordBackAndStillResetsEverySlot) {
    Run(HeapShortage::Buffer);
}
