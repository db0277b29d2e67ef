// tgaconv(1) is made by help2man from the program itself: every long option
// of --help must be in it, and it names the version --version prints.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/tgaconv_support.h"

namespace {

// The page as a reader sees its words: roff writes a hyphen as "\-".
std::string ManPageText() {
    const std::vector<uint8_t> bytes = ReadFile(TGACONV_MAN_PAGE);
    std::string text(bytes.begin(), bytes.end());
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
}

std::set<std::string> LongOptions(const std::string& text) {
    std::set<std::string> options;
    const std::regex option(R"(--[a-z][a-z0-9-]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    return options;
}

TEST(ManPage, HoldsEveryLongOptionOfHelp) {
    const ProgramRun help = Tgaconv("--help");
    ASSERT_EQ(help.status, 0) << help.err;
    const std::set<std::string> options = LongOptions(help.out);
    ASSERT_GE(options.size(), 10u) << help.out;
    const std::set<std::string> documented = LongOptions(ManPageText());
    for (const std::string& option : options) {
        EXPECT_TRUE(documented.count(option)) << option << " is in --help but not in " << TGACONV_MAN_PAGE;
    }
}

TEST(ManPage, NamesTheVersionAndHasTheSectionsHelpCannotHold) {
    const ProgramRun version = Tgaconv("--version");
    ASSERT_EQ(version.status, 0) << version.err;
    const std::string text = ManPageText();
    EXPECT_NE(text.find(version.out.substr(0, version.out.find('\n'))), std::string::npos) << version.out;
    for (const char* section : {".SH SYNOPSIS", ".SH EXAMPLES", ".SS \"What each picture becomes\"", "Exit status"}) {
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
}

}  // namespace
