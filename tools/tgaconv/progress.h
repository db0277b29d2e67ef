// Progress on standard error, drawn only on a terminal and only once a
// conversion has taken a while: the file's name, how much of its rows are
// decoded and written and the time left; in a batch, the files done.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class ProgressBar {
public:
    ProgressBar(bool enabled, size_t files) : enabled_(enabled), files_(files) {}
    // The file now converting; only shown when one file converts at a time.
    void startFile(const std::string& name);
    // Progress within the current file, as work done of work in all.
    void rows(uint64_t done, uint64_t total);
    void fileDone();
    // Prints a line on standard error, clear of the bar.
    void message(const std::string& line) { print(stderr, line); }
    void print(FILE* to, const std::string& line);
    void clear();

private:
    void draw(double within);

    using Clock = std::chrono::steady_clock;
    const bool enabled_;
    const size_t files_;
    std::mutex mutex_;
    size_t filesDone_ = 0;
    size_t filesStarted_ = 0;
    std::string current_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point fileStart_ = Clock::now();
    Clock::time_point last_{};
};
