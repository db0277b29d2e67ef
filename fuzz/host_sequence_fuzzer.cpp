// The filter through the whole host sequence, the input being the stream and
// its first bytes steering the host. Any broken promise stops the fuzzer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzer_support.h"
#include "tests/support/host_sequence.h"
#include "hostlibs/standin_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string broken = RunHostSequence(FuzzedFilter(), {data, size});
    StandInMemStats stats{};
    StandInMemGetStats(&stats);
    if (broken.empty() && stats.liveHandles != 0) broken = "host handles live after the last input";
    if (!broken.empty()) {
        fprintf(stderr, "host sequence: %s\n", broken.c_str());
        abort();
    }
    return 0;
}
