// Many threads, each with its own instances, decoding different files at
// once through one loaded library: every thread sees exactly the rows of a
// sequential run. Built with ThreadSanitizer by the tsan stage, so that a
// data race in the filter or the stand-in host libraries fails the stage.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/picture_set.h"
#include "host/options.h"
#include "tests/straight_run.h"
#include "tests/support/harness.h"

namespace {

constexpr unsigned kThreads = 12;
constexpr unsigned kRounds = 8;
constexpr uint16_t kWidth = 61;  // files of several blocks
constexpr uint16_t kHeight = 47;

std::vector<NamedFile> Files() {
    std::vector<NamedFile> files = WriterPictureSet(kWidth, kHeight);
    for (NamedFile& sample : FilesUnder(TGA_SOURCE_DIR "/samples", ".tga")) files.push_back(std::move(sample));
    return files;
}

// Half the rows straight, a checkpoint, the rest in a fresh instance on a
// fresh stream: what a host does that moves work between threads.
Decoded DecodeMoved(const FilterLibrary& library, const NamedFile& file, uint32_t rowsPerCall) {
    Decoded out;
    BufferStream stream(file.bytes);
    auto decoder = OpenInto(library, stream, out);
    if (decoder == nullptr) return out;
    decoder->setRowsPerCall(rowsPerCall);
    RowsByIndex sink(&out.rows);
    decoder->read(sink, out.height / 2);
    const Checkpoint checkpoint = decoder->checkpoint();
    decoder.reset();

    BufferStream again(file.bytes);
    Decoded ignored;
    auto second = OpenInto(library, again, ignored);
    if (second == nullptr || !second->restore(checkpoint)) return out;
    second->setRowsPerCall(rowsPerCall);
    second->read(sink);
    out.ended = second->ended();
    return out;
}

}  // namespace

TEST(Threads, ConcurrentDecodesDeliverTheRowsOfASequentialRun) {
    const std::vector<NamedFile> files = Files();
    const FilterLibrary& library = Filter();
    std::vector<Decoded> expected;
    for (const NamedFile& file : files) {
        expected.push_back(DecodeStraight(library, file.bytes));
        ASSERT_TRUE(expected.back().ended && expected.back().rows.size() == expected.back().height) << file.name;
    }

    const uint64_t liveBefore = LiveHandles();
    std::atomic<bool> go{false}, done{false};
    std::vector<std::vector<std::string>> mismatches(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (unsigned round = 0; round < kRounds; ++round) {
                // Each thread starts at another file, so that different files run at once.
                for (size_t k = 0; k < files.size(); ++k) {
                    const size_t i = (k + t * 5 + round) % files.size();
                    const uint32_t rowsPerCall = 1 + (t + round) % 4;
                    const Decoded got = (t + k) % 2 == 0 ? DecodeStraight(library, files[i].bytes, UINT32_MAX, rowsPerCall)
                                                         : DecodeMoved(library, files[i], rowsPerCall);
                    if (!(got == expected[i])) mismatches[t].push_back(files[i].name);
                }
            }
        });
    }
    // The host changes its options while instances come and go.
    std::thread options([&] {
        while (!go.load()) std::this_thread::yield();
        for (uint32_t kb = 1; !done.load(); kb = kb % 64 + 1) {
            UTSetGlobalOption(kOptionLocalBufferKb, &kb, sizeof(kb));
            std::this_thread::yield();
        }
        UTClearGlobalOption(kOptionLocalBufferKb);
    });
    go = true;
    for (std::thread& thread : threads) thread.join();
    done = true;
    options.join();

    for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << " got other rows of " << mismatches[t].size()
                                           << " files, first " << mismatches[t].front();
    }
    EXPECT_EQ(LiveHandles(), liveBefore);
}
