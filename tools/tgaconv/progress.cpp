#include "tools/tgaconv/progress.h"

#include <cstdio>

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;
constexpr int kPercent = 100;

}  // namespace

void ProgressBar::rows(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    std::lock_guard lock(mutex_);
    const double within = static_cast<double>(done) / static_cast<double>(total);
    draw((static_cast<double>(filesDone_) + within) / static_cast<double>(files_));
}

void ProgressBar::fileDone() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    ++filesDone_;
    draw(static_cast<double>(filesDone_) / static_cast<double>(files_));
}

void ProgressBar::message(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (shown_) fputs("\r\033[K", stderr);
    fputs(line.c_str(), stderr);
    fputc('\n', stderr);
    shown_ = false;
    last_ = {};
}

void ProgressBar::clear() {
    std::lock_guard lock(mutex_);
    if (shown_) fputs("\r\033[K", stderr);
    shown_ = false;
}

void ProgressBar::draw(double fraction) {
    const auto now = Clock::now();
    if (now - start_ < kQuietStart || now - last_ < kRedrawEvery) return;
    last_ = now;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(kBarWidth, ' ');
    for (int i = 0; i < filled && i < kBarWidth; ++i) bar[i] = '#';
    fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(fraction * kPercent));
    fflush(stderr);
    shown_ = true;
}
