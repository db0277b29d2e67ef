// tgaconv over trees of files: -r mirrors the folders given under -o (or
// writes beside each input), makes folders only for pictures written, and
// keeps every rule of a list of files: no clash, no input overwritten, -n and
// -u. Each case runs the real program in a folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "tests/tgaconv_support.h"

namespace {

namespace fs = std::filesystem;

// Built once, on first use, and shared by reference, so every call gives the same bytes. That lets
// a test compare a file left on disk with this picture. Its 16 rows are the ones counted in the
// message about the shortened copy of it.
const std::vector<uint8_t>& PictureA() {
    static const std::vector<uint8_t> bytes = WriteTga(Pattern24(24, 16, true));
    return bytes;
}

// No closing NUL is added: the vector has exactly the characters of the string.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// 32-bit with real alpha: refused for JPEG once the whole picture is seen.
const std::vector<uint8_t>& PictureWithAlpha() {
    static const std::vector<uint8_t> bytes = [] {
        TgaPicture p;
        p.width = 64;
        p.height = 48;
        p.pixelDepth = 32;
        p.alphaBits = 8;
        // Four bytes go in for each of the 3072 pixels, alpha last. Alpha is i * 7 modulo 256, so
        // it varies from pixel to pixel: 0, 7, 14, and at pixel 37 it wraps from 259 to 3.
        for (uint32_t i = 0; i < 64u * 48u; ++i) {
            p.pixels.insert(p.pixels.end(), {uint8_t(i), uint8_t(i >> 3), uint8_t(i >> 6), uint8_t(i * 7)});
        }
        return WriteTga(p);
    }();
    return bytes;
}

// A literal's bytes, NULs within it too.
template <size_t N>
std::vector<uint8_t> Bytes(const char (&s)[N]) {
    // N counts the NUL that ends the literal, so N - 1 drops that one and keeps those inside. The
    // JPEG start below gives 10 bytes; built as a std::string from a plain pointer it would stop
    // at its fifth, a NUL.
    return {s, s + N - 1};
}

void Put(const ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    // Makes the missing parents and accepts those already there, so a setup can name files at any
    // depth and in any order.
    fs::create_directories(fs::path(dir / name).parent_path());
    WriteFile(dir / name, bytes);
}

// Every entry under the folder, sorted: folders end in "/", links show their target.
std::vector<std::string> FilesLeft(const ScratchDir& dir) {
    std::vector<std::string> names;
    // The iterator does not enter linked folders by default. A link that points back up the tree
    // is therefore listed once and the walk still ends.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        std::string name = e.path().lexically_relative(dir.path()).string();
        // Links must be tested first: is_directory() follows them, so a link to a folder would
        // otherwise be listed as a plain folder and its target would go unchecked.
        if (e.is_symlink()) {
            name += " -> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            name += "/";
        }
        names.push_back(name);
    }
    // The order of a directory walk is unspecified, so the names are sorted by byte to compare
    // with the lists in the cases. Capitals come first: d1/p.TGA stands before d1/p.tga.
    std::sort(names.begin(), names.end());
    return names;
}

// tex/: a.tga, props/b.TGA, props/.hidden/h.tga, .x.tga, notes.txt.
void Textures(const ScratchDir& d) {
    // Each file tries one rule of the walk: an extension in capitals still counts, while a hidden
    // folder, a hidden file and a name without the extension are passed over in silence. A plain
    // -r run thus converts only a.tga and props/b.TGA.
    Put(d, "tex/a.tga", PictureA());
    Put(d, "tex/props/b.TGA", PictureA());
    Put(d, "tex/props/.hidden/h.tga", PictureA());
    Put(d, "tex/.x.tga", PictureA());
    Put(d, "tex/notes.txt", Text("not a picture"));
}

// Keep this in the order FilesLeft sorts by, since one case compares it as it stands. It must also
// be defined before kTreeCases, whose initializer copies it.
const std::vector<std::string> kTextures = {"tex/",          "tex/.x.tga",        "tex/a.tga",
                                            "tex/notes.txt", "tex/props/",        "tex/props/.hidden/",
                                            "tex/props/.hidden/h.tga", "tex/props/b.TGA"};

