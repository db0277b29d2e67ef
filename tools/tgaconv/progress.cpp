#include "tools/tgaconv/progress.h"

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// An estimate needs a little of the file behind it.
constexpr double kEstimateAfter = 0.02;
constexpr int kPercent = 100;
constexpr long kSecondsPerMinute = 60;
constexpr const char* kClearLine = "\r\033[K";

std::string TimeLeft(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    if (s < kSecondsPerMinute) return std::to_string(s) + " s left";
    return std::to_string(s / kSecondsPerMinute) + " min " + std::to_string(s % kSecondsPerMinute) + " s left";
}

}  // namespace

void ProgressBar::startFile(const std::string& name) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    current_ = name;
    ++filesStarted_;
    fileStart_ = Clock::now();
}

void ProgressBar::rows(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    std::lock_guard lock(mutex_);
    draw(static_cast<double>(done) / static_cast<double>(total));
}

void ProgressBar::fileDone() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    ++filesDone_;
    if (files_ > 1) draw(-1);
}

void ProgressBar::print(FILE* to, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (shown_) fputs(kClearLine, stderr);
    fputs(line.c_str(), to);
    fputc('\n', to);
    fflush(to);
    shown_ = false;
    last_ = {};
}

void ProgressBar::clear() {
    std::lock_guard lock(mutex_);
    if (shown_) fputs(kClearLine, stderr);
    shown_ = false;
}

// `within` is the fraction of the current file done, or negative between files.
void ProgressBar::draw(double within) {
    const auto now = Clock::now();
    if (now - start_ < kQuietStart || now - last_ < kRedrawEvery) return;
    last_ = now;
    std::string line;
    if (files_ > 1) line = std::to_string(filesDone_) + " of " + std::to_string(files_) + " files done";
    if (within >= 0) {
        if (!line.empty()) line += "; ";
        line += current_ + ": rows " + std::to_string(static_cast<int>(within * kPercent)) + "% decoded and written";
        const double elapsed = std::chrono::duration<double>(now - fileStart_).count();
        if (within > kEstimateAfter) line += ", " + TimeLeft(elapsed * (1 - within) / within);
    }
    fprintf(stderr, "%s%s", kClearLine, line.c_str());
    fflush(stderr);
    shown_ = true;
}
