// What the suites of the library frame share: exported names looked up as a
// host would, the stand-ins' counters, records compared byte by byte, option
// 112 set for one test, and a fixture that keeps the handle balance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "host/options.h"
#include "tests/support/harness.h"

// An exported name of the loaded filter, as the type it is called with.
template <typename Fn>
Fn Exported(const char* name) {
    return reinterpret_cast<Fn>(Filter().symbol(name));
}

inline SoRoutine SoDummyRoutine() { return Exported<SoRoutine>("SODummy"); }

inline StandInMemStats MemStats() {
    StandInMemStats stats{};
    StandInMemGetStats(&stats);
    return stats;
}

// A routine pointer that is only stored and compared, never called.
inline SoRoutine FakeRoutine(uintptr_t n) {
    return reinterpret_cast<SoRoutine>(uintptr_t{0x7E57'0000'0000} + n * 16);
}

// Every output routine identifier that has a slot.
inline std::vector<uint16_t> SlottedIds() {
    std::vector<uint16_t> ids;
    for (uint16_t id = 1; id <= kSoRoutineLastId; ++id) {
        if (id < kSoRoutineGapFirst || id > kSoRoutineGapLast) ids.push_back(id);
    }
    return ids;
}

template <typename T>
std::vector<uint8_t> BytesOf(const T* object) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(object);
    return {bytes, bytes + sizeof(T)};
}

inline std::vector<SoRoutine> SlotsOf(const TgaProc* proc) {
    return {std::begin(proc->soRoutines), std::end(proc->soRoutines)};
}

inline std::vector<uint8_t> Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Keeps the compiler from dropping stores into memory it sees freed at once.
inline void Escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

// Leaves a freed heap block of `size` bytes full of `fill`, which glibc hands
// out again for the next request of that size; AddressSanitizer fills the
// first 4 kB of every new block itself. Either way a field that the code under
// test forgets to write reads as non-zero, but for the first 16 bytes of a
// small block, where glibc keeps its own list and may leave zeros.
inline void DirtyHeapBlock(size_t size, uint8_t fill = 0xA5) {
    void* block = malloc(size);
    if (block == nullptr) return;
    memset(block, fill, size);
    Escape(block);
    free(block);
}

// The same for the stand-in's memory behind a handle. The first round lets
// the stand-in grow its own tables, which would otherwise take the block.
inline void DirtyHostMemory(size_t size, uint8_t fill = 0xA5) {
    for (int round = 0; round < 2; ++round) {
        SysHandle handle = SYSNativeAlloc(size);
        if (handle == nullptr) return;
        if (void* memory = SYSNativeLock(handle)) {
            memset(memory, fill, size);
            Escape(memory);
            SYSNativeUnlock(handle);
        }
        SYSNativeFree(handle);
    }
}

// Option 112 set to `value`, or unreadable for nullopt; unreadable afterwards.
class ScopedLocalBufferOption {
public:
    explicit ScopedLocalBufferOption(const std::optional<std::vector<uint8_t>>& value) {
        if (value) {
            UTSetGlobalOption(kOptionLocalBufferKb, value->data(), static_cast<uint32_t>(value->size()));
        } else {
            UTClearGlobalOption(kOptionLocalBufferKb);
        }
    }
    ScopedLocalBufferOption(const ScopedLocalBufferOption&) = delete;
    ScopedLocalBufferOption& operator=(const ScopedLocalBufferOption&) = delete;
    ~ScopedLocalBufferOption() { UTClearGlobalOption(kOptionLocalBufferKb); }
};

// An instance record from VwAllocProc, handed to VwFreeProc at the end.
class ScopedProc {
public:
    ScopedProc() : proc_(Filter().allocProc()()) {}
    ScopedProc(const ScopedProc&) = delete;
    ScopedProc& operator=(const ScopedProc&) = delete;
    ~ScopedProc() {
        if (proc_ != nullptr) Filter().freeProc()(proc_);
    }
    TgaProc* get() const { return proc_; }
    TgaProc* operator->() const { return proc_; }

private:
    TgaProc* proc_;
};

// Every test ends with as many live handles as it began with and no fault
// left armed in the stand-in memory library.
class FrameTest : public ::testing::Test {
protected:
    // The filter loaded first, so that loading it is never measured; the
    // balance taken before the members of derived fixtures take their records.
    FrameTest() : liveAtStart_((Filter(), LiveHandles())) {}
    void SetUp() override { StandInMemResetCalls(); }
    void TearDown() override {
        StandInMemFailAlloc(0);
        StandInMemFailLock(0);
    }
    // After the members of derived fixtures have given their records back.
    ~FrameTest() override {
        EXPECT_EQ(LiveHandles(), liveAtStart_) << "host memory handles leaked or freed twice";
    }

private:
    const uint64_t liveAtStart_;
};
