// VwLocalUp and VwLocalDown: the local record, and resetting the output slots.
#include <cstdlib>
#include <cstring>

#include "filter/exports.h"
#include "filter/tga_proc.h"
#include "host/options.h"

namespace {

constexpr uint32_t kOptionValueRoom = 16;
constexpr uint32_t kBytesPerKb = 1024;
constexpr uint32_t kDefaultLocalBufSize = 2048;

uint32_t LocalBufSize() {
    alignas(uint32_t) uint8_t value[kOptionValueRoom] = {};
    uint32_t size = kOptionValueRoom;
    if (UTGetGlobalOption(kOptionLocalBufferKb, value, &size) != kOptionFound) {
        return kDefaultLocalBufSize;
    }
    uint32_t kilobytes = 0;
    memcpy(&kilobytes, value, sizeof(kilobytes));
    return kilobytes * kBytesPerKb;  // wraps in 32 bits, as the host expects
}

FilterLocal* MakeLocal(void* hostValue, uint32_t bufSize) {
    auto* local = static_cast<FilterLocal*>(malloc(sizeof(FilterLocal)));
    if (local == nullptr) return nullptr;
    void* buf = malloc(bufSize);
    if (buf == nullptr) {
        free(local);
        return nullptr;
    }
    local->zero0 = 0;
    local->zero1 = 0;
    local->zero2 = 0;
    local->hostValue = hostValue;
    local->localBuf = buf;
    local->localBufSize = bufSize;
    return local;
}

}  // namespace

extern "C" void VwLocalUp(void* hostValue, FilterLocal** localOut, TgaProc* proc) {
    *localOut = MakeLocal(hostValue, LocalBufSize());
    // The slots are reset even when the heap gave nothing.
    for (SoRoutine& slot : proc->soRoutines) slot = reinterpret_cast<SoRoutine>(SODummy);
}

extern "C" void VwLocalDown(FilterLocal* local, void** hostValueOut) {
    // VwLocalUp hands out null when the heap is exhausted: nothing to release then.
    if (local == nullptr) {
        *hostValueOut = nullptr;
        return;
    }
    void* hostValue = local->hostValue;
    if (local->localBuf != nullptr) free(local->localBuf);
    free(local);
    *hostValueOut = hostValue;
}
