/*
 * Draws one line of progress on standard error and keeps it apart from other printed lines. Jobs
 * report through startFile(), rows() and fileDone(), which update the running files and the
 * finished count under one mutex. draw() and timeLeft() take no lock themselves and must be called
 * with it held.
 */
#include "tools/tgaconv/progress.h"

#include "text/text_escape.h"

namespace {

// Counted from the bar's construction, so a short run draws nothing.
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// The pace is measured over spans of this length at least, the latest
// weighing this much: decoding goes faster than encoding, so an average
// since the start would promise too soon an end.
constexpr auto kPaceSpan = std::chrono::milliseconds(300);
// With a pace of 0.10 and a latest span of 0.20, the new pace is 0.07 + 0.06 = 0.13.
constexpr double kPaceWeight = 0.3;
constexpr int kPercent = 100;
constexpr long kSecondsPerMinute = 60;
// Back to the first column, then erase to the end of the line, so a shorter line leaves no remains
// of a longer one.
constexpr const char* kClearLine = "\r\033[K";

// Cuts off instead of rounding: 0.999 shows as 99%, and 100% waits for the end.
std::string Percent(double fraction) { return std::to_string(static_cast<int>(fraction * kPercent)) + "%"; }

}  // namespace

void ProgressBar::startFile(size_t index, const std::string& name) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    active_[index] = Active{name, 0};
}

void ProgressBar::rows(size_t index, uint64_t done, uint64_t total) {
    // A total of 0 has no fraction to show and would divide by zero.
    if (!enabled_ || total == 0) return;
    std::lock_guard lock(mutex_);
    active_[index].fraction = static_cast<double>(done) / static_cast<double>(total);
    draw(false);
}

void ProgressBar::fileDone(size_t index) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    // Removed and counted under the same lock, so no drawing sees the file twice or not at all.
    active_.erase(index);
    ++filesDone_;
    if (files_ > 1) draw(true);
}

// Works with the bar disabled too. The bar is wiped first, since `to` may be the same terminal.
void ProgressBar::print(FILE* to, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (shown_) fputs(kClearLine, stderr);
    // A name in the line cannot steer the terminal (JSON has nothing to escape).
    fputs(TerminalText(line, false).c_str(), to);
    fputc('\n', to);
    if (fflush(to) != 0 && to == stdout && stdoutError_ == 0) stdoutError_ = errno;
    shown_ = false;
    // Lets the next draw() redraw the wiped bar without waiting out the interval.
    last_ = {};
}

int ProgressBar::stdoutError() {
    std::lock_guard lock(mutex_);
    return stdoutError_;
}

void ProgressBar::clear() {
    std::lock_guard lock(mutex_);
    if (shown_) fputs(kClearLine, stderr);
    shown_ = false;
}

std::string ProgressBar::timeLeft(double fraction, Clock::time_point now) {
    const double span = std::chrono::duration<double>(now - paceAt_).count();
    if (now - paceAt_ >= kPaceSpan) {
        const double recent = (fraction - paceFraction_) / span;
        // A pace of 0 means nothing is measured yet, so the first span counts in full.
        pace_ = pace_ == 0 ? recent : pace_ * (1 - kPaceWeight) + recent * kPaceWeight;
        paceAt_ = now;
        paceFraction_ = fraction;
    }
    if (pace_ <= 0) return "";
    // At fraction 0.25 and pace 0.01 per second, 75 s remain, shown as "1 min 15 s left".
    const long s = static_cast<long>((1 - fraction) / pace_ + 0.5);
    if (s < kSecondsPerMinute) return ", " + std::to_string(s) + " s left";
    return ", " + std::to_string(s / kSecondsPerMinute) + " min " + std::to_string(s % kSecondsPerMinute) + " s left";
}

// Redrawn at most every kRedrawEvery, unless `force` (a file ended).
void ProgressBar::draw(bool force) {
    const auto now = Clock::now();
    if (now - start_ < kQuietStart || (!force && now - last_ < kRedrawEvery)) return;
    last_ = now;
    // A finished file counts 1 and a running one its fraction: 1 done of 4, with others at 0.5 and
    // 0.25, gives 1.75 / 4, shown as 43%.
    double batch = static_cast<double>(filesDone_);
    for (const auto& [index, a] : active_) batch += a.fraction;
    batch /= static_cast<double>(files_);
    std::string line;
    if (files_ > 1) line = std::to_string(filesDone_) + " of " + std::to_string(files_) + " files done";
    if (active_.size() == 1) {
        const Active& a = active_.begin()->second;
        if (!line.empty()) line += "; ";
        line += TerminalText(a.name, false) + ": rows " + Percent(a.fraction) + " decoded and written";
    } else if (active_.size() > 1) {
        line += "; " + std::to_string(active_.size()) + " converting, " + Percent(batch) + " of the batch";
    }
    line += timeLeft(batch, now);
    fprintf(stderr, "%s%s", kClearLine, line.c_str());
    fflush(stderr);
    shown_ = true;
}
