// What became of each input of a batch: counted for the closing line on
// standard error, and told one JSON record per input for scripts.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <string>

enum class Outcome { Converted, Kept, Refused, Incomplete, NotWritten };

// The outcome of a conversion that ended with this exit status.
Outcome OutcomeOfStatus(int status);
const char* OutcomeName(Outcome outcome);

class Tally {
public:
    void add(Outcome outcome) { counts_[static_cast<size_t>(outcome)]++; }
    // "1,998 converted, 1 refused, 1 incomplete, 0 not written, 0 kept (26.3 s)"
    std::string line(std::chrono::steady_clock::duration elapsed) const;

private:
    std::array<std::atomic<unsigned long>, 5> counts_{};
};

// 1998 as "1,998".
std::string WithThousands(unsigned long n);

// {"file": ..., "output": ..., "outcome": ..., "status": N, "message": ...}
std::string OutcomeJson(const std::string& input, const std::string& output, const char* outcome, int status,
                        const std::string& message);
