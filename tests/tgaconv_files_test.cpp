// tgaconv with a user's files: each situation through the real program in a
// folder of its own, with the message, the status and every file left
// afterwards. No row may lose a file or hide what happened.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/tgaconv_support.h"

namespace {

namespace fs = std::filesystem;

// Built on first use, so it is ready whenever a setup or a test asks for it. It differs in size
// from PictureB, so a file overwritten by the other picture cannot compare equal.
const std::vector<uint8_t>& PictureA() {
    static const std::vector<uint8_t> bytes = WriteTga(Pattern24(24, 16, true));
    return bytes;
}

const std::vector<uint8_t>& PictureB() {
    static const std::vector<uint8_t> bytes = WriteTga(Pattern24(8, 4, false, false));
    return bytes;
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Must stay above the table: objects in one source file are initialised from top to bottom, and
// rows there are built from this string.
const std::string kLongStem(251, 'n');  // with ".png", 255 bytes: the longest name a folder takes

// Every entry under the folder, sorted: folders end in "/", links show their target.
std::vector<std::string> FilesLeft(const ScratchDir& dir) {
    std::vector<std::string> names;
    // The iterator does not enter folders reached through a symbolic link, so a file in a linked
    // folder is listed once, under its real folder.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        std::string name = e.path().lexically_relative(dir.path()).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as a folder.
        if (e.is_symlink()) {
            name += " -> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            name += "/";
        }
        names.push_back(name);
    }
    // The iterator promises no order. Sorting is by byte, so capitals come before small letters,
    // and the lists in the table must follow that: a.TGA stands before a.tga.
    std::sort(names.begin(), names.end());
    return names;
}

struct FileCase {
    const char* name;
    // May be null when the two standard pictures are enough.
    std::function<void(const ScratchDir&)> setup;  // beyond a.tga and b.tga, always there
    // The names in it are relative, and so are those in the expected messages.
    const char* command;   // run in the folder; $T is tgaconv
    int status;
    const char* message;   // on standard error; "" for none at all
    // The full listing, so an output, folder or temporary file that is not named here fails the
    // row.
    std::vector<std::string> left;
    // A file whose bytes must be as setup left them, or "" for none.
    const char* untouched = "";
    // A file that must be a PNG afterwards, or "".
    const char* png = "";
};

void Put(const ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) { WriteFile(dir / name, bytes); }

// The timeout in the rows with pipes and endless input turns a hang into a failure: it ends with a
// status of its own, not the one expected. Rows about a clash expect no output whatever, even for
// inputs that would have converted alone. Where one input of several is refused for its own
// output, the others are still converted, as b.png shows.
const FileCase kFileCases[] = {
    {"TwoTgaArgumentsAreTwoInputs", nullptr, "$T -q a.tga b.tga", 0, "", {"a.png", "a.tga", "b.png", "b.tga"}, "", "b.png"},
    {"OneInputGoesBesideIt", nullptr, "$T a.tga", 0, "", {"a.png", "a.tga", "b.tga"}, "", "a.png"},
    {"AnInputAndANonTgaNameAreInputAndOutput", nullptr, "$T a.tga out.png", 0, "", {"a.tga", "b.tga", "out.png"}, "", "out.png"},
    {"OutputThatIsTheInputIsRefused", nullptr, "$T --format png a.tga -o a.tga", 2,
     "tgaconv: a.tga: the output a.tga is the input a.tga itself; nothing converted", {"a.tga", "b.tga"}},
    {"OutputThatIsAHardLinkToTheInputIsRefused", [](const ScratchDir& d) { link((d / "a.tga").c_str(), (d / "same.png").c_str()); },
     "$T a.tga -o same.png", 2, "the output same.png is the input a.tga itself", {"a.tga", "b.tga", "same.png"}, "same.png"},
    {"OutputThatIsAnotherInputIsRefusedForThatInput", [](const ScratchDir& d) { link((d / "b.tga").c_str(), (d / "a.png").c_str()); },
     "$T a.tga b.tga", 2, "tgaconv: a.tga: the output a.png is the input b.tga; nothing converted",
     {"a.png", "a.tga", "b.png", "b.tga"}, "a.png", "b.png"},
    {"StandardOutputThatIsTheInputIsRefused", nullptr, "$T a.tga -o - >> a.tga", 2,
     "standard output is the input a.tga", {"a.tga", "b.tga"}},
    {"SameInputTwiceClashes", nullptr, "$T a.tga a.tga", 6, "tgaconv: a.tga and a.tga would both be written to a.png",
     {"a.tga", "b.tga"}},
    {"NamesDifferingInCaseClash", [](const ScratchDir& d) { Put(d, "a.TGA", PictureB()); }, "$T a.tga a.TGA", 6,
     "a.tga and a.TGA would both be written to a.png; nothing converted", {"a.TGA", "a.tga", "b.tga"}},
    {"SameNameFromTwoFoldersClashesBeforeAnyIsConverted",
     [](const ScratchDir& d) {
         // Both files have the stem p and would share out/p.png. The list of files left has no out
         // folder, although a.tga comes first and clashes with nothing.
         fs::create_directory(d / "x");
         fs::create_directory(d / "y");
         Put(d, "x/p.tga", PictureA());
         Put(d, "y/p.tga", PictureB());
     },
     "$T a.tga x/p.tga y/p.tga -o out", 6, "x/p.tga and y/p.tga would both be written to out/p.png",
     {"a.tga", "b.tga", "x/", "x/p.tga", "y/", "y/p.tga"}},
    {"SymbolicLinkIsWrittenThroughAndKept",
     [](const ScratchDir& d) {
         fs::create_directory(d / "real");
         Put(d, "real/old.png", Text("old"));
         // The target of a link is resolved from the folder the link is in. The link must still be
         // a link afterwards, with the PNG in the file it points to.
         fs::create_symlink("real/old.png", d / "link.png");
     },
     "$T a.tga link.png", 0, "", {"a.tga", "b.tga", "link.png -> real/old.png", "real/", "real/old.png"}, "", "real/old.png"},
    {"SymbolicLinkToNothingIsRefused", [](const ScratchDir& d) { fs::create_symlink("gone.png", d / "link.png"); },
     "$T a.tga link.png", 2, "the output link.png is a symbolic link to the missing gone.png",
     {"a.tga", "b.tga", "link.png -> gone.png"}},
    {"ReadOnlyOutputIsKept",
     [](const ScratchDir& d) {
         Put(d, "out.png", Text("old"));
         // The folder stays writable, so renaming a new file over this one would succeed. The
         // refusal has to come from looking at the mode of the file.
         chmod((d / "out.png").c_str(), 0444);
     },
     "$T a.tga out.png", 2, "tgaconv: a.tga: the output out.png is read-only (--force replaces it); nothing converted",
     {"a.tga", "b.tga", "out.png"}, "out.png"},
    {"ReadOnlyOutputIsReplacedWithForce",
     [](const ScratchDir& d) {
         // The same start as the row above, so the difference in outcome comes from --force alone.
         Put(d, "out.png", Text("old"));
         chmod((d / "out.png").c_str(), 0444);
     },
     "$T --force a.tga out.png", 0, "", {"a.tga", "b.tga", "out.png"}, "", "out.png"},
    {"NoClobberKeepsAnExistingOutput", [](const ScratchDir& d) { Put(d, "a.png", Text("old")); }, "$T -n -v a.tga b.tga", 0,
     "tgaconv: a.tga: a.png exists; kept (--no-clobber)", {"a.png", "a.tga", "b.png", "b.tga"}, "a.png", "b.png"},
    {"LongestNamesFitTheirTemporaryFile", [](const ScratchDir& d) { Put(d, kLongStem + ".tga", PictureA()); },
     "$T n*.tga", 0, "", {"a.tga", "b.tga", kLongStem + ".png", kLongStem + ".tga"}},
    {"PipeWithNoWriterIsEmptyAndNeverWaits", [](const ScratchDir& d) { mkfifo((d / "pipe.tga").c_str(), 0666); },
     "timeout 20 $T pipe.tga -o out.png", 2, "tgaconv: pipe.tga: empty file", {"a.tga", "b.tga", "pipe.tga"}},
    // The shell keeps the pipe open for writing, with the picture in it, until tgaconv has it open.
    // The child is tgaconv only once it has run it: before that its own copy of
    // descriptor 3 names the pipe too.
    {"NamedPipeWithAWriterIsSpooled", [](const ScratchDir& d) { mkfifo((d / "pipe.tga").c_str(), 0666); },
     "exec 3<>pipe.tga && cat a.tga >&3 && t=$(readlink -f \"$T\") && { $T pipe.tga -o out.png 3>&- & } && "
     "until [ \"$(readlink /proc/$!/exe)\" = \"$t\" ] && ls -l /proc/$!/fd 2>/dev/null | grep -q 'pipe.tga$'; "
     "do sleep 0.01; done && exec 3>&- && wait $!",
     0, "", {"a.tga", "b.tga", "out.png", "pipe.tga"}, "", "out.png"},
    {"PipeThroughAFileNameIsSpooled", nullptr, "cat a.tga | $T /dev/stdin -o out.png", 0, "", {"a.tga", "b.tga", "out.png"}, "",
     "out.png"},
    {"EndlessTextOnStandardInputIsRefusedAtItsHeader", nullptr, "yes | timeout 20 $T - -o out.png", 2,
     "tgaconv: -: not a TGA file", {"a.tga", "b.tga"}},
    {"EndlessDataAfterAHeaderIsRefusedAtItsBound", [](const ScratchDir& d) { fs::create_directory(d / "spool"); },
     "(head -c 18 a.tga; cat /dev/zero) | TMPDIR=spool timeout 20 $T - -o out.png", 2,
     "tgaconv: -: standard input holds more than the 1050130 bytes a 24 x 16 image can take", {"a.tga", "b.tga", "spool/"}},
    {"SpoolGoesWhereTmpdirSays", nullptr, "cat a.tga | TMPDIR=missing $T - -o out.png", 2,
     "cannot make a temporary file in missing: No such file or directory", {"a.tga", "b.tga"}},
    {"UnknownExtensionIsRefused", nullptr, "$T a.tga a.gif", 6,
     "tgaconv: a.gif: no format we write has this name; name it .png, .pnm, .ppm, .pgm, .pam, .webp, .jpg or .jpeg, or "
     "give --format",
     {"a.tga", "b.tga"}},
    {"FormatWinsOverTheExtension", nullptr, "$T --format png a.tga a.jpg", 0, "", {"a.jpg", "a.tga", "b.tga"}, "", "a.jpg"},
    // Outputs are told apart by the file's identity, not its name: through
    // a folder's link two names are one file.
    {"NamesOfOneFileThroughALinkedFolderClash",
     [](const ScratchDir& d) {
         fs::create_directory(d / "d1");
         // d1/p.png and d2/p.png are now one file under two names. Comparing the names would let
         // the second picture replace the first.
         fs::create_directory_symlink("d1", d / "d2");
         Put(d, "d1/p.tga", PictureA());
         Put(d, "d1/p.TGA", PictureB());
     },
     "$T d1/p.tga d2/p.TGA", 6, "tgaconv: d1/p.tga and d2/p.TGA would both be written to d2/p.png; nothing converted",
     {"a.tga", "b.tga", "d1/", "d1/p.TGA", "d1/p.tga", "d2 -> d1"}},
    // An unset variable in a script: never "beside the input", which would replace a.png.
    {"EmptyOutputNameIsAUsageError", [](const ScratchDir& d) { Put(d, "a.png", Text("old")); }, "$T a.tga -o ''", 6,
     "tgaconv: -o wants a name, and its value is empty\n", {"a.png", "a.tga", "b.tga"}, "a.png"},
    {"EmptySecondArgumentIsAUsageError", [](const ScratchDir& d) { Put(d, "a.png", Text("old")); }, "o= && $T a.tga \"$o\"", 6,
     "tgaconv: an empty name among the files (an unset variable?)\n", {"a.png", "a.tga", "b.tga"}, "a.png"},
    {"PipeWithNoReaderAsOutputFailsAndNeverWaits", [](const ScratchDir& d) { mkfifo((d / "out.png").c_str(), 0666); },
     "timeout 20 $T a.tga -o out.png", 3, "tgaconv: a.tga: cannot write out.png: no process reads the pipe\n",
     {"a.tga", "b.tga", "out.png"}},
    {"PipeWithAReaderAsOutputIsWritten", [](const ScratchDir& d) { mkfifo((d / "pipe.png").c_str(), 0666); },
     // The shell holds the reader (and a writer, so that its open never
     // waits); the small picture fits the pipe's buffer, read out after.
     "exec 3<>pipe.png && timeout 20 $T a.tga -o pipe.png && exec 4<pipe.png && exec 3>&- && cat <&4 > out.png",
     0, "", {"a.tga", "b.tga", "out.png", "pipe.png"}, "", "out.png"},
    // What -v, --info and --help promise on standard output, closed or full,
    // is reported; the pictures themselves are whole.
    {"VerboseLineToAClosedStandardOutputIsReported", nullptr, "$T -v a.tga -o out.png >&-", 3,
     "tgaconv: cannot write standard output: Bad file descriptor\n", {"a.tga", "b.tga", "out.png"}, "", "out.png"},
    {"VerboseLineToAFullStandardOutputIsReported", nullptr, "$T -v a.tga -o out.png > /dev/full", 3,
     "tgaconv: cannot write standard output: No space left on device\n", {"a.tga", "b.tga", "out.png"}, "", "out.png"},
    {"InfoToAClosedStandardOutputIsReported", nullptr, "$T --info a.tga >&-", 3,
     "tgaconv: cannot write standard output: Bad file descriptor\n", {"a.tga", "b.tga"}},
    {"HelpToAFullStandardOutputIsReported", nullptr, "$T --help > /dev/full", 3, "tgaconv: cannot write standard output",
     {"a.tga", "b.tga"}},
    {"ShortHeaderIsNamed", [](const ScratchDir& d) { Put(d, "short.tga", std::vector<uint8_t>(PictureA().begin(), PictureA().begin() + 10)); },
     "$T short.tga", 2, "tgaconv: short.tga: header cut short: 10 of 18 bytes\n", {"a.tga", "b.tga", "short.tga"}},
};

class UsersFiles : public testing::TestWithParam<FileCase> {};

// Lays out the two standard pictures and whatever the row adds, runs the command in that folder,
// then checks status, message, listing and contents in turn. These are EXPECT checks, so one
// failing row reports everything that differs.
TEST_P(UsersFiles, LoseNothingAndSayWhatHappened) {
    const FileCase& c = GetParam();
    ScratchDir dir;
    // Written before the setup runs, because some setups make hard links to them.
    Put(dir, "a.tga", PictureA());
    Put(dir, "b.tga", PictureB());
    if (c.setup) c.setup(dir);
    std::vector<uint8_t> before;
    // Taken after the setup and before the run, so it is the setup's own bytes that must survive.
    if (*c.untouched != '\0') before = ReadFile(dir / c.untouched);
    // The steps are joined by &&, so the command does not run anywhere but in the scratch folder.
    // T is set as a shell variable for the command to use as $T.
    const ProgramRun run = Shell("cd " + Quoted({dir.path().string()}) + " && T=" + Quoted({TGACONV_PATH}) + " && " + c.command);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An empty message demands silence; it does not skip the check. Rows that expect a line look
    // for a part of it.
    if (*c.message == '\0') {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(FilesLeft(dir), c.left);
    // The inputs are never touched.
    EXPECT_EQ(ReadFile(dir / "a.tga"), PictureA());
    EXPECT_EQ(ReadFile(dir / "b.tga"), PictureB());
    if (*c.untouched != '\0') {
        EXPECT_EQ(ReadFile(dir / c.untouched), before) << c.untouched;
    }
    // Reading the file back also proves that the format is PNG where the name says otherwise, as
    // with a.jpg.
    if (*c.png != '\0') {
        EXPECT_EQ(ReadPng(dir / c.png).error, "") << c.png;
    }
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, UsersFiles, testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsersFilesDetail, ReplacedOutputsKeepTheirModeAndExtensionsChooseTheFormat) {
    ScratchDir dir;
    Put(dir, "a.tga", PictureA());
    Put(dir, "out.png", Text("old"));
    // 0640 is unlike the 0644 a new file gets under the common umask of 022, so a mode that was
    // not carried over would normally show.
    chmod((dir / "out.png").c_str(), 0640);
    ASSERT_EQ(Tgaconv({dir / "a.tga", dir / "out.png"}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.png").c_str(), &st), 0);
    // The mask keeps the permission bits and the set-ID and sticky bits, and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // These formats all start with the letter P, which tells them from a PNG, whose first byte is
    // 0x89. The mixed case checks that extensions are matched without regard to it.
    for (const char* name : {"x.ppm", "x.PNM", "x.pam", "x.pgm"}) {
        const ProgramRun run = Tgaconv({dir / "a.tga", dir / name});
        ASSERT_EQ(run.status, 0) << name << run.err;
        EXPECT_EQ(ReadFile(dir / name)[0], 'P') << name;
    }
    ASSERT_EQ(Tgaconv({dir / "a.tga", dir / "y.PNG"}).status, 0);
    EXPECT_EQ(ReadPng(dir / "y.PNG").error, "");
}

// As cp and install do: the picture that replaces another user's file is
// still theirs, with its group and mode.
TEST(UsersFilesDetail, ReplacedOutputKeepsItsOwnerAndGroup) {
    // Skipping and not failing keeps the suite usable for ordinary users, for whom the chown below
    // would be denied.
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    // Both names are looked up because systems differ: some have the user but call its group
    // something else.
    if (nobody == nullptr || nogroup == nullptr) GTEST_SKIP() << "no user nobody or group nogroup";
    ScratchDir dir;
    Put(dir, "a.tga", PictureA());
    Put(dir, "out.png", Text("old"));
    // Asserted, since without the change of owner the checks after the run would compare against a
    // state that was never set up.
    ASSERT_EQ(chown((dir / "out.png").c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    ASSERT_EQ(chmod((dir / "out.png").c_str(), 0640), 0);
    const ProgramRun run = Tgaconv({dir / "a.tga", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nogroup->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadPng(dir / "out.png").error, "");
    // A new file is ours.
    ASSERT_EQ(Tgaconv({dir / "a.tga", dir / "new.png"}).status, 0);
    ASSERT_EQ(stat((dir / "new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// The severity rises with the number: 0 converted, 1 data ended early, 2 refused, 3 not written. A
// batch must end with the highest of its files, whatever their order.
TEST(UsersFilesDetail, BatchEndsWithItsMostSevereOutcome) {
    struct Batch {
        const char* name;
        std::vector<std::string> inputs;
        int status;
    };
    ScratchDir dir;
    Put(dir, "ok.tga", PictureA());
    std::vector<uint8_t> cut = PictureB();
    // Each row of the 8-pixel picture takes 24 bytes, so 20 fewer cut into the last one.
    cut.resize(cut.size() - 20);
    Put(dir, "cut.tga", cut);
    Put(dir, "text.tga", Text("plainly not a picture\n"));
    // A folder where the picture should go: that output cannot be written.
    fs::create_directories(dir / "out/blocked.png");
    Put(dir, "blocked.tga", PictureA());
    // The same two files run in both orders, which rules out a status taken from the first or the
    // last file. In the last batch the worst outcome stands in the middle.
    for (const Batch& b : {Batch{"converted and cut", {"ok.tga", "cut.tga"}, 1},
                           Batch{"cut then refused", {"cut.tga", "text.tga"}, 2},
                           Batch{"refused then cut", {"text.tga", "cut.tga"}, 2},
                           Batch{"refused and unwritable", {"text.tga", "blocked.tga", "cut.tga"}, 3}}) {
        std::string arguments = "-q";
        for (const std::string& i : b.inputs) {
            arguments += ' ';
            arguments += Quoted({dir / i});
        }
        // All batches share one output folder, which exists already because blocked.png was made
        // inside it. A later batch therefore replaces pictures written by an earlier one.
        const ProgramRun run = Tgaconv(arguments + " -o " + Quoted({dir / "out"}));
        EXPECT_EQ(run.status, b.status) << b.name << ": " << run.err;
    }
}

}  // namespace
