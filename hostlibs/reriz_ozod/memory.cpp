// Stand-in host core library: movable memory behind handles.
// A handle is never a usable address, and a call with a handle that is not
// live is counted and otherwise ignored, so misuse never corrupts memory.
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "host/memory.h"
#include "hostlibs/standin_control.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

// High bits make a handle a non-canonical address: dereferencing one faults.
constexpr uintptr_t kHandleTag = uintptr_t{0xA5} << 56;
// A handle holds the tag in bits 56 to 63, the generation in 32 to 55 and the index in 0 to 31:
// slot 2 in generation 1 is 0xA500000100000002.
constexpr unsigned kGenerationShift = 32;
constexpr uintptr_t kIndexMask = 0xFFFFFFFFu;
constexpr uintptr_t kGenerationMask = 0xFFFFFF;

struct Block {
    void* memory = nullptr;
    // Goes up each time the slot is allocated and is kept when it is freed, so a handle from
    // before the reuse no longer matches.
    uint32_t generation = 0;
    uint32_t locks = 0;
    bool live = false;
};

struct Heap {
    std::mutex mutex;
    std::vector<Block> blocks;
    std::vector<uint32_t> freeSlots;
    StandInMemStats stats{};
    uint32_t failAllocIn = 0;
    uint32_t failLockIn = 0;
};

Heap& TheHeap() {
    static Heap heap;
    return heap;
}

// Zero means switched off. A counter of 3 lets two calls pass, answers true on the third and is
// then 0, so it fires once.
bool Countdown(uint32_t& counter) {
    if (counter == 0) return false;
    return --counter == 0;
}

SysHandle Encode(uint32_t index, uint32_t generation) {
    return reinterpret_cast<SysHandle>(kHandleTag | (uintptr_t{generation & kGenerationMask} << kGenerationShift) |
                                       index);
}

// The live block a handle names, or null (counted as a bad call).
Block* Find(Heap& heap, SysHandle handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t index = value & kIndexMask;
    const auto generation = static_cast<uint32_t>((value >> kGenerationShift) & kGenerationMask);
    // A null handle lacks the tag and so ends here, counted as a bad call.
    if ((value & ~((kGenerationMask << kGenerationShift) | kIndexMask)) != kHandleTag ||
        index >= heap.blocks.size()) {
        ++heap.stats.badCalls;
        return nullptr;
    }
    Block& block = heap.blocks[index];
    if (!block.live || (block.generation & kGenerationMask) != generation) {
        ++heap.stats.badCalls;
        return nullptr;
    }
    return &block;
}

}  // namespace

extern "C" {

STANDIN_EXPORT SysHandle SYSNativeAlloc(size_t size) {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    ++heap.stats.allocCalls;
    // The planned failure comes before malloc, so there is nothing to undo, and the attempt is
    // already counted.
    if (Countdown(heap.failAllocIn)) return nullptr;
    // malloc(0) may answer null, which would look like a lack of memory.
    void* memory = malloc(size == 0 ? 1 : size);
    if (memory == nullptr) return nullptr;
    uint32_t index;
    if (!heap.freeSlots.empty()) {
        index = heap.freeSlots.back();
        heap.freeSlots.pop_back();
    } else {
        index = static_cast<uint32_t>(heap.blocks.size());
        // Out of memory here is a failed allocation, never an exception
        // through the caller; and the free list has room for every block,
        // so that SYSNativeFree never allocates.
        try {
            // The reserve comes before the new block: with 1 block and a capacity of 1 it asks for
            // 3. If either step throws, no block has been added and only the memory needs freeing.
            if (heap.freeSlots.capacity() <= heap.blocks.size()) heap.freeSlots.reserve(2 * heap.blocks.size() + 1);
            heap.blocks.emplace_back();
        } catch (const std::bad_alloc&) {
            free(memory);
            return nullptr;
        }
    }
    // Taken only now because emplace_back may move the blocks.
    Block& block = heap.blocks[index];
    block.memory = memory;
    block.locks = 0;
    block.live = true;
    ++block.generation;
    ++heap.stats.liveHandles;
    return Encode(index, block.generation);
}

STANDIN_EXPORT void* SYSNativeLock(SysHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    ++heap.stats.lockCalls;
    Block* block = Find(heap, handle);
    // The handle is checked first, so a bad one does not use up the countdown.
    if (block == nullptr || Countdown(heap.failLockIn)) return nullptr;
    // lockedHandles counts handles, not locks: two locks on one handle add 1, and two unlocks are
    // needed to take it off again.
    if (block->locks++ == 0) ++heap.stats.lockedHandles;
    return block->memory;
}

STANDIN_EXPORT void SYSNativeUnlock(SysHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    ++heap.stats.unlockCalls;
    Block* block = Find(heap, handle);
    // Unlocking a live handle that has no locks changes nothing and is not a bad call.
    if (block == nullptr || block->locks == 0) return;
    if (--block->locks == 0) --heap.stats.lockedHandles;
}

STANDIN_EXPORT void SYSNativeFree(SysHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    ++heap.stats.freeCalls;
    Block* block = Find(heap, handle);
    if (block == nullptr) return;
    // A handle can be freed while locked. It counted once however many locks it had, so one is
    // taken off.
    if (block->locks != 0) --heap.stats.lockedHandles;
    free(block->memory);
    block->memory = nullptr;
    block->locks = 0;
    block->live = false;
    // The block's distance from the start of the vector is its index, ready for the next
    // allocation.
    heap.freeSlots.push_back(static_cast<uint32_t>(block - heap.blocks.data()));
    --heap.stats.liveHandles;
}

STANDIN_EXPORT void StandInMemGetStats(StandInMemStats* out) {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    *out = heap.stats;
}

STANDIN_EXPORT void StandInMemResetCalls() {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    // liveHandles and lockedHandles are left alone: they describe handles that still exist, and
    // later frees and unlocks count them down.
    heap.stats.allocCalls = heap.stats.lockCalls = heap.stats.unlockCalls = heap.stats.freeCalls = 0;
    heap.stats.badCalls = 0;
}

STANDIN_EXPORT void StandInMemFailAlloc(uint32_t nth) {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    // 1 fails the next allocation and 0 cancels a pending failure.
    heap.failAllocIn = nth;
}

STANDIN_EXPORT void StandInMemFailLock(uint32_t nth) {
    Heap& heap = TheHeap();
    std::lock_guard guard(heap.mutex);
    // Only locks on live handles count towards nth.
    heap.failLockIn = nth;
}

}  // extern "C"
