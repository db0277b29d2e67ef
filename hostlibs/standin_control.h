// What tests and hosts of ours can ask of the stand-in host libraries beyond
// the services the filter uses: set options, inject faults, check balance.
#pragma once

#include <cstdint>

struct StandInMemStats {
    uint64_t allocCalls;
    uint64_t lockCalls;
    uint64_t unlockCalls;
    uint64_t freeCalls;
    uint64_t liveHandles;    // allocated and not yet freed
    uint64_t lockedHandles;  // live handles locked at least once more than unlocked
    uint64_t badCalls;       // calls with a handle that is not live
};

extern "C" {
// reriz_ozod.so
void StandInMemGetStats(StandInMemStats* out);
// Zeroes the call counters; live handles stay as they are.
void StandInMemResetCalls();
// Makes the nth next call fail (1: the very next); 0 cancels.
void StandInMemFailAlloc(uint32_t nth);
void StandInMemFailLock(uint32_t nth);

// libqd_ut.so
// Stores a copy of `size` bytes as the value of option `id`.
void UTSetGlobalOption(int32_t id, const void* value, uint32_t size);
void UTClearGlobalOption(int32_t id);
}