// The list is taken by value, so kTextures itself stays as it is. Sorting again is needed because
// additions can fall in the middle: tex/a.png belongs before tex/a.tga.
std::vector<std::string> With(std::vector<std::string> names, std::initializer_list<std::string> more) {
    names.insert(names.end(), more);
    std::sort(names.begin(), names.end());
    return names;
}

struct TreeCase {
    const char* name;
    // Null when the case starts in an empty folder; the test then skips the call.
    std::function<void(const ScratchDir&)> setup;
    const char* command;  // run in the folder; $T is tgaconv
    int status;
    // Text here need only occur somewhere in the error output, whereas "" demands that the output
    // be empty.
    const char* message;  // on standard error; "" for none at all
    // The complete sorted listing after the command, inputs included, so a stray file or folder
    // fails the case just as a lost one does.
    std::vector<std::string> left;
};

const TreeCase kTreeCases[] = {
    {"RecursiveMirrorsTheTreeUnderTheOutputFolder", Textures, "$T -q -r tex -o web/", 0, "",
     With(kTextures, {"web/", "web/a.png", "web/props/", "web/props/b.png"})},
    {"RecursiveWithoutOutputWritesBesideEachInput", Textures, "$T -q -r tex", 0, "",
     With(kTextures, {"tex/a.png", "tex/props/b.png"})},
    {"HiddenNamesAreTakenWhenGiven", Textures, "$T -q -r tex/props/.hidden tex/.x.tga -o web/", 0, "",
     With(kTextures, {"web/", "web/.x.png", "web/h.png"})},
    {"LinksToFoldersAreWalkedOnlyWithL",
     [](const ScratchDir& d) {
         // A link's target is relative to the folder that holds the link, hence ../other from
         // within tex. With -L the output takes the name of the link, webL/link/, and not that of
         // its target.
         Put(d, "tex/a.tga", PictureA());
         Put(d, "other/o.tga", PictureA());
         fs::create_directory_symlink("../other", d / "tex/link");
     },
     "$T -q -r tex -o web/ && $T -q -r -L tex -o webL/", 0, "",
     {"other/", "other/o.tga", "tex/", "tex/a.tga", "tex/link -> ../other", "web/", "web/a.png", "webL/", "webL/a.png",
      "webL/link/", "webL/link/o.png"}},
    {"ALoopIsWalkedOnce",
     [](const ScratchDir& d) {
         // Both links lead back to tex, one from below and one from tex itself. Following them
         // without noting the folders already seen would find a.tga again at ever longer paths;
         // the list allows it once, under web/sub/.
         Put(d, "tex/sub/a.tga", PictureA());
         fs::create_directory_symlink("..", d / "tex/sub/up");
         fs::create_directory_symlink(".", d / "tex/self");
     },
     "$T -q -r -L tex -o web/", 0, "",
     {"tex/", "tex/self -> .", "tex/sub/", "tex/sub/a.tga", "tex/sub/up -> ..", "web/", "web/sub/", "web/sub/a.png"}},
    {"ARefusedInputLeavesNoFolder",
     [](const ScratchDir& d) {
         // One good and one bad input: the status is 2, yet a.png is written, and web/bad/ must
         // not be there.
         Put(d, "tex/a.tga", PictureA());
         Put(d, "tex/bad/x.tga", Text("plainly not a picture\n"));
     },
     "$T -q -r tex -o web/", 2, "tgaconv: tex/bad/x.tga: not a TGA file",
     {"tex/", "tex/a.tga", "tex/bad/", "tex/bad/x.tga", "web/", "web/a.png"}},
    // Jobs share folders: a picture refused once its folder is made (alpha
    // for JPEG) takes away only a folder no other job has written into.
    {"JobsMakeAndRemoveSharedFoldersSafely",
     [](const ScratchDir& d) {
         // Three folders with four good pictures each give the 12 files the command counts. The
         // four refused ones beside them compete for the same output folders while eight jobs run.
         for (const char* f : {"s/p", "s/q", "s/r"}) {
             for (int i = 0; i < 4; ++i) {
                 Put(d, std::string("tex/") + f + "/ok" + std::to_string(i) + ".tga", PictureA());
                 Put(d, std::string("tex/") + f + "/bad" + std::to_string(i) + ".tga", PictureWithAlpha());
             }
         }
         // These two have no good neighbour, so web/s/bad and web/s/bad/deeper must both be gone
         // at the end. The command checks the folders itself and then deletes both trees, which is
         // why the case expects nothing left; a failed check breaks the && chain and shows as a
         // nonzero status.
         Put(d, "tex/s/bad/only.tga", PictureWithAlpha());
         Put(d, "tex/s/bad/deeper/only.tga", PictureWithAlpha());
     },
     "$T -q -r -j 8 -f jpeg tex -o web/ 2>/dev/null; test $? = 2 && find web -type f | wc -l | grep -qx 12 && "
     "find web -type d | sort | tr '\\n' ' ' | grep -qx 'web web/s web/s/p web/s/q web/s/r ' && rm -r tex web",
     0, "", {}},
    {"NothingWrittenMakesNoFolder", nullptr, "$T missing1.tga missing2.tga -o web-y/", 2,
     "tgaconv: missing1.tga: No such file or directory\ntgaconv: missing2.tga: No such file or directory\n", {}},
    {"AnOutputFolderIsMadeAsMkdirP", [](const ScratchDir& d) { Put(d, "a.tga", PictureA()); Put(d, "b.tga", PictureA()); },
     "$T -q a.tga b.tga -o deep/er/out/", 0, "",
     {"a.tga", "b.tga", "deep/", "deep/er/", "deep/er/out/", "deep/er/out/a.png", "deep/er/out/b.png"}},
    {"SeveralInputsAndAPictureNameAreRefused", [](const ScratchDir& d) { Put(d, "a.tga", PictureA()); Put(d, "b.tga", PictureA()); },
     "$T a.tga b.tga -o one.png", 6,
     "tgaconv: several inputs need a folder for -o, and one.png names a picture; end it with / for a folder of that name",
     {"a.tga", "b.tga"}},
    {"ATreeAndAPictureNameAreRefused", Textures, "$T -r tex -o one.webp", 6, "several inputs need a folder for -o", kTextures},
    {"AMissingFolderNameMentionsTheSlash", [](const ScratchDir& d) { Put(d, "a.tga", PictureA()); }, "$T a.tga outdir", 6,
     "tgaconv: outdir: no format we write has this name; name it .png, .pnm, .ppm, .pgm, .pam, .webp, .jpg or .jpeg, or "
     "give --format; a folder's name ends in /",
     {"a.tga"}},
    {"APngGivenAsInputIsNamedFirst", [](const ScratchDir& d) { Put(d, "real.png", Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR")); },
     "$T real.png", 2, "tgaconv: real.png: not a TGA file (it is a PNG)\n", {"real.png"}},
    {"OtherFormatsAreNamed",
     [](const ScratchDir& d) {
         // All four carry the name .tga, so only their first bytes can tell the formats apart. The
         // expected message is one unbroken string, which also holds the reports to the order of
         // the command line.
         Put(d, "j.tga", Bytes("\xff\xd8\xff\xe0\0\x10JFIF"));
         Put(d, "g.tga", Bytes("GIF89a\1\0\1\0"));
         Put(d, "w.tga", Bytes("RIFF\x10\0\0\0WEBPVP8L"));
         Put(d, "b.tga", Bytes("BM\x10\0\0\0\0\0\0\0\0\0\0\0\0\0"));
     },
     "$T -q b.tga g.tga j.tga w.tga -o out/", 2,
     "tgaconv: b.tga: not a TGA file (it is a BMP)\ntgaconv: g.tga: not a TGA file (it is a GIF)\n"
     "tgaconv: j.tga: not a TGA file (it is a JPEG)\ntgaconv: w.tga: not a TGA file (it is a WebP)\n",
     {"b.tga", "g.tga", "j.tga", "w.tga"}},
    {"AMissingInputIsToldBeforeAClash", [](const ScratchDir& d) { Put(d, "a.tga", PictureA()); Put(d, "b.tga", PictureA()); },
     "$T -q a.tga b.tga a.TGA", 2, "tgaconv: a.TGA: No such file or directory\n", {"a.png", "a.tga", "b.png", "b.tga"}},
    {"TwoTreesClashBeforeAnyIsConverted",
     [](const ScratchDir& d) {
         // Each tree's own root is dropped from the output path and both extensions become .png,
         // so the two inputs meet at web/p/x.png. The list has no web/, as the clash stops the run
         // before anything is made.
         Put(d, "t1/p/x.tga", PictureA());
         Put(d, "t2/p/x.TGA", PictureA());
     },
     "$T -r t1 t2 -o web/", 6, "tgaconv: t1/p/x.tga and t2/p/x.TGA would both be written to web/p/x.png; nothing converted",
     {"t1/", "t1/p/", "t1/p/x.tga", "t2/", "t2/p/", "t2/p/x.TGA"}},
    {"OneFolderByTwoNamesIsWalkedOnce",
     [](const ScratchDir& d) {
         // Here the two arguments are one folder, so p.tga counts as a single input. Taken twice,
         // it would clash with itself at out/p.png.
         Put(d, "d1/p.tga", PictureA());
         fs::create_directory_symlink("d1", d / "d2");
     },
     "$T -q -r d1 d2 -o out/", 0, "", {"d1/", "d1/p.tga", "d2 -> d1", "out/", "out/p.png"}},
    {"OutputsThroughTwoNamesOfAFolderClash",
     [](const ScratchDir& d) {
         // As text, d1/p.png and d2/p.png differ; they are one file only because d2 links to d1,
         // so comparing path strings would miss the clash. The case needs a file system that tells
         // p.tga from p.TGA.
         Put(d, "d1/p.tga", PictureA());
         Put(d, "d1/p.TGA", PictureA());
         fs::create_directory_symlink("d1", d / "d2");
     },
     "$T d1/p.tga d2/p.TGA", 6, "tgaconv: d1/p.tga and d2/p.TGA would both be written to d2/p.png; nothing converted",
     {"d1/", "d1/p.TGA", "d1/p.tga", "d2 -> d1"}},
    {"AnOutputThatIsAnInputIsRefusedInATree",
     [](const ScratchDir& d) {
         Put(d, "tex/a.tga", PictureA());
         Put(d, "tex/b.tga", PictureA());
         // A hard link makes a.png and b.tga one file under two names, so writing a.png in place
         // would destroy an input. Only a.tga is refused for it: b.tga is still converted to
         // b.png.
         link((d / "tex/b.tga").c_str(), (d / "tex/a.png").c_str());
     },
     "$T -q -r tex", 2, "tgaconv: tex/a.tga: the output tex/a.png is the input tex/b.tga; nothing converted",
     {"tex/", "tex/a.png", "tex/a.tga", "tex/b.png", "tex/b.tga"}},
    {"NoClobberKeepsOutputsInATree",
     [](const ScratchDir& d) {
         Textures(d);
         // The word "old" stands in for an earlier output. The command reads it back to prove the
         // content survived, and props/b.png shows that the rest of the tree is still converted.
         Put(d, "web/a.png", Text("old"));
     },
     "$T -r -n -v tex -o web/ >/dev/null && test \"$(cat web/a.png)\" = old", 0,
     "tgaconv: tex/a.tga: web/a.png exists; kept (--no-clobber)",
     With(kTextures, {"web/", "web/a.png", "web/props/", "web/props/b.png"})},
};

class Trees : public testing::TestWithParam<TreeCase> {};

TEST_P(Trees, MirrorTheTreeAndLoseNothing) {
    const TreeCase& c = GetParam();
    ScratchDir dir;
    if (c.setup) c.setup(dir);
    // The program runs from inside the scratch folder, so the relative names in the commands,
    // messages and listings agree. Both paths are quoted for the shell, and the && keeps a command
    // from running elsewhere if cd fails.
    const ProgramRun run = Shell("cd " + Quoted({dir.path().string()}) + " && T=" + Quoted({TGACONV_PATH}) + " && " + c.command);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.message == '\0') {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(FilesLeft(dir), c.left);
    for (const std::string& name : c.left) {
        // Each .png left must decode, apart from those that are no real output: a link, the "old"
        // placeholder, the hard link holding TGA bytes, and real.png, which is only the start of a
        // PNG. The name is tested before any read, so folders are never opened as files.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".png" && name.find("->") == std::string::npos &&
            ReadFile(dir / name) != Text("old") && ReadFile(dir / name) != PictureA() && name != "real.png") {
            EXPECT_EQ(ReadPng(dir / name).error, "") << name;
        }
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Tgaconv, Trees, testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The outcome of each input, told on standard error at the end and one JSON
// record each on standard output; a dry run tells the same plan and does nothing.
class Outcomes : public testing::Test {
protected:
    void SetUp() override {
        Put(dir_, "tex/ok.tga", PictureA());
        std::vector<uint8_t> cut = PictureA();
        // PictureA is copied first, so the shared bytes stay whole. Losing 20 bytes at the end
        // leaves the header readable but the last rows short, which counts as incomplete and not
        // as refused.
        cut.resize(cut.size() - 20);
        Put(dir_, "tex/cut.tga", cut);
        Put(dir_, "tex/text.tga", Text("plainly not a picture\n"));
        Put(dir_, "tex/kept.tga", PictureA());
        Put(dir_, "web/kept.png", Text("old"));
    }

    // The arguments reach the shell unquoted, so one string can hold several; a name with a space
    // would need its own quotes.
    ProgramRun Run(const std::string& arguments) {
        return Shell("cd " + Quoted({dir_.path().string()}) + " && " + Quoted({TGACONV_PATH}) + " " + arguments);
    }

    ScratchDir dir_;
};

TEST_F(Outcomes, SummaryAndJsonSayWhatBecameOfEachInput) {
    // The exit status is the highest among the records: 2 for the refused input, over 1 for the
    // incomplete one.
    const ProgramRun run = Run("-r -n --json tex -o web/");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out,
              "{\"file\": \"tex/cut.tga\", \"output\": \"web/cut.png\", \"outcome\": \"incomplete\", \"status\": 1, "
              "\"message\": \"warning: data ends early: stored row 15 of 16 and those after it are filled\"}\n"
              "{\"file\": \"tex/kept.tga\", \"output\": \"web/kept.png\", \"outcome\": \"kept\", \"status\": 0, "
              "\"message\": \"web/kept.png exists; kept (--no-clobber)\"}\n"
              "{\"file\": \"tex/ok.tga\", \"output\": \"web/ok.png\", \"outcome\": \"converted\", \"status\": 0, "
              "\"message\": \"\"}\n"
              "{\"file\": \"tex/text.tga\", \"output\": \"web/text.png\", \"outcome\": \"refused\", \"status\": 2, "
              "\"message\": \"not a TGA file\"}\n");
    // The elapsed time varies, so the line is matched by pattern. It must be the last on standard
    // error, and its counts add up to the four inputs.
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("\ntgaconv: 1 converted, 1 refused, 1 incomplete, 0 not written, 1 kept \\([0-9]+\\.[0-9] s\\)\n$")))
        << run.err;
    // -q keeps the summary to itself, as one input does.
    EXPECT_EQ(Run("-q -r -n tex -o web2/").err, "tgaconv: tex/text.tga: not a TGA file\n");
    EXPECT_EQ(Run("tex/ok.tga -o web3/").err, "");
}

