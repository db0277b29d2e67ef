#include "fuzz/fuzzer_support.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "read/filter_library.h"

namespace {
std::unique_ptr<FilterLibrary> gFilter;
}  // namespace

const FilterLibrary& FuzzedFilter() { return *gFilter; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string error;
    gFilter = FilterLibrary::Load(TGA_FILTER_PATH, &error);
    if (gFilter == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", TGA_FILTER_PATH, error.c_str());
        abort();
    }
    return 0;
}

// libFuzzer brings the C++ library in ahead of the shared sanitizer runtime.
// The runtime still starts first (its pre-init hook runs before any library's
// constructors), so the order check only stands in the way.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
