// tgaconv under a limit of address space (ulimit -v), swept over a range:
// wherever memory runs out (a band's buffer on a worker, libpng, zlib, a
// thread's stack, a temporary file's name) the program ends with status 0
// or 4, never by a signal, and leaves no temporary and no empty file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tgaconv_support.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kKiB = 1024;
constexpr int kOutOfMemory = 4;
// The least limit is found from here up: below it the C runtime and the
// shared libraries cannot be mapped at all, which no program can help.
constexpr uint64_t kLowestTriedKiB = 8 * 1024;
constexpr uint64_t kCalibrationStepKiB = 1024;
constexpr uint64_t kHighestTriedKiB = 128 * 1024;

struct Limited {
    int raw = 0;  // as waitpid gives it
    std::string err;
};

// The program with argv `arguments` under RLIMIT_AS of `kib`, standard
// output to /dev/null and standard error kept.
Limited RunLimited(uint64_t kib, const std::vector<std::string>& arguments, const std::string& errPath) {
    std::vector<std::string> copy = arguments;
    std::string program = TGACONV_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{kib * kKiB, kib * kKiB};
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (setrlimit(RLIMIT_AS, &limit) != 0 || null < 0 || err < 0) _exit(126);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Limited run;
    waitpid(pid, &run.raw, 0);
    const std::vector<uint8_t> err = ReadFile(errPath);
    run.err.assign(err.begin(), err.end());
    return run;
}

// Noise over a gradient: bands that deflate to something, not nothing.
std::vector<uint8_t> Picture(uint16_t width, uint16_t height, uint32_t seed) {
    TgaPicture p;
    p.imageType = kTgaDirectColour;
    p.width = width;
    p.height = height;
    p.pixelDepth = 24;
    p.pixels.resize(size_t{width} * height * 3);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p.pixels[i] = static_cast<uint8_t>(i / 3 % width + (x & 0x1F));
    }
    return WriteTga(p);
}

// What is wrong with the folder after a run: temporaries or empty files left.
std::string Leftovers(const std::string& folder) {
    std::string wrong;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) wrong += " temporary " + name;
        else if (fs::file_size(e.path()) == 0) wrong += " empty " + name;
    }
    return wrong;
}

class MemoryLimit : public testing::Test {
protected:
    void SetUp() override {
#if defined(TGA_SANITIZER_RUNTIMES)
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no RLIMIT_AS leaves them room to start";
#endif
        WriteFile(dir_ / "tiny.tga", Picture(8, 8, 0));
        // The least limit under which a tiny picture converts: the sweep starts there.
        for (lowest_ = kLowestTriedKiB; lowest_ <= kHighestTriedKiB; lowest_ += kCalibrationStepKiB) {
            const Limited run = RunLimited(lowest_, {dir_ / "tiny.tga", "-o", dir_ / "tiny.png"}, dir_ / "err");
            if (WIFEXITED(run.raw) && WEXITSTATUS(run.raw) == 0) break;
        }
        fs::remove(dir_ / "tiny.png");
        ASSERT_LE(lowest_, kHighestTriedKiB) << "the program did not start under any limit tried";
    }

    // Runs the sweep; every outcome must be status 0 with every output
    // whole, or status 4 naming memory, and leave nothing behind.
    void Sweep(const std::vector<std::string>& inputs, std::vector<std::string> options, uint64_t spanKiB,
               uint64_t stepKiB) {
        const std::string out = dir_ / "out";
        options.insert(options.end(), inputs.begin(), inputs.end());
        options.insert(options.end(), {"-o", out + "/"});
        std::map<int, int> seen;
        for (uint64_t kib = lowest_; kib <= lowest_ + spanKiB; kib += stepKiB) {
            fs::remove_all(out);
            const Limited run = RunLimited(kib, options, dir_ / "err");
            const std::string at = "under a limit of " + std::to_string(kib) + " KiB: ";
            ASSERT_TRUE(WIFEXITED(run.raw)) << at << "ended by signal " << WTERMSIG(run.raw) << "\n" << run.err;
            const int status = WEXITSTATUS(run.raw);
            ++seen[status];
            ASSERT_TRUE(status == 0 || status == kOutOfMemory) << at << "status " << status << "\n" << run.err;
            if (status == kOutOfMemory) {
                EXPECT_NE(run.err.find("out of memory; a smaller --memory or fewer --jobs may help"), std::string::npos)
                    << at << run.err;
            }
            if (!fs::exists(out)) continue;
            EXPECT_EQ(Leftovers(out), "") << at << "status " << status;
            if (status == 0) {
                for (const std::string& input : inputs) {
                    const std::string png = out + "/" + fs::path(input).stem().string() + ".png";
                    EXPECT_EQ(ReadPng(png).error, "") << at << png;
                }
            }
        }
        std::string outcomes;
        for (const auto& [status, runs] : seen) outcomes += " status " + std::to_string(status) + ": " + std::to_string(runs);
        // The range must reach both sides, or it tested nothing.
        EXPECT_GT(seen[kOutOfMemory], 0) << outcomes;
        EXPECT_GT(seen[0], 0) << outcomes;
        RecordProperty("outcomes", outcomes);
    }

    ScratchDir dir_;
    uint64_t lowest_ = 0;
};

// One picture of 1200 x 700 deflated in bands on 16 threads: each thread's
// stack and malloc arena take address space, so memory runs out at a band
// on a worker, in zlib, in libpng or in the pool itself, by turns.
TEST_F(MemoryLimit, ManyThreadsOnePicture) {
    WriteFile(dir_ / "x.tga", Picture(1200, 700, 1));
    Sweep({dir_ / "x.tga"}, {"--threads", "16"}, 200 * kKiB, 5 * kKiB / 2);
}

// Two dozen pictures, 8 jobs at once: memory runs out in one job while the
// others hold temporary files open. Each holds a band of a megabyte or so,
// so that the jobs together need more than the tiny picture alone by some
// megabytes, well inside the sweep.
TEST_F(MemoryLimit, EightJobs) {
    std::vector<std::string> inputs;
    for (uint32_t i = 0; i < 24; ++i) {
        inputs.push_back(dir_ / ("in" + std::to_string(i) + ".tga"));
        WriteFile(inputs.back(), Picture(static_cast<uint16_t>(500 + 9 * i), static_cast<uint16_t>(400 + 5 * i), i));
    }
    Sweep(inputs, {"-j", "8"}, 160 * kKiB, 4 * kKiB);
}

}  // namespace
