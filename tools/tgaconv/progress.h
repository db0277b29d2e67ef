// Progress on standard error, drawn only on a terminal and only once a
// conversion has taken a while: the file's name, how much of its rows are
// decoded and written and the time left; in a batch, the files done too;
// under -j, the files converting and the share of the whole batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

class ProgressBar {
public:
    ProgressBar(bool enabled, size_t files) : enabled_(enabled), files_(files) {}
    bool enabled() const { return enabled_; }
    // File `index` of the batch begins, ends, or has done `done` of `total` work.
    void startFile(size_t index, const std::string& name);
    void rows(size_t index, uint64_t done, uint64_t total);
    void fileDone(size_t index);
    // Prints a line on standard error, or `to`, clear of the bar.
    void message(const std::string& line) { print(stderr, line); }
    void print(FILE* to, const std::string& line);
    // errno of the first line that could not be written to standard output, or 0.
    int stdoutError();
    void clear();

private:
    void draw(bool force);
    std::string timeLeft(double fraction, std::chrono::steady_clock::time_point now);

    using Clock = std::chrono::steady_clock;
    const bool enabled_;
    const size_t files_;
    std::mutex mutex_;
    size_t filesDone_ = 0;
    struct Active {
        std::string name;
        double fraction = 0;
    };
    std::map<size_t, Active> active_;
    bool shown_ = false;
    int stdoutError_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_{};
    // The recent pace, work of the whole batch per second, smoothed.
    Clock::time_point paceAt_ = Clock::now();
    double paceFraction_ = 0;
    double pace_ = 0;
};
