// A progress bar on standard error, drawn only on a terminal and only once
// a conversion has taken a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class ProgressBar {
public:
    ProgressBar(bool enabled, size_t files) : enabled_(enabled), files_(files) {}
    // Progress within the current file; only shown when one file converts at a time.
    void rows(uint64_t done, uint64_t total);
    void fileDone();
    // Prints a message on a line of its own, clear of the bar.
    void message(const std::string& line);
    void clear();

private:
    void draw(double fraction);

    using Clock = std::chrono::steady_clock;
    const bool enabled_;
    const size_t files_;
    std::mutex mutex_;
    size_t filesDone_ = 0;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_{};
};