TEST_F(Outcomes, DryRunTellsThePlanAndDoesNothing) {
    // Taken before the first dry run and compared after the last, so one check covers all three.
    const std::vector<std::string> before = FilesLeft(dir_);
    // The output folder is web/new/, where no kept.png exists, so -n has nothing to keep here. The
    // run further down uses web/ and does report a keep.
    const ProgramRun run = Run("-r -n --dry-run tex -o web/new/");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "tex/cut.tga -> web/new/cut.png: convert\n"
              "tex/kept.tga -> web/new/kept.png: convert\n"
              "tex/ok.tga -> web/new/ok.png: convert\n"
              "tex/text.tga -> web/new/text.png: refuse: not a TGA file\n");
    const ProgramRun json = Run("-r -n --dry-run --json tex -o web/");
    EXPECT_NE(json.out.find("{\"file\": \"tex/kept.tga\", \"output\": \"web/kept.png\", \"outcome\": \"keep\", \"status\": 0, "
                            "\"message\": \"exists (--no-clobber)\"}\n"),
              std::string::npos)
        << json.out;
    // The same input twice means two writes to tex/ok.png, so even a dry run ends with the clash
    // status.
    EXPECT_EQ(Run("--dry-run tex/ok.tga tex/ok.tga").status, 6);
    EXPECT_EQ(FilesLeft(dir_), before);
}

