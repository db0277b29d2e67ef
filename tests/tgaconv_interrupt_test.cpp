// tgaconv stopped from outside: a signal mid-conversion, memory running out,
// a terminal where the picture or the progress would go.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/tgaconv_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Slow enough to be caught mid-way: a large bottom-up image, every PNG filter tried at level 9.
constexpr uint16_t kSlowSide = 3000;
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kGiveUp = std::chrono::seconds(60);

// Noise does not compress: long enough on any machine for the progress to show.
constexpr uint16_t kNoiseWidth = 4000;
constexpr uint16_t kNoiseHeight = 3000;
constexpr uint16_t kSlowNoiseHeight = 2000;

void WriteNoisePicture(const std::string& path, uint16_t width = kNoiseWidth, uint16_t height = kNoiseHeight) {
    TgaPicture p;
    p.imageType = kTgaDirectColour;
    p.width = width;
    p.height = height;
    p.pixelDepth = 24;
    p.pixels.resize(size_t{p.width} * p.height * 3);
    uint32_t x = 2463534242u;
    for (uint8_t& b : p.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    WriteFile(path, WriteTga(p));
}

void WriteSlowPicture(const std::string& path) {
    static const std::vector<uint8_t> bytes = WriteTga(Pattern24(kSlowSide, kSlowSide, true));
    WriteFile(path, bytes);
}

size_t TemporaryFilesIn(const std::string& folder) {
    size_t n = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
}

pid_t Start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = TGACONV_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = arguments;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct SignalCase {
    int signal;
    unsigned jobs;
};

std::string SignalName(int signal) {
    if (signal == SIGRTMIN) return "RTMIN";
    if (signal == SIGRTMAX) return "RTMAX";
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? name : std::to_string(signal);
}

// The signals a sanitizer's runtime handles itself: there it reports, not us.
bool SanitizerHandles(int signal) {
#if defined(TGA_SANITIZER_RUNTIMES)
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE;
#else
    (void)signal;
    return false;
#endif
}

// No core files from the signals that dump one, in the test's folder or a
// crash reporter's.
void NoCoreDumps() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

class Interrupted : public testing::TestWithParam<SignalCase> {};

TEST_P(Interrupted, LeavesNoFileAndEndsByTheSameSignal) {
    const SignalCase c = GetParam();
    if (SanitizerHandles(c.signal)) GTEST_SKIP() << "the sanitizer's runtime handles " << SignalName(c.signal);
    NoCoreDumps();
    ScratchDir dir;
    std::vector<std::string> arguments = {"--threads", "1", "--level", "9", "--png-filter", "all", "-j", std::to_string(c.jobs)};
    for (unsigned i = 0; i < c.jobs; ++i) {
        const std::string input = dir / ("in" + std::to_string(i) + ".tga");
        WriteSlowPicture(input);
        arguments.push_back(input);
    }
    arguments.insert(arguments.end(), {"-o", dir / "out/"});
    const pid_t pid = Start(arguments);
    ASSERT_GT(pid, 0);
    // Every job has its temporary file open: the signal comes mid-conversion.
    const auto start = std::chrono::steady_clock::now();
    int raw = 0;
    bool exited = false;
    while (TemporaryFilesIn(dir / "out") < c.jobs && std::chrono::steady_clock::now() - start < kGiveUp) {
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    ASSERT_FALSE(exited) << "finished before the signal";
    ASSERT_EQ(TemporaryFilesIn(dir / "out"), c.jobs);
    kill(pid, c.signal);
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << "status " << raw;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << TemporaryFilesIn(dir / "out") << " temporary files left";
}

// Every signal whose default action ends the process, and can be caught;
// SIGXFSZ is ignored (see FileSizeLimit).
INSTANTIATE_TEST_SUITE_P(
    Tgaconv, Interrupted,
    testing::Values(SignalCase{SIGINT, 1}, SignalCase{SIGTERM, 1}, SignalCase{SIGHUP, 1}, SignalCase{SIGPIPE, 1},
                    SignalCase{SIGQUIT, 1}, SignalCase{SIGUSR1, 1}, SignalCase{SIGUSR2, 1}, SignalCase{SIGALRM, 1},
                    SignalCase{SIGVTALRM, 1}, SignalCase{SIGXCPU, 1}, SignalCase{SIGPROF, 1}, SignalCase{SIGIO, 1},
                    SignalCase{SIGPWR, 1}, SignalCase{SIGSTKFLT, 1}, SignalCase{SIGSYS, 1}, SignalCase{SIGTRAP, 1},
                    SignalCase{SIGABRT, 1}, SignalCase{SIGILL, 1}, SignalCase{SIGSEGV, 1}, SignalCase{SIGBUS, 1},
                    SignalCase{SIGFPE, 1}, SignalCase{SIGRTMIN, 1}, SignalCase{SIGRTMAX, 1}, SignalCase{SIGINT, 3},
                    SignalCase{SIGTERM, 3}, SignalCase{SIGHUP, 3}, SignalCase{SIGPIPE, 3}, SignalCase{SIGQUIT, 3},
                    SignalCase{SIGUSR1, 3}),
    [](const auto& info) { return SignalName(info.param.signal) + "Jobs" + std::to_string(info.param.jobs); });

// A signal ignored when the program started stays ignored: nohup ignores
// SIGHUP, a shell's background job SIGINT and SIGQUIT. The signal comes
// mid-conversion and the picture is finished all the same.
class IgnoredAtStart : public testing::TestWithParam<int> {};

TEST_P(IgnoredAtStart, StaysIgnoredAndThePictureIsWritten) {
    const int signal = GetParam();
    ScratchDir dir;
    WriteSlowPicture(dir / "in.tga");
    // Ignored here, so that the program inherits it ignored, as from nohup.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(signal, &ignore, &before);
    const pid_t pid = Start({"--threads", "1", "--level", "9", "--png-filter", "all", dir / "in.tga", "-o", dir / "out/"});
    sigaction(signal, &before, nullptr);
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    int raw = 0;
    while (TemporaryFilesIn(dir / "out") == 0 && std::chrono::steady_clock::now() - start < kGiveUp) {
        ASSERT_NE(waitpid(pid, &raw, WNOHANG), pid) << "finished before the signal";
        std::this_thread::sleep_for(kPoll);
    }
    kill(pid, signal);
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(ReadPng(dir / "out/in.png").width, kSlowSide);
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, IgnoredAtStart, testing::Values(SIGHUP, SIGINT, SIGQUIT),
                         [](const auto& info) { return SignalName(info.param); });

// A file size limit (ulimit -f) below the picture's size: the write fails
// with EFBIG, not the process by SIGXFSZ, and nothing is left.
TEST(FileSizeLimit, IsAFailedWriteAndLeavesNothing) {
    ScratchDir dir;
    // 180 KB that do not deflate; the limit is in blocks of 1024 bytes.
    WriteNoisePicture(dir / "in.tga", 300, 200);
    const std::string limit = "ulimit -f 16 && ";
    for (const std::string& output : {dir / "out.png", dir / "out.ppm"}) {
        const ProgramRun run = Shell(limit + Quoted({TGACONV_PATH, dir / "in.tga", "-o", output}));
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.err, "tgaconv: " + dir / "in.tga" + ": cannot write " + output + ": File too large\n");
    }
    // Written in place, to standard output.
    const ProgramRun piped = Shell(limit + Quoted({TGACONV_PATH, dir / "in.tga", "-o", "-"}) + " > " + Quoted({dir / "stdout.png"}));
    EXPECT_EQ(piped.status, 3) << piped.err;
    EXPECT_EQ(piped.err, "tgaconv: " + dir / "in.tga" + ": cannot write -: File too large\n");
    fs::remove(dir / "stdout.png");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tga"});
}

TEST(OutOfMemory, IsNamedWithItsStatusAndLeavesNothing) {
#if defined(TGA_SANITIZER_RUNTIMES)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
    ScratchDir dir;
    // 6000 x 6000 bottom-up, one colour: a small file whose upright picture takes 108 MB.
    TgaPicture p;
    p.imageType = kTgaRleDirectColour;
    p.width = p.height = 6000;
    p.pixelDepth = 24;
    p.pixels.assign(size_t{p.width} * p.height * 3, 0x40);
    WriteFile(dir / "big.tga", WriteTga(p));
    WriteFile(dir / "small.tga", WriteTga(Pattern24(8, 8, true)));
    // Room for the program and a small picture, not for the large one.
    const std::string limit = "ulimit -v 90000 && ";
    const ProgramRun small = Shell(limit + Quoted({TGACONV_PATH, dir / "small.tga", dir / "small.png"}));
    ASSERT_EQ(small.status, 0) << "the limit leaves too little to start: " << small.err;
    const ProgramRun big = Shell(limit + Quoted({TGACONV_PATH, dir / "big.tga", dir / "big.png"}));
    EXPECT_EQ(big.status, 4) << big.err;
    EXPECT_EQ(big.err, "tgaconv: " + dir / "big.tga" + ": out of memory; a smaller --memory or fewer --jobs may help\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.tga", "small.png", "small.tga"}));
    // A budget within the limit decodes in bands instead. One deflating
    // thread: each thread's stack takes address space the limit counts.
    const ProgramRun banded =
        Shell(limit + Quoted({TGACONV_PATH, "--threads", "1", "--memory", "16M", dir / "big.tga", dir / "big.png"}));
    EXPECT_EQ(banded.status, 0) << banded.err;
