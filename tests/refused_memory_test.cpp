// Every request for memory that open, VwAllocProc or VwLocalUp makes,
// refused one at a time: the host handle and its lock for the record and for
// the row buffer, and the two blocks VwLocalUp takes from the process heap.
// Each refusal gives its answer, leaves nothing behind, and the instance
// still decodes (where there is one), closes and frees cleanly.
//
// The process heap is refused by this program's own malloc, which passes
// every request on to the next one in line (the C library's, or the
// sanitizer's) except while armed.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "tests/support/harness.h"
#include "tests/support/rows_fixture.h"
#include "tests/support/tga_file.h"

// The allocator behind ours: the sanitizer's own entry points where there
// is one (its malloc is an alias of them), else the C library's. Both are
// bound when the program is linked, so ours never needs to look them up.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TGA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TGA_ADDRESS_SANITIZER)
extern "C" void* __interceptor_malloc(size_t size);
extern "C" void __interceptor_free(void* p);
#define TGA_REAL_MALLOC __interceptor_malloc
#define TGA_REAL_FREE __interceptor_free
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);
#define TGA_REAL_MALLOC __libc_malloc
#define TGA_REAL_FREE __libc_free
#endif

// Our malloc and free may run before the sanitizer has set itself up, so
// they and what they call are left uninstrumented, with plain atomics.
#define TGA_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

