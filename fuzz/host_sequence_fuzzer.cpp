// The filter through the whole host sequence, the input being the stream and
// its first bytes steering the host. Any broken promise stops the fuzzer.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/filter_library.h"
#include "fuzz/host_sequence.h"

namespace {
std::unique_ptr<FilterLibrary> gFilter;
}  // namespace

// Loaded before the first input, so that the fuzzer counts the filter's coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string error;
    gFilter = FilterLibrary::Load(TGA_FILTER_PATH, &error);
    if (gFilter == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", TGA_FILTER_PATH, error.c_str());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = RunHostSequence(*gFilter, {data, size});
    if (!broken.empty()) {
        fprintf(stderr, "host sequence: %s\n", broken.c_str());
        abort();
    }
    return 0;
}