#endif
}

// A pseudo-terminal: what the program writes to it is read from its other side.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        name_ = ptsname(master_);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        // Held open, so that what the program wrote stays readable after it ends.
        slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        close(slave_);
        close(master_);
    }
    const std::string& name() const { return name_; }
    std::string drain() {
        std::string got;
        char chunk[4096];
        ssize_t n;
        while ((n = read(master_, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

TEST(Terminals, NoPictureIsWrittenToATerminal) {
    ScratchDir dir;
    WriteFile(dir / "a.tga", WriteTga(Pattern24(8, 8, true)));
    Terminal tty;
    // Standard output, standard input's picture to standard output, a terminal by its name.
    for (const std::string& arguments :
         {Quoted({dir / "a.tga", "-o", "-"}) + " > " + tty.name(),
          Quoted({"--format", "pnm", "-"}) + " < " + Quoted({dir / "a.tga"}) + " > " + tty.name(),
          Quoted({dir / "a.tga", "-o", tty.name()})}) {
        const ProgramRun run = Tgaconv(arguments);
        EXPECT_EQ(run.status, 6) << arguments;
        EXPECT_EQ(run.err, "tgaconv: refusing to write a picture to a terminal; use -o or a redirect\n");
        EXPECT_EQ(tty.drain(), "") << arguments;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.tga"});
}

TEST(Terminals, ProgressNamesTheFileAndTheTimeLeftOnlyOnATerminal) {
    ScratchDir dir;
    // Noise on one thread with --best's trials of every band: seconds of
    // work (where the default now takes a few tenths), so that the bar,
    // quiet for its first half second, has time to show and to measure a
    // pace however fast the machine.
    WriteNoisePicture(dir / "slow.tga", kNoiseWidth, kSlowNoiseHeight);
    Terminal tty;
    const std::string arguments = Quoted({"--threads", "1", "--memory", "8M", "--best", dir / "slow.tga", dir / "slow.png"});
    const ProgramRun shown = Tgaconv(arguments + " 2> " + tty.name());
    ASSERT_EQ(shown.status, 0);
    const std::string screen = tty.drain();
    EXPECT_NE(screen.find(dir / "slow.tga" + ": rows "), std::string::npos) << screen;
    EXPECT_NE(screen.find("% decoded and written"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" s left"), std::string::npos) << screen;
    const ProgramRun quiet = Tgaconv("-q " + arguments + " 2> " + tty.name());
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(tty.drain(), "");
    // A batch counts its files.
    const ProgramRun batch = Tgaconv(Quoted({"--threads", "1", "--memory", "8M", "--best", dir / "slow.tga", dir / "slow.tga", "-o"}) +
                                     " " + Quoted({dir / "out"}) + " 2> " + tty.name());
    EXPECT_EQ(batch.status, 6) << "the same input twice clashes";
    EXPECT_EQ(tty.drain().find("files done"), std::string::npos);
    fs::copy_file(dir / "slow.tga", dir / "again.tga");
    const ProgramRun two = Tgaconv(Quoted({"--threads", "1", "--memory", "8M", "--best", dir / "slow.tga", dir / "again.tga", "-o",
                                           dir / "out"}) + " 2> " + tty.name());
    EXPECT_EQ(two.status, 0);
    EXPECT_NE(tty.drain().find("1 of 2 files done; " + dir / "again.tga" + ": rows "), std::string::npos);
    // Jobs at once share one line: the files converting and the batch's share done.
    const ProgramRun jobs = Tgaconv(Quoted({"-j", "2", "--threads", "1", "--memory", "8M", "--best", dir / "slow.tga", dir / "again.tga",
                                            "-o", dir / "jobs"}) + " 2> " + tty.name());
    EXPECT_EQ(jobs.status, 0);
    EXPECT_NE(tty.drain().find("0 of 2 files done; 2 converting, "), std::string::npos);
}

}  // namespace
