// An output written to a temporary beside its destination takes its name
// only once it is on disk, and a batch goes on converting while that
// happens: the output file's two halves, finish() and place(), and the
// program's records, each told only once its output has its name.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "tests/tgaconv_support.h"
#include "tools/tgaconv/encode/picture_writer.h"
#include "tools/tgaconv/system/output_file.h"
#include "tools/tgaconv/system/shared_sync.h"

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kOldBytes = {'o', 'l', 'd', '\n'};
constexpr uint32_t kSide = 4;

PictureLayout GreyLayout() {
    PictureLayout layout;
    layout.colour = PictureColour::Grey;
    layout.width = kSide;
    layout.height = kSide;
    return layout;
}

OutputFile::WriterFactory Pnm() {
    return [](FILE* out) { return MakePnmWriter(out); };
}

// The picture written through `file` up to its last byte: begun, every row, finished.
void WritePicture(OutputFile& file) {
    ASSERT_TRUE(file.begin(GreyLayout())) << file.error();
    const std::vector<uint8_t> row(kSide, 0x80);
    for (uint32_t y = 0; y < kSide; ++y) ASSERT_TRUE(file.row(y, row)) << file.error();
    ASSERT_TRUE(file.finish()) << file.error();
}

size_t TemporariesIn(const ScratchDir& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
}

TEST(Placing, AFinishedPictureTakesItsNameOnlyWhenPlaced) {
    ScratchDir dir;
    const std::string path = dir / "out.pgm";
    WriteFile(path, kOldBytes);
    OutputFile file(path, Pnm());
    WritePicture(file);
    // Whole in its temporary, and the old file still where it was.
    EXPECT_TRUE(file.placing());
    EXPECT_EQ(ReadFile(path), kOldBytes);
    EXPECT_EQ(TemporariesIn(dir), 1u);
    // Placed on another thread, as a batch does.
    bool placed = false;
    std::thread([&] { placed = file.place(); }).join();
    ASSERT_TRUE(placed) << file.error();
    EXPECT_FALSE(file.placing());
    const std::vector<uint8_t> now = ReadFile(path);
    const std::string header = "P5\n4 4\n255\n";
    ASSERT_EQ(now.size(), header.size() + kSide * kSide);
    EXPECT_EQ(std::string(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pgm"});
}

// A device is written in place: finished, it is done, and there is nothing to place.
TEST(Placing, AFileWrittenInPlaceIsDoneWhenFinished) {
    OutputFile file("/dev/null", Pnm());
    WritePicture(file);
    EXPECT_FALSE(file.placing());
    EXPECT_TRUE(file.place());
}

// The rename can fail after the picture is whole (here a folder took the
// name meanwhile): the temporary goes, the folder stays, and error() says why.
TEST(Placing, AFailedPlacementSaysWhyAndLeavesNoTemporary) {
    ScratchDir dir;
    const std::string path = dir / "out.pgm";
    OutputFile file(path, Pnm());
    WritePicture(file);
    fs::create_directories(dir / "out.pgm/inside");
    EXPECT_FALSE(file.place());
    EXPECT_EQ(file.error(), "Is a directory");
    EXPECT_FALSE(file.placing());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pgm"});
    EXPECT_TRUE(fs::is_directory(dir / "out.pgm/inside"));
    // Placing again, or finishing again, does nothing more.
    EXPECT_FALSE(file.finish());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pgm"});
}

// Read as the program runs: when the record of a file comes, its output
// has its name and is whole, and a job tells its files in the order it took
// them (the one job of -j 1 in the order given).
class Records : public testing::TestWithParam<unsigned> {};

TEST_P(Records, EachComesOnceItsOutputIsInPlace) {
    const unsigned jobs = GetParam();
    constexpr int kFiles = 12;
    ScratchDir dir;
    std::string command = Quoted({TGACONV_PATH}) + " -q --json -j " + std::to_string(jobs);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "p" + std::to_string(i);
        // Sizes alike but not equal, so that several jobs take them in no fixed order.
        WriteFile(dir / (name + ".tga"), WriteTga(Pattern24(static_cast<uint16_t>(40 + i), 30, i % 2 == 0)));
        command += " " + Quoted({dir / (name + ".tga")});
    }
    command += " -o " + Quoted({dir / "out/"});
    FILE* records = popen(command.c_str(), "r");
    ASSERT_NE(records, nullptr);
    std::vector<int> told;
    char line[4096];
    while (fgets(line, sizeof line, records) != nullptr) {
        const std::string record = line;
        const size_t at = record.find("out/p");
        ASSERT_NE(at, std::string::npos) << record;
        const int i = std::stoi(record.substr(at + 5));
        EXPECT_NE(record.find("\"outcome\": \"converted\""), std::string::npos) << record;
        // Read back before the program can go further than its record.
        const PngImage png = ReadPng(dir / ("out/p" + std::to_string(i) + ".png"));
        EXPECT_TRUE(png.error.empty()) << record << png.error;
        EXPECT_EQ(png.width, static_cast<uint32_t>(40 + i)) << record;
        told.push_back(i);
    }
    ASSERT_EQ(pclose(records), 0);
    ASSERT_EQ(told.size(), static_cast<size_t>(kFiles));
    if (jobs == 1) {
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(told[static_cast<size_t>(i)], i);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), static_cast<size_t>(kFiles)) << "no temporary is left";
}

