// Stand-in host utility library: a small store of global options.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "host/options.h"
#include "hostlibs/standin_control.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

// Both codes differ from kOptionFound, so a caller that tests for that alone takes either as not
// delivered.
constexpr int32_t kOptionMissing = 1;
constexpr int32_t kOptionRoomTooSmall = 2;

struct Options {
    std::mutex mutex;
    std::map<int32_t, std::vector<uint8_t>> values;
};

Options& TheOptions() {
    static Options options;
    return options;
}

}  // namespace

extern "C" {

// A value larger than the caller's room is not delivered; the size needed
// comes back through `size`.
STANDIN_EXPORT int32_t UTGetGlobalOption(int32_t id, void* value, uint32_t* size) {
    Options& options = TheOptions();
    // Held until the copy is done, so that another thread cannot replace or erase the stored bytes
    // meanwhile.
    std::lock_guard guard(options.mutex);
    const auto found = options.values.find(id);
    if (found == options.values.end()) return kOptionMissing;
    const std::vector<uint8_t>& stored = found->second;
    const auto needed = static_cast<uint32_t>(stored.size());
    // With 4 bytes stored and room for 2, value stays untouched, *size becomes 4 and the caller
    // can try again.
    if (*size < needed) {
        *size = needed;
        return kOptionRoomTooSmall;
    }
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (needed != 0) memcpy(value, stored.data(), needed);
    *size = needed;
    return kOptionFound;
}

STANDIN_EXPORT void UTSetGlobalOption(int32_t id, const void* value, uint32_t size) {
    Options& options = TheOptions();
    std::lock_guard guard(options.mutex);
    const auto* bytes = static_cast<const uint8_t*>(value);
    // Replaces any earlier value. A size of 0 stores an empty value, which is still found, unlike
    // a cleared one.
    options.values[id].assign(bytes, bytes + size);
}

STANDIN_EXPORT void UTClearGlobalOption(int32_t id) {
    Options& options = TheOptions();
    std::lock_guard guard(options.mutex);
    options.values.erase(id);
}

}  // extern "C"
