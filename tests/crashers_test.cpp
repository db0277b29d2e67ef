// Every input that ever crashed, hung or broke a promise, and every seed of
// the fuzzers, through the fuzzer's own host sequence: steering, checkpoints,
// refused memory and all, ending with no handle live. Those of the converter
// (tests/crashers/convert/) and its seeds also go through the converter's
// promises: banded and buffered alike.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_sequence.h"
#include "tests/support/picture_set.h"
#include "tests/support/harness.h"
#if TGA_CONVERT_CHECK
#include "fuzz/convert_check.h"
#endif

namespace {

using Check = std::string (*)(const FilterLibrary&, std::span<const uint8_t>);

// Runs each file; the names of those that broke a promise, with what broke.
std::vector<std::string> Broken(const std::vector<NamedFile>& files, Check check = &RunHostSequence) {
    std::vector<std::string> broken;
    for (const NamedFile& file : files) {
        const std::string what = check(Filter(), file.bytes);
        if (!what.empty()) broken.push_back(file.name + ": " + what);
    }
    return broken;
}

std::vector<NamedFile> Crashers(const std::string& folder) {
    std::vector<NamedFile> files = FilesUnder(TGA_SOURCE_DIR "/tests/crashers" + folder, "");
    std::erase_if(files, [](const NamedFile& f) { return f.name.ends_with(".md"); });
    return files;
}

}  // namespace

TEST(Crashers, EveryFormerCrasherRunsTheHostSequenceCleanly) {
    EXPECT_EQ(Broken(Crashers("")), std::vector<std::string>{});
    EXPECT_EQ(LiveHandles(), 0u);
}

TEST(Crashers, EverySeedOfTheFuzzersRunsTheHostSequenceCleanly) {
    const std::vector<NamedFile> seeds = FilesUnder(TGA_SOURCE_DIR "/fuzz/corpus", "");
    ASSERT_FALSE(seeds.empty()) << "no seed corpus under fuzz/corpus";
    EXPECT_EQ(Broken(seeds), std::vector<std::string>{});
    EXPECT_EQ(LiveHandles(), 0u);
}

#if TGA_CONVERT_CHECK
TEST(Crashers, EveryFormerConverterCrasherConvertsTheSameInBandsAndBuffered) {
    const std::vector<NamedFile> files = Crashers("/convert");
    ASSERT_FALSE(files.empty()) << "no converter crashers under tests/crashers/convert";
    EXPECT_EQ(Broken(files, &RunConvertCheck), std::vector<std::string>{});
    EXPECT_EQ(LiveHandles(), 0u);
}

TEST(Crashers, EverySeedOfTheConverterFuzzerKeepsItsPromises) {
    const std::vector<NamedFile> seeds = FilesUnder(TGA_SOURCE_DIR "/fuzz/corpus/convert", "");
    ASSERT_FALSE(seeds.empty()) << "no seed corpus under fuzz/corpus/convert";
    EXPECT_EQ(Broken(seeds, &RunConvertCheck), std::vector<std::string>{});
    EXPECT_EQ(LiveHandles(), 0u);
}
#endif