TEST_F(Outcomes, NamesThatAreNotUtf8AreValidJsonAndEscapedOnATerminal) {
    Put(dir_, "l1/caf\xe9.tga", PictureA());
    // A lone E9 byte is not valid UTF-8, so the record reads the name as Latin-1: E9 becomes C3
    // A9. This run also writes the picture that the later -u run finds up to date.
    const ProgramRun json = Run("-q --json l1/caf\xe9.tga -o l1out/");
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"file\": \"l1/caf\xc3\xa9.tga\", \"output\": \"l1out/caf\xc3\xa9.png\", \"outcome\": \"converted\", "
              "\"status\": 0, \"message\": \"\", \"readAsLatin1\": [\"file\", \"output\"]}\n");
    // On a terminal, or any text output, the byte that is not UTF-8 is shown as an escape.
    EXPECT_EQ(Run("--dry-run -u l1/caf\xe9.tga -o l1out/").out, "l1/caf\\xe9.tga -> l1out/caf\\xe9.png: keep: up to date (--update)\n");
}

TEST_F(Outcomes, UpdateConvertsOnlyWhatIsMissingOrOlderThanItsInput) {
    ASSERT_EQ(Run("-q tex/ok.tga tex/kept.tga -o out/").status, 0);
    // ok.png is older than its input, kept.png newer: as cp -u, only ok.tga is converted again.
    ASSERT_EQ(Shell("touch -d '2001-01-01' " + Quoted({dir_ / "out/ok.png"})).status, 0);
    // Ageing the input, not the output, leaves kept.png newer than its source, the opposite of the
    // ok pair.
    ASSERT_EQ(Shell("touch -d '2001-01-01' " + Quoted({dir_ / "tex/kept.tga"})).status, 0);
    const ProgramRun plan = Run("-u --dry-run tex/ok.tga tex/kept.tga tex/new.tga -o out/");
    EXPECT_EQ(plan.out,
              "tex/ok.tga -> out/ok.png: convert\n"
              "tex/kept.tga -> out/kept.png: keep: up to date (--update)\n"
              "tex/new.tga: refuse: No such file or directory\n");
    const ProgramRun run = Run("-u -v tex/ok.tga tex/kept.tga -o out/");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("tgaconv: tex/kept.tga: out/kept.png is up to date; kept (--update)"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("tex/ok.tga -> out/ok.png"), std::string::npos) << run.out;
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "out/ok.png").c_str(), &st), 0);
    // The first number is the time touch set, taken as UTC. Since touch reads its date in local
    // time, a day is added to cover any time zone.
    EXPECT_GT(st.st_mtime, 978307200 + 86400) << "ok.png was not written again";
}

}  // namespace