// Files waiting for their names hold their descriptors: with few to
// spare, a job places each before its next, and every file is converted.
TEST(Placing, FewDescriptorsToSpareStillConvertEveryFile) {
    // Small pictures, converted faster than they are synced: without the
    // limit, files waiting would pile up in every job.
    constexpr int kFiles = 200;
    constexpr int kJobs = 20;
    // The standard three and an input and an output for each job fit; four
    // waiting files for each job would not.
    constexpr int kDescriptors = 60;
    ScratchDir dir;
    std::string inputs;
    const std::vector<uint8_t> picture = WriteTga(Pattern24(16, 16, true));
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = dir / ("p" + std::to_string(i) + ".tga");
        WriteFile(name, picture);
        inputs += " " + Quoted({name});
    }
    const ProgramRun run = Shell("ulimit -n " + std::to_string(kDescriptors) + "; " + Quoted({TGACONV_PATH}) + " -j " +
                                 std::to_string(kJobs) + inputs + " -o " + Quoted({dir / "out/"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::to_string(kFiles) + " converted, 0 refused"), std::string::npos) << run.err;
    size_t written = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) written += e.path().extension() == ".png";
    EXPECT_EQ(written, static_cast<size_t>(kFiles));
}

// The system calls stood in for: every file on one filesystem that syncs
// whole, unless `kOtherFilesystem`; the counts of each call; a sync of the
// filesystem that may be held until let go.
struct FakeCalls {
    static constexpr int kOtherFilesystem = 100;
    static constexpr int kWriteFails = 101;
    static inline std::atomic<int> writeOuts, syncAlls, syncOnes;
    static inline std::atomic<bool> syncAllFails, holdSyncAll;
    static inline std::atomic<int> ownSyncFails{-1};  // the descriptor whose fsync fails

    static void reset() {
        writeOuts = syncAlls = syncOnes = 0;
        syncAllFails = holdSyncAll = false;
        ownSyncFails = -1;
    }
    static SharedSync::Calls calls() {
        return SharedSync::Calls{
            [](int fd, dev_t* device) {
                *device = 1;
                return fd != kOtherFilesystem;
            },
            [](int fd) {
                ++writeOuts;
                if (fd != kWriteFails) return 0;
                errno = ENOSPC;
                return -1;
            },
            [](int) {
                ++syncAlls;
                while (holdSyncAll) std::this_thread::yield();
                if (!syncAllFails) return 0;
                errno = EIO;
                return -1;
            },
            [](int fd) {
                ++syncOnes;
                if (fd != ownSyncFails) return 0;
                errno = EIO;
                return -1;
            }};
    }
};

constexpr std::chrono::milliseconds kLongWindow{std::chrono::hours(1)};