namespace {

// The nth next malloc (1: the very next) answers null; 0: none.
uint32_t gFailMallocIn = 0;
uint32_t gMallocsRefused = 0;

// Blocks handed out while tracking, until freed.
constexpr size_t kTrackedRoom = 16;
void* gTracked[kTrackedRoom] = {};
bool gTracking = false;

TGA_UNINSTRUMENTED void Track(void* p) {
    for (void*& slot : gTracked) {
        void* expected = nullptr;
        if (__atomic_compare_exchange_n(&slot, &expected, p, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
    }
}

TGA_UNINSTRUMENTED void Untrack(void* p) {
    for (void*& slot : gTracked) {
        void* expected = p;
        if (__atomic_compare_exchange_n(&slot, &expected, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
    }
}

size_t TrackedLive() {
    size_t n = 0;
    for (void*& slot : gTracked) n += __atomic_load_n(&slot, __ATOMIC_SEQ_CST) != nullptr;
    return n;
}

void SetFailMallocIn(uint32_t nth) { __atomic_store_n(&gFailMallocIn, nth, __ATOMIC_SEQ_CST); }
void SetTracking(bool on) { __atomic_store_n(&gTracking, on, __ATOMIC_SEQ_CST); }
uint32_t MallocsRefused() { return __atomic_load_n(&gMallocsRefused, __ATOMIC_SEQ_CST); }

}  // namespace

extern "C" TGA_UNINSTRUMENTED void* malloc(size_t size) {
    uint32_t left = __atomic_load_n(&gFailMallocIn, __ATOMIC_SEQ_CST);
    while (left != 0 &&
           !__atomic_compare_exchange_n(&gFailMallocIn, &left, left - 1, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    if (left == 1) {
        __atomic_add_fetch(&gMallocsRefused, 1, __ATOMIC_SEQ_CST);
        return nullptr;
    }
    void* p = TGA_REAL_MALLOC(size);
    if (p != nullptr && __atomic_load_n(&gTracking, __ATOMIC_SEQ_CST)) Track(p);
    return p;
}

extern "C" TGA_UNINSTRUMENTED void free(void* p) {
    if (p == nullptr) return;
    Untrack(p);
    TGA_REAL_FREE(p);
}

namespace {

enum class Refused { RecordHandle, RecordLock, LocalRecord, LocalBuffer, RowBufferHandle, RowBufferLock };

struct RefusalCase {
    const char* name;
    Refused what;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

constexpr RefusalCase kRefusals[] = {
    {"RecordHandle", Refused::RecordHandle},       {"RecordLock", Refused::RecordLock},
    {"LocalRecordFromHeap", Refused::LocalRecord}, {"LocalBufferFromHeap", Refused::LocalBuffer},
    {"RowBufferHandle", Refused::RowBufferHandle}, {"RowBufferLock", Refused::RowBufferLock},
};

// Arms the one refusal of a case around one call. Heap blocks are tracked
// only around VwLocalUp: the stand-ins keep tables of their own.
struct Armed {
    explicit Armed(uint32_t failAlloc, uint32_t failLock, uint32_t failMalloc, bool trackHeap = false) {
        StandInMemFailAlloc(failAlloc);
        StandInMemFailLock(failLock);
        SetTracking(trackHeap);
        SetFailMallocIn(failMalloc);
    }
    ~Armed() {
        SetFailMallocIn(0);
        SetTracking(false);
        StandInMemFailAlloc(0);
        StandInMemFailLock(0);
    }
};

// A run-length image of three rows, so that the rows after a refusal are
// checked against something that needs every part of the record.
std::vector<uint8_t> Picture() {
    const std::vector<uint8_t> blue = {0x10, 0x20, 0x30}, red = {0x40, 0x50, 0x60};
    return ImageFile(10, 24, 4, 3,
                     Cat({RunPacket(4, blue), RawPacket(Cat({red, blue, red, blue}), 3), RunPacket(4, red)}))
        .bytes();
}

const std::vector<std::vector<uint8_t>> kRows = {
    {0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30},
    {0x40, 0x50, 0x60, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x10, 0x20, 0x30},
    {0x40, 0x50, 0x60, 0x40, 0x50, 0x60, 0x40, 0x50, 0x60, 0x40, 0x50, 0x60},
};

class RefusedMemory : public HandleBalanced<::testing::TestWithParam<RefusalCase>> {};

// Every read call until the end; the rows delivered.
std::vector<std::vector<uint8_t>> ReadToEnd(BufferStream& stream, FilterInstance& instance, OutputRecorder& recorder) {
    for (int calls = 0; calls < 8; ++calls) {
        EXPECT_EQ(Filter().streamRead()(stream.handle(), instance.proc()), kReadDelivered);
        if (!recorder.events.empty() && recorder.events.back() == BoundaryEvent(BoundaryEnd)) break;
    }
    return recorder.rows();
}

}  // namespace

TEST_P(RefusedMemory, GivesItsAnswerLeavesNothingAndTheInstanceGoesOn) {
    const Refused what = GetParam().what;
    const FilterLibrary& filter = Filter();
    const uint64_t liveBefore = LiveHandles();
    __atomic_store_n(&gMallocsRefused, 0, __ATOMIC_SEQ_CST);

    TgaProc* proc;
    {
        Armed armed(what == Refused::RecordHandle ? 1 : 0, what == Refused::RecordLock ? 1 : 0, 0);
        proc = filter.allocProc()();
    }
    if (what == Refused::RecordHandle || what == Refused::RecordLock) {
        EXPECT_EQ(proc, nullptr) << "VwAllocProc answered a record it could not make";
        EXPECT_EQ(LiveHandles(), liveBefore) << "the refused record's handle stayed live";
        return;
    }
    ASSERT_NE(proc, nullptr);

    FilterLocal* local = nullptr;
    int hostValue = 0;
    {
        Armed armed(0, 0, what == Refused::LocalRecord ? 1 : what == Refused::LocalBuffer ? 2 : 0, true);
        filter.localUp()(&hostValue, &local, proc);
    }
    const bool heapRefused = what == Refused::LocalRecord || what == Refused::LocalBuffer;
    if (heapRefused) {
        EXPECT_EQ(MallocsRefused(), 1u) << "VwLocalUp did not ask the heap where expected";
        EXPECT_EQ(local, nullptr) << "VwLocalUp handed out a local record without its buffer";
        EXPECT_EQ(TrackedLive(), 0u) << "VwLocalUp kept a heap block it obtained";
    } else {
        EXPECT_NE(local, nullptr);
        EXPECT_EQ(TrackedLive(), 2u) << "the record and its buffer come from the heap";
    }
    auto instance = std::make_unique<FilterInstance>(filter, proc, local);

    // Whatever the heap did, every slot holds SODummy: a read call on the
    // fresh record reports its end through one and answers 0.
    BufferStream stream(Picture());
    EXPECT_EQ(filter.streamRead()(stream.handle(), proc), kReadNotDeliverable);

    OutputRecorder recorder(*instance);
    FilterInfo info{};
    int32_t answer;
    {
        Armed armed(what == Refused::RowBufferHandle ? 1 : 0, what == Refused::RowBufferLock ? 1 : 0, 0);
        answer = filter.streamOpen()(stream.handle(), kTgaFileId, nullptr, &info, proc);
    }
    if (what == Refused::RowBufferHandle || what == Refused::RowBufferLock) {
        EXPECT_EQ(answer, kOpenNoMemory);
        EXPECT_EQ(LiveHandles(), liveBefore + 1) << "the refused row buffer's handle stayed live";
        // A host that reads all the same gets the end and no row.
        EXPECT_EQ(filter.streamRead()(stream.handle(), proc), kReadNotDeliverable);
        EXPECT_EQ(recorder.take(), std::vector<OutputEvent>{BoundaryEvent(BoundaryEnd)});
        // With memory to spare the same instance opens again.
        answer = filter.streamOpen()(stream.handle(), kTgaFileId, nullptr, &info, proc);
    }
    ASSERT_EQ(answer, kOpenOk);
    ASSERT_EQ(filter.streamSection()(stream.handle(), proc), kStreamOk);
    recorder.take();
    EXPECT_EQ(ReadToEnd(stream, *instance, recorder), kRows);

    instance.reset();
    EXPECT_EQ(LiveHandles(), liveBefore) << "close, local down and free left a handle live";
    EXPECT_EQ(TrackedLive(), 0u) << "local down kept a heap block";
}

INSTANTIATE_TEST_SUITE_P(EachPoint, RefusedMemory, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });
