// The converter's decode path in process, on the host sequence fuzzer's
// inputs (steering bytes, then the stream): the header judged, rows turned
// upright and mirrored, palettes mapped, bottom-up images decoded in bands
// from checkpoints; the promises are those of fuzz/convert_check.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/convert_check.h"
#include "fuzz/fuzzer_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = RunConvertCheck(FuzzedFilter(), {data, size});
    if (!broken.empty()) {
        fprintf(stderr, "converter: %s\n", broken.c_str());
        abort();
    }
    return 0;
}