// Files that wait at once share one sync of their filesystem, and each is
// written out on its own first.
TEST(SharedSync, FilesWaitingTogetherShareOneSync) {
    FakeCalls::reset();
    constexpr unsigned kFiles = 6;
    SharedSync together(kFiles, kLongWindow, FakeCalls::calls());
    std::vector<std::thread> threads;
    std::atomic<unsigned> synced{0};
    for (unsigned i = 0; i < kFiles; ++i) {
        threads.emplace_back([&, i] { synced += together.sync(static_cast<int>(i)) ? 1 : 0; });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(synced, kFiles);
    EXPECT_EQ(FakeCalls::writeOuts, static_cast<int>(kFiles));
    EXPECT_EQ(FakeCalls::syncAlls, 1);
    EXPECT_EQ(FakeCalls::syncOnes, 0);
}

// A sync begun before a file asked may have missed its data: the file
// waits for the next one.
TEST(SharedSync, ASyncBegunBeforeAFileAskedDoesNotCoverIt) {
    FakeCalls::reset();
    SharedSync together(1, kLongWindow, FakeCalls::calls());
    FakeCalls::holdSyncAll = true;
    bool firstSynced = false, secondSynced = false;
    std::thread first([&] { firstSynced = together.sync(1); });
    while (FakeCalls::syncAlls == 0) std::this_thread::yield();
    std::thread second([&] { secondSynced = together.sync(2); });
    while (FakeCalls::writeOuts < 2) std::this_thread::yield();
    // Time for the second to ask while the first sync runs; later, it
    // begins a sync of its own anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FakeCalls::holdSyncAll = false;
    first.join();
    second.join();
    EXPECT_TRUE(firstSynced);
    EXPECT_TRUE(secondSynced);
    EXPECT_EQ(FakeCalls::syncAlls, 2);
}

// Where the shared sync fails, or the filesystem is not one that syncs
// whole, each file's own fsync answers for it; a file that could not be
// written out fails at once, with its reason.
TEST(SharedSync, EachFileAnswersForItselfWhereTheSharedSyncCannot) {
    FakeCalls::reset();
    FakeCalls::syncAllFails = true;
    FakeCalls::ownSyncFails = 4;
    {
        SharedSync together(2, kLongWindow, FakeCalls::calls());
        bool three = false, four = true;
        int fourError = 0;
        std::thread a([&] { three = together.sync(3); });
        std::thread b([&] {
            four = together.sync(4);
            fourError = errno;
        });
        a.join();
        b.join();
        EXPECT_TRUE(three);
        EXPECT_FALSE(four);
        EXPECT_EQ(fourError, EIO);
        EXPECT_EQ(FakeCalls::syncAlls, 1);
        EXPECT_EQ(FakeCalls::syncOnes, 2);
    }
    FakeCalls::reset();
    SharedSync alone(1, kLongWindow, FakeCalls::calls());
    EXPECT_TRUE(alone.sync(FakeCalls::kOtherFilesystem));
    EXPECT_EQ(FakeCalls::writeOuts, 0);
    EXPECT_EQ(FakeCalls::syncOnes, 1);
    errno = 0;
    EXPECT_FALSE(alone.sync(FakeCalls::kWriteFails));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(FakeCalls::syncAlls, 0);
}

// Through the real calls: a file written is synced, a descriptor closed is not.
TEST(SharedSync, SyncsARealFileAndRefusesAClosedDescriptor) {
    ScratchDir dir;
    const std::string path = dir / "f";
    WriteFile(path, kOldBytes);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kOldBytes.data(), kOldBytes.size()), static_cast<ssize_t>(kOldBytes.size()));
    SharedSync together(1);
    EXPECT_TRUE(together.sync(fd));
    ASSERT_EQ(close(fd), 0);
    EXPECT_FALSE(together.sync(fd));
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, Records, testing::Values(1u, 3u),
                         [](const testing::TestParamInfo<unsigned>& p) { return "jobs" + std::to_string(p.param); });

}  // namespace
