// tgaconv's whole process within --memory: a 64 MP bottom-up picture
// converted on every core, on one thread, with --fast, and under a small
// budget peaks at most the budget plus the fixed overhead the README
// states. The writer's bands and the decode's buffer are one account: on
// one thread the picture (192 MiB) is turned upright whole beside the
// writer's band; on every core a band for each thread does not fit beside
// it, so the decode works in bands from checkpoints, as under 64M.
// The picture is run-length packets of smooth colour, a small file that
// converts in a few seconds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tgaconv_support.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TGA_PEAK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TGA_PEAK_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr uint32_t kSide = 8192;
constexpr uint32_t kRunPixels = 128;
constexpr uint8_t kRunPacket = 0x80;
constexpr uint8_t kBottomUpDescriptor = 0;
// What the README states beyond the budget: the program, its libraries and
// the filter, the threads' stacks and heaps, and the few bands' worth the
// budget's accounting leaves out.
constexpr uint64_t kOverheadBytes = uint64_t{32} << 20;

std::vector<uint8_t> SmoothRunLength() {
    std::vector<uint8_t> file = {0, 0, kTgaRleDirectColour, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 static_cast<uint8_t>(kSide & 0xff), static_cast<uint8_t>(kSide >> 8),
                                 static_cast<uint8_t>(kSide & 0xff), static_cast<uint8_t>(kSide >> 8), 24,
                                 kBottomUpDescriptor};
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; x += kRunPixels) {
            file.insert(file.end(), {static_cast<uint8_t>(kRunPacket | (kRunPixels - 1)), static_cast<uint8_t>(y >> 5),
                                     static_cast<uint8_t>(x >> 5), static_cast<uint8_t>((x + y) >> 6)});
        }
    }
    return file;
}

// The child's exit status and the most memory it held resident.
struct Peak {
    int status = -1;
    uint64_t residentBytes = 0;
};

// The child's peak as the kernel keeps it starts from what the fork copied
// of this process: the figure is the child's own while this process holds
// less than it, which the test checks.
uint64_t OwnResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

Peak RunMeasured(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    Peak peak;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return peak;
    peak.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    peak.residentBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    return peak;
}

TEST(PeakMemory, SixtyFourMegapixelsWithinTheBudgetAndTheStatedOverhead) {
    if (kSanitized) GTEST_SKIP() << "sanitizers' shadow memory is no part of the budget";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        uint64_t budget;
        // A batch of the picture this many times over, into a folder.
        int copies = 1;
    };
    constexpr uint64_t kSmallBudget = uint64_t{64} << 20;
    const Case cases[] = {
        {"default, every core", {}, kConvertMemoryBudget},
        {"default, one thread", {"--threads", "1"}, kConvertMemoryBudget},
        {"--fast, every core", {"--fast"}, kConvertMemoryBudget},
        {"--memory 64M", {"--memory", "64M"}, kSmallBudget},
        // Jobs on threads of their own: their shares together hold the budget.
        {"a batch under --memory 64M, a job on each thread", {"-j", "2", "--threads", "1", "--memory", "64M"},
         kSmallBudget, 2},
    };
    ScratchDir dir;
    WriteFile(dir / "in.tga", SmoothRunLength());
    std::filesystem::copy_file(dir / "in.tga", dir / "in2.tga");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = {TGACONV_PATH, "-q"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        if (c.copies == 1) {
            arguments.insert(arguments.end(), {dir / "in.tga", dir / "out.png"});
        } else {
            arguments.insert(arguments.end(), {dir / "in.tga", dir / "in2.tga", "-o", dir / "batch/"});
        }
        const uint64_t own = OwnResidentBytes();
        const Peak peak = RunMeasured(arguments);
        ASSERT_EQ(peak.status, 0);
        ASSERT_LT(own, peak.residentBytes) << "the figure would be this process's";
        EXPECT_LE(peak.residentBytes, c.budget + kOverheadBytes) << "peak " << (peak.residentBytes >> 20) << " MiB";
        const PngImage png = ReadPng(c.copies == 1 ? dir / "out.png" : dir / "batch/in2.png");
        ASSERT_TRUE(png.error.empty()) << png.error;
        EXPECT_EQ(png.height, kSide);
        // The bottom row is stored first: its colour is the first packet's.
        const size_t lastRow = (size_t{kSide} - 1) * kSide * 3;
        EXPECT_EQ(png.pixels[lastRow + 2], 0);
        EXPECT_EQ(png.pixels[2], (kSide - 1) >> 5);
    }
}

}  // namespace
