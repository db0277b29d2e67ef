// Every input that ever crashed, hung or broke a promise, and every seed of
// the fuzzers, through the fuzzer's own host sequence: steering, checkpoints,
// refused memory and all, ending with no handle live.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_sequence.h"
#include "tests/support/picture_set.h"
#include "tests/support/harness.h"

namespace {

// Runs each file; the names of those that broke a promise, with what broke.
std::vector<std::string> Broken(const std::vector<NamedFile>& files) {
    std::vector<std::string> broken;
    for (const NamedFile& file : files) {
        const std::string what = RunHostSequence(Filter(), file.bytes);
        if (!what.empty()) broken.push_back(file.name + ": " + what);
    }
    return broken;
}

}  // namespace

TEST(Crashers, EveryFormerCrasherRunsTheHostSequenceCleanly) {
    std::vector<NamedFile> files = FilesUnder(TGA_SOURCE_DIR "/tests/crashers", "");
    std::erase_if(files, [](const NamedFile& f) { return f.name.ends_with(".md"); });
    EXPECT_EQ(Broken(files), std::vector<std::string>{});
    EXPECT_EQ(LiveHandles(), 0u);
}

TEST(Crashers, EverySeedOfTheFuzzersRunsTheHostSequenceCleanly) {
    const std::vector<NamedFile> seeds = FilesUnder(TGA_SOURCE_DIR "/fuzz/corpus", "");
    ASSERT_FALSE(seeds.empty()) << "no seed corpus under fuzz/corpus";
    EXPECT_EQ(Broken(seeds), std::vector<std::string>{});
    EXPECT_EQ(LiveHandles(), 0u);
}
