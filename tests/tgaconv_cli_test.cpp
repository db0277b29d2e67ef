// tgaconv's ways in and out: several files at once, pipes, PNM, the header
// without decoding.
#include <gtest/gtest.h>

#include "tests/tgaconv_support.h"
#include "tools/tgagen/samples.h"

namespace {

// Runs the converter as a program on the generated samples and judges it by exit status, captured
// output and the files it writes. The samples are shared and only read, while results go to a
// ScratchDir made inside each test, so tests do not depend on one another or on their order. The
// expected result is either another run's output, such as a plain PNG conversion, or text spelled
// out in the test.
std::string SamplePath(const char* name) { return SamplesDir() + "/" + name; }

TEST(Cli, ParallelJobsWriteTheSameFilesAsOneJob) {
    ScratchDir dir;
    std::string inputs;
    for (const Sample& s : Samples()) {
        inputs += ' ';
        // Each name carries its own leading space, so the list can follow "-j 6" directly or stand
        // first in the command.
        inputs += Quoted({SamplesDir() + "/" + s.name});
    }
    const ProgramRun one = Tgaconv(inputs + " -o " + Quoted({dir / "one"}));
    const ProgramRun many = Tgaconv("-j 6" + inputs + " -o " + Quoted({dir / "many"}));
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(many.status, 0) << many.err;
    for (const Sample& s : Samples()) {
        // Swaps the four-character extension: "grey-16-topdown.tga" becomes "grey-16-topdown.png".
        const std::string png = s.name.substr(0, s.name.size() - 4) + ".png";
        const std::vector<uint8_t> bytes = ReadFile(dir / ("one/" + png));
        // Without this, two empty results would compare equal and pass.
        EXPECT_FALSE(bytes.empty()) << png;
        EXPECT_EQ(bytes, ReadFile(dir / ("many/" + png))) << png;
    }
}

TEST(Cli, StandardInputAndOutputComposeWithPipes) {
    ScratchDir dir;
    const std::string sample = SamplePath("direct-rle-24-bottomup.tga");
    ASSERT_EQ(Tgaconv({sample, dir / "file.png"}).status, 0);
    // A pipe is spooled, a redirected file read in place: both give the file's PNG.
    const std::string program = Quoted({TGACONV_PATH});
    // The first "-" is the input and "-o -" the output. A shell pipeline normally gives the status
    // of its last command, so this is the program's status, not cat's.
    const ProgramRun piped = Shell(std::string("cat ") + Quoted({sample}) + " | " + program + " - -o - > " +
                                   Quoted({dir / "piped.png"}));
    const ProgramRun redirected = Shell(program + " - " + Quoted({dir / "redirected.png"}) + " < " + Quoted({sample}));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_EQ(ReadFile(dir / "piped.png"), ReadFile(dir / "file.png"));
    EXPECT_EQ(ReadFile(dir / "redirected.png"), ReadFile(dir / "file.png"));
}

TEST(Cli, PnmHoldsTheSamePixelsAsPng) {
    struct Case {
        const char* sample;
        const char* head;
    };
    for (const Case& c : {Case{"grey-8-bottomup-id.tga", "P5\n24 16\n255\n"},
                          Case{"mapped-8-map24-bottomup-id.tga", "P6\n24 16\n255\n"},
                          Case{"direct-24-topdown.tga", "P6\n24 16\n255\n"},
                          Case{"direct-16-bottomup.tga",
                               "P7\nWIDTH 24\nHEIGHT 16\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"},
                          Case{"grey-16-topdown.tga",
                               "P7\nWIDTH 24\nHEIGHT 16\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"}}) {
        // Made afresh for each case, so out.png cannot be left over from the case before.
        ScratchDir dir;
        ASSERT_EQ(Tgaconv({SamplePath(c.sample), dir / "out.png"}).status, 0) << c.sample;
        const ProgramRun pnm = Tgaconv({"--format", "pnm", SamplePath(c.sample), "-o", "-"});
        ASSERT_EQ(pnm.status, 0) << pnm.err;
        const std::string head = c.head;
        // Must stop the test on a mismatch: the pixel comparison starts head.size() bytes in,
        // which would lie past the end of a shorter output. substr itself merely clamps.
        ASSERT_EQ(pnm.out.substr(0, head.size()), head) << c.sample;
        const PngImage png = ReadPng(dir / "out.png");
        // Takes everything after the header, so missing or extra trailing bytes fail too. A 24 x
        // 16 P6 picture must leave exactly 24 * 16 * 3 = 1152 bytes.
        EXPECT_EQ(std::vector<uint8_t>(pnm.out.begin() + head.size(), pnm.out.end()), png.pixels) << c.sample;
    }
}

TEST(Cli, InfoPrintsTheHeaderWithoutTheFilter) {
    const std::string sample = SamplePath("mapped-rle-8-map16-offset-topdown.tga");
    // No filter is needed to read a header.
    const ProgramRun json = Tgaconv({"--filter", "/no/such/filter.so", "--info", "--json", sample});
    ASSERT_EQ(json.status, 0) << json.err;
    // Compared whole, so key order and the final newline count as well. dataOffset is the 18-byte
    // header plus 32 map entries of 2 bytes: 18 + 64 = 82; mapFirstEntry adds nothing to it.
    EXPECT_EQ(json.out, "{\"file\": \"" + sample +
                            "\", \"imageType\": 9, \"kind\": \"colour-mapped\", \"runLength\": true, \"width\": 24, "
                            "\"height\": 16, \"pixelDepth\": 8, \"bottomUp\": false, \"rightToLeft\": false, "
                            "\"alphaBits\": 0, \"xOrigin\": 0, \"yOrigin\": 0, \"idLength\": 0, \"colourMapType\": 1, "
                            "\"mapFirstEntry\": 8, \"mapLength\": 32, \"mapEntryBits\": 16, \"dataOffset\": 82, "
                            "\"fileSize\": 390, \"plausible\": true, \"alpha\": \"none: 16-bit colour-map entries and the "
                            "descriptor names no alpha bit, with no extension area to say otherwise\", \"tga2\": false}\n");
    const ProgramRun text = Tgaconv({"--info", sample});
    EXPECT_NE(text.out.find("colour map      32 entries of 16 bits from index 8\n"), std::string::npos) << text.out;
    ScratchDir dir;
    WriteFile(dir / "odd\"name.tga", {0, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, 0});
    const ProgramRun odd = Tgaconv({"--info", "--json", dir / "odd\"name.tga"});
    // The quote in the file name must come out as backslash and quote, or it would end the JSON
    // string early. The search starts at "odd" because the scratch directory's path comes before
    // it.
    EXPECT_NE(odd.out.find("odd\\\"name.tga\""), std::string::npos) << odd.out;
    EXPECT_NE(odd.out.find("\"plausible\": false, \"problem\": \"not a TGA file\""), std::string::npos) << odd.out;
}

}  // namespace
