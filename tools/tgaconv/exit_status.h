// Exit statuses of tgaconv, and the limits it converts within by default.
#pragma once

#include <cstdint>

// In rising severity: for several files the most severe outcome met, so
// that a file refused is never hidden behind another whose data merely
// ended early.
enum class ExitStatus : int {
    Ok = 0,
    Truncated = 1,      // data ended early: output written, missing rows filled
    Refused = 2,        // nothing written for it: not TGA, cut short, unsupported,
                        // over a limit, or its output would lose a file
    OutputFailed = 3,   // the output could not be written; nothing left behind
    OutOfMemory = 4,    // memory ran out; nothing left behind
    NoFilter = 5,       // the filter library could not be loaded
    Usage = 6,          // bad command line, or outputs that would clash: nothing converted
};

constexpr uint64_t kConvertMaxPixels = uint64_t{1} << 28;
constexpr uint64_t kConvertMemoryBudget = uint64_t{256} << 20;
