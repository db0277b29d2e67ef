#include "tools/tgaconv/cli.h"

#include <getopt.h>
#include <sys/stat.h>

#include <charconv>
#include <cstring>

namespace {

enum LongOnly {
    kOptMemory = 256,
    kOptMaxPixels,
    kOptForce,
    kOptInfo,
    kOptJson,
    kOptLevel,
    kOptPngFilter,
    kOptFilter,
    kOptVersion,
    kOptThreads,
    kOptFast,
};

constexpr option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'f'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"memory", required_argument, nullptr, kOptMemory},
    {"max-pixels", required_argument, nullptr, kOptMaxPixels},
    {"force", no_argument, nullptr, kOptForce},
    {"info", no_argument, nullptr, kOptInfo},
    {"json", no_argument, nullptr, kOptJson},
    {"level", required_argument, nullptr, kOptLevel},
    {"png-filter", required_argument, nullptr, kOptPngFilter},
    {"filter", required_argument, nullptr, kOptFilter},
    {"version", no_argument, nullptr, kOptVersion},
    {"threads", required_argument, nullptr, kOptThreads},
    {"fast", no_argument, nullptr, kOptFast},
    {nullptr, 0, nullptr, 0},
};

constexpr int kMaxZlibLevel = 9;
constexpr unsigned kMaxJobs = 1024;
constexpr unsigned kMaxThreads = 1024;

bool ParseNumber(const char* text, uint64_t* value) {
    const char* end = text + strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && ptr == end && ptr != text;
}

// A byte count with an optional K, M or G (powers of 1024).
bool ParseSize(const char* text, uint64_t* value) {
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: break;
        }
        if (shift != 0) digits.pop_back();
    }
    if (!ParseNumber(digits.c_str(), value) || *value > (UINT64_MAX >> shift)) return false;
    *value <<= shift;
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* UsageText() {
    return R"(usage: tgaconv [options] INPUT.tga... -o OUTPUT
       tgaconv [options] INPUT.tga OUTPUT
       tgaconv --info [--json] INPUT.tga...

Converts TGA images (types 1, 2, 3, 9, 10, 11) to PNG or PGM/PPM. With one
input OUTPUT is a file (or an existing folder); with several it is a folder,
made if missing. "-" reads standard input or writes standard output.

  -o, --output PATH    output file or folder ("-": standard output)
  -f, --format FMT     png (default) or pnm (PGM, PPM; PAM for grey with alpha)
  -j, --jobs N         convert N files at once (default 1)
      --memory SIZE    memory for turning a bottom-up image upright before it
                       is decoded in bands from checkpoints (default 256M);
                       for PNG a quarter of it goes to the deflate's bands
      --max-pixels N   refuse larger images (default 268435456 = 2^28)
      --force          convert even when the header does not look like TGA
      --level N        zlib level of the PNG, 0 to 9 (default 6)
      --fast           deflate with ISA-L's igzip, level 1, in place of zlib:
                       on photographs 3-10 times as fast, 8-10% larger
                       (the later of --fast and --level counts)
      --png-filter F   PNG row filter: none, sub, up, avg, paeth, or adaptive
                       (the best of the five per row); by default none for
                       palette pictures, the best per row for the others
                       (Average left out for RGB)
      --threads N      threads deflating each PNG (default: the cores, shared
                       among the jobs of -j); pictures under 1 MB take one
      --info           print each header, decode nothing; --json as JSON lines
      --filter PATH    the filter library (default: $TGACONV_FILTER, else
                       beside the program in ../lib)
  -q, --quiet          no progress bar, no warnings
  -v, --verbose        a line per converted file
  -h, --help           this text
      --version        the version

Exit status (for several files, the largest met):
  0  every file converted
  1  bad command line
  2  an input refused: unreadable, not TGA, unsupported, 0 rows or columns,
     over --max-pixels; no output written for it
  3  an input's data ended early: output written, missing rows filled
  4  an output could not be written; nothing left behind
  5  the filter library could not be loaded
)";
}

std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string* error) {
    CommandLine cl;
    optind = 1;
    opterr = 0;
    int c;
    uint64_t n = 0;
    auto fail = [&](std::string why) -> std::optional<CommandLine> {
        *error = std::move(why);
        return std::nullopt;
    };
    while ((c = getopt_long(argc, argv, ":o:f:j:qvh", kOptions, nullptr)) != -1) {
        switch (c) {
            case 'o': cl.output = optarg; break;
            case 'f':
                if (strcmp(optarg, "png") == 0) {
                    cl.format = OutputFormat::Png;
                } else if (strcmp(optarg, "pnm") == 0) {
                    cl.format = OutputFormat::Pnm;
                } else {
                    return fail(std::string("unknown format '") + optarg + "' (png or pnm)");
                }
                break;
            case 'j':
                if (!ParseNumber(optarg, &n) || n == 0 || n > kMaxJobs) return fail("--jobs wants a number from 1 to 1024");
                cl.jobs = static_cast<unsigned>(n);
                break;
            case 'q': cl.quiet = true; break;
            case 'v': cl.verbose = true; break;
            case 'h': cl.help = true; break;
            case kOptMemory:
                if (!ParseSize(optarg, &cl.convert.memoryBudget)) return fail("--memory wants a size such as 64M");
                break;
            case kOptMaxPixels:
                if (!ParseNumber(optarg, &cl.convert.maxPixels)) return fail("--max-pixels wants a number");
                break;
            case kOptForce: cl.convert.force = true; break;
            case kOptInfo: cl.info = true; break;
            case kOptJson: cl.info = cl.json = true; break;
            case kOptLevel:
                if (!ParseNumber(optarg, &n) || n > kMaxZlibLevel) return fail("--level wants a number from 0 to 9");
                cl.png.zlibLevel = static_cast<int>(n);
                cl.png.fast = false;
                break;
            case kOptPngFilter:
                if (!PngFilterNamed(optarg, &cl.png.filters)) return fail(std::string("unknown PNG filter '") + optarg + "'");
                break;
            case kOptFast: cl.png.fast = true; break;
            case kOptThreads:
                if (!ParseNumber(optarg, &n) || n == 0 || n > kMaxThreads) return fail("--threads wants a number from 1 to 1024");
                cl.threads = static_cast<unsigned>(n);
                break;
            case kOptFilter: cl.filterPath = optarg; break;
            case kOptVersion: cl.version = true; break;
            case ':': return fail(std::string("option ") + argv[optind - 1] + " wants a value");
            default: return fail(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    for (int i = optind; i < argc; ++i) cl.inputs.emplace_back(argv[i]);
    if (cl.help || cl.version) return cl;
    if (cl.inputs.empty()) return fail("no input file");
    if (cl.info) return cl;
    if (cl.output.empty()) {
        if (cl.inputs.size() != 2) return fail("no output: give -o OUTPUT, or INPUT OUTPUT");
        cl.output = cl.inputs.back();
        cl.inputs.pop_back();
    }
    if (cl.inputs.size() > 1) {
        if (cl.output == "-") return fail("several inputs cannot all go to standard output");
        cl.outputIsFolder = true;
    } else {
        cl.outputIsFolder = cl.output != "-" && IsFolder(cl.output);
    }
    return cl;
}
