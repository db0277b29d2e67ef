// The usage lives in --help alone: the man page is made from it, and the
// README shows its opening lines, held here to be the program's own.
#include <gtest/gtest.h>

#include "tests/tgaconv_support.h"

namespace {

TEST(Usage, ReadmeShowsTheLinesHelpOpensWith) {
    const ProgramRun help = Tgaconv("--help");
    ASSERT_EQ(help.status, 0) << help.err;
    const std::string usage = help.out.substr(0, help.out.find("\nConvert ") + 1);
    ASSERT_EQ(usage.rfind("Usage: tgaconv", 0), 0u) << help.out;
    // The README's block: the same lines, indented four spaces as Markdown code.
    std::string block;
    size_t at = 0;
    while (at < usage.size()) {
        const size_t end = usage.find('\n', at);
        block += "    " + usage.substr(at, end + 1 - at);
        at = end + 1;
    }
    const std::vector<uint8_t> readme = ReadFile(std::string(TGA_SOURCE_DIR) + "/README.md");
    const std::string text(readme.begin(), readme.end());
    EXPECT_NE(text.find("\n" + block + "\n"), std::string::npos) << "README.md lacks, as a block:\n" << block;
}

TEST(Usage, HelpPutsTheOptionsFirstAndTheExamplesLast) {
    const ProgramRun help = Tgaconv("--help");
    ASSERT_EQ(help.status, 0) << help.err;
    const size_t firstOption = help.out.find("\n  -o, --output");
    const size_t prose = help.out.find("\nWithout -o each picture");
    const size_t examples = help.out.find("\nExamples:\n");
    ASSERT_NE(firstOption, std::string::npos);
    ASSERT_NE(prose, std::string::npos);
    ASSERT_NE(examples, std::string::npos);
    EXPECT_LT(firstOption, prose);
    EXPECT_LT(prose, examples);
    for (size_t line = 0, end; (end = help.out.find('\n', line)) != std::string::npos; line = end + 1) {
        EXPECT_LE(end - line, 80u) << help.out.substr(line, end - line);
    }
}

}  // namespace
