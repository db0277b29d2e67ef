/*
 * Turns the words of the command line into one CommandLine, or into a message saying why not, and
 * tells output formats and TGA files by their names. getopt_long hands the options one by one to a
 * switch, where small parsers accept a value only if the whole text fits. The words left over
 * become inputs, and the rules that need all of them run last: whether a second name is the
 * output, and whether the output is a folder. Those rules ask the file system, so the same words
 * can parse differently once files exist. getopt keeps its state in globals, so two threads must
 * not parse at once.
 */
#include "tools/tgaconv/cli.h"

#include "tools/tgaconv/system/thread_pool.h"
#include "tools/tgaconv/tree_walk.h"

#include <getopt.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <strings.h>

namespace {

// Values for options that have no letter. They start at 256, above every character code, so
// getopt_long's one return value can carry either kind: 'o' comes back as 111, --memory as 256,
// --max-pixels as 257.
enum LongOnly {
    kOptMemory = 256,
    kOptMaxPixels,
    kOptForce,
    kOptAlpha,
    kOptStrip,
    kOptThumbnail,
    kOptInfo,
    kOptJson,
    kOptLevel,
    kOptPngFilter,
    kOptFilter,
    kOptVersion,
    kOptThreads,
    kOptFast,
    kOptBest,
    kOptDryRun,
    kOptQuality,
    kOptBackground,
};

// With the third field null, getopt_long returns the fourth, so the long and short spellings of an
// option reach the same case. The row of nulls ends the table and must stay last. getopt_long also
// accepts a shortened name while it fits one option alone: --mem means --memory, but --ver fits
// both --verbose and --version and is refused. A new name can therefore break an abbreviation that
// worked before.
constexpr option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'f'},
    {"jobs", required_argument, nullptr, 'j'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"update", no_argument, nullptr, 'u'},
    {"recursive", no_argument, nullptr, 'r'},
    {"dereference", no_argument, nullptr, 'L'},
    {"dry-run", no_argument, nullptr, kOptDryRun},
    {"quality", required_argument, nullptr, kOptQuality},
    {"background", required_argument, nullptr, kOptBackground},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"memory", required_argument, nullptr, kOptMemory},
    {"max-pixels", required_argument, nullptr, kOptMaxPixels},
    {"force", no_argument, nullptr, kOptForce},
    {"alpha", required_argument, nullptr, kOptAlpha},
    {"strip", no_argument, nullptr, kOptStrip},
    {"thumbnail", no_argument, nullptr, kOptThumbnail},
    {"info", no_argument, nullptr, kOptInfo},
    {"json", no_argument, nullptr, kOptJson},
    {"level", required_argument, nullptr, kOptLevel},
    {"png-filter", required_argument, nullptr, kOptPngFilter},
    {"filter", required_argument, nullptr, kOptFilter},
    {"version", no_argument, nullptr, kOptVersion},
    {"threads", required_argument, nullptr, kOptThreads},
    {"fast", no_argument, nullptr, kOptFast},
    {"best", no_argument, nullptr, kOptBest},
    {nullptr, 0, nullptr, 0},
};

// The top of --level's range, and also the level that --best sets. The error messages repeat these
// limits as plain digits, so a change here needs one there.
constexpr int kMaxZlibLevel = 9;
// Compared with the parsed 64-bit number before that is narrowed to unsigned, so a huge value is
// refused instead of wrapping to a small one.
constexpr unsigned kMaxJobs = 1024;
constexpr unsigned kMaxThreads = 1024;
constexpr uint64_t kMaxQuality = 100;

struct NamedFormat {
    const char* extension;
    OutputFormat format;
};

// Matched against the end of a name, dot included. Each entry has its only dot in front, so none
// can be the tail of another and their order does not matter.
constexpr NamedFormat kExtensions[] = {
    {".png", OutputFormat::Png},   {".pnm", OutputFormat::Pnm},  {".ppm", OutputFormat::Pnm},
    {".pgm", OutputFormat::Pnm},   {".pam", OutputFormat::Pnm},  {".webp", OutputFormat::Webp},
    {".jpg", OutputFormat::Jpeg},  {".jpeg", OutputFormat::Jpeg},
};

struct FormatName {
    const char* name;
    OutputFormat format;
};

// The spellings -f takes, fewer than the extensions: .ppm, .pgm and .pam are known as endings, but
// as a format all three go by pnm.
constexpr FormatName kFormatNames[] = {
    {"png", OutputFormat::Png}, {"pnm", OutputFormat::Pnm}, {"webp", OutputFormat::Webp},
    {"jpeg", OutputFormat::Jpeg}, {"jpg", OutputFormat::Jpeg},
};

struct NamedColour {
    const char* name;
    uint32_t rgb;
};

// Red is in bits 16 to 23 and blue in the lowest byte, the number that rrggbb gives when read as
// hexadecimal.
constexpr NamedColour kColours[] = {
    {"white", 0xffffff}, {"black", 0x000000}, {"grey", 0x808080}, {"gray", 0x808080},
};

constexpr int kHexBase = 16;
constexpr size_t kShortHexDigits = 3;
constexpr size_t kHexDigits = 6;
constexpr uint32_t kNibbleBits = 4;
constexpr uint32_t kNibble = 0xf;

// #RRGGBB, RRGGBB, #RGB, or white, black, grey.
bool ParseColour(std::string text, uint32_t* rgb) {
    // Names are tried on the text as given, before a # is taken off, so "White" is found but
    // "#white" goes on to the digits and fails on its length of 5.
    for (const NamedColour& c : kColours) {
        if (strcasecmp(text.c_str(), c.name) == 0) {
            *rgb = c.rgb;
            return true;
        }
    }
    // Only one # is dropped; a second one stays in the text and fails the length test or the
    // parse.
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    // The length has to be judged on the text, because the number alone cannot tell "fff" from
    // "000fff": both parse to 0xfff, yet the first means white. Six digits at most also means that
    // the value always fits 32 bits.
    if (text.size() != kHexDigits && text.size() != kShortHexDigits) return false;
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, kHexBase);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end pointer must be compared too. "12345g" stops before the g and "0x1234" before the x, and
    // both are refused.
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    if (text.size() == kShortHexDigits) {
        uint32_t wide = 0;
        // Doubles each digit, from the highest to the lowest. For "f80" the shifts 8, 4 and 0 pick
        // f, 8 and 0, and wide grows from 0xff to 0xff88 to 0xff8800. The shift has to be signed:
        // the loop ends when it drops to -4, and an unsigned one would never be below 0.
        for (int shift = 2 * kNibbleBits; shift >= 0; shift -= kNibbleBits) {
            const uint32_t digit = (value >> shift) & kNibble;
            wide = (wide << 2 * kNibbleBits) | (digit << kNibbleBits) | digit;
        }
        value = wide;
    }
    *rgb = value;
    return true;
}

// Decimal digits only, from the first character to the last: from_chars skips no spaces and takes
// no plus sign, and no minus for an unsigned type. Empty text and numbers beyond 64 bits fail as
// well. A false result can still leave something in *value: "12x" stores 12 before the end test
// refuses it.
bool ParseNumber(const char* text, uint64_t* value) {
    const char* end = text + strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && ptr == end && ptr != text;
}

// A byte count with an optional K, M or G (powers of 1024).
bool ParseSize(const char* text, uint64_t* value) {
    // A copy, because the suffix is cut off before the digits are parsed.
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: break;
        }
        // A suffix alone, such as "M", leaves an empty string, which ParseNumber refuses. "64MB"
        // fails too: B is no suffix, and the parse then stops at the M.
        if (shift != 0) digits.pop_back();
    }
    // The limit is tested before the shift, since bits shifted out of 64 would vanish without a
    // trace. With G the largest number is 2^34 - 1, or 17179869183; one more would shift to
    // exactly 0. Without a suffix the shift is 0 and the test refuses nothing.
    if (!ParseNumber(digits.c_str(), value) || *value > (UINT64_MAX >> shift)) return false;
    *value <<= shift;
    return true;
}

// The fixed header at the start of a TGA file; HasTgaHeader accepts nothing less than the whole of
// it.
constexpr uint32_t kHeaderBytes = 18;

// The size test comes first because the subtraction would otherwise point before the string. A
// name that is nothing but the tail matches, so a file called just ".tga" counts, unlike in
// FormatOfName.
bool EndsWithNoCase(const std::string& s, const char* tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// A regular file whose first bytes make a plausible TGA header for its size.
bool HasTgaHeader(const std::string& path) {
    // Only a regular file is opened: opening a pipe would disturb its writer.
    struct stat named {};
    // stat follows symbolic links, so a link to a regular file is judged by its target. A name
    // that does not exist ends here with false, which is what lets ParseCommandLine take a second
    // name as an output still to be made.
    if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    // Opened with the default limits, not with those of the command line: this helper is given
    // only the path.
    OpenedInput in = OpenInput(path, InputLimits{});
    if (!in.open()) return false;
    InfoReader reader;
    ReadInfo(in, path, reader);
    const tga_info* header = tga_read_info(reader.reader);
    // An empty problem text means that the header raised no objection. A file that opens but
    // yields no header, or only part of one, is no TGA file either.
    return header != nullptr && header->header_bytes == kHeaderBytes && *header->problem == '\0';
}

}  // namespace

// Only the part after the last slash counts, so "a.png/b" has no format, and neither has
// "one.png/", whose last part is empty. Something must stand before the extension: "x.png" has 5
// characters against 4 and is a PNG, while ".png" alone is a hidden file without a format. Case is
// ignored.
std::optional<OutputFormat> FormatOfName(const std::string& name) {
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    for (const NamedFormat& f : kExtensions) {
        const size_t n = strlen(f.extension);
        if (base.size() > n && strcasecmp(base.c_str() + base.size() - n, f.extension) == 0) return f.format;
    }
    return std::nullopt;
}

// One extension for each format, where several are understood on the way in. Each of them leads
// FormatOfName back to the same format, and a new format needs an entry in both places.
const char* ExtensionOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png: return ".png";
        case OutputFormat::Pnm: return ".pnm";
        case OutputFormat::Webp: return ".webp";
        case OutputFormat::Jpeg: return ".jpg";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler can warn when a new format lacks its case.
    return ".png";
}

// "-" stands for a standard stream and is ruled out before anything looks on disk. A name ending
// in .tga is enough by itself, whether or not the file exists; only other names cost opening the
// file.
bool IsTgaFileName(const std::string& name) {
    return name != "-" && (EndsWithNoCase(name, ".tga") || HasTgaHeader(name));
}

// The raw string needs its own delimiter: the text holds a closing parenthesis followed by a
// quote, in the sample summary line, which would end a plain raw literal. Nothing ties the text to
// kOptions or to the limits above, so an option or default changed there must be changed here by
// hand. The pointer is to a literal and stays valid for the whole run.
const char* UsageText() {
    return R"usage(Usage: tgaconv [OPTION]... INPUT.tga...
  or:  tgaconv [OPTION]... INPUT.tga... -o OUTPUT
  or:  tgaconv [OPTION]... INPUT.tga OUTPUT
  or:  tgaconv -r [OPTION]... FOLDER... [-o FOLDER/]
  or:  tgaconv --info [--json] INPUT.tga...
Convert TGA images (types 1, 2, 3, 9, 10, 11) to PNG, WebP, JPEG or PGM/PPM/PAM.

Where the pictures go:
  -o, --output PATH    output file or folder ("-": standard output); a
                       folder and the folders under it are made as needed
  -r, --recursive      a folder given: every .tga (any case) under it, into
                       the same path under -o, or beside each input; hidden
                       files and folders skipped unless given by name
  -L, --dereference    with -r, walk symbolic links to folders too
  -f, --format FMT     png, webp, jpeg (or jpg) or pnm; without it an output
                       file's name says: .png; .webp; .jpg, .jpeg; .pnm,
                       .ppm, .pgm, .pam. Folders and standard output get PNG
  -n, --no-clobber     keep outputs that exist
  -u, --update         keep outputs no older than their input, as cp -u
      --dry-run        say for each input its output and what would be done
                       (convert, keep, refuse and why); write nothing
      --force          convert even when the header does not look like TGA,
                       and replace read-only outputs
  -j, --jobs N         convert N files at once (default 1; 0: one per core)

Formats:
      --quality Q      0 to 100: WebP lossy at this quality (WebP is
                       lossless without it); JPEG's quality (default 90)
      --background COLOUR  for JPEG, composite alpha onto COLOUR (#rrggbb,
                       #rgb, white, black or grey); without it a picture
                       with alpha is refused for JPEG
      --level N        0 to 9: zlib level of the PNG (default 6); effort of
                       lossless WebP (default 1: on photographs 0.7 of the
                       PNG's bytes in half Pillow's PNG time; 9 is smallest)
      --fast           PNG deflated by runs alone up to 4 MB of rows, by
                       ISA-L's igzip level 1 above: on photographs on one
                       thread 1 MP in 0.6 of the default's time, 0.6%
                       larger; 4-64 MP in 0.26-0.42, 9-13% larger (the
                       later of --fast, --best and --level counts)
      --best           the smallest PNG every core can make: the least
                       colour type that keeps every pixel (palette, grey,
                       opaque alpha dropped) where the picture fits
                       --memory twice, each band filtered five ways and
                       deflated by libdeflate at level 12 or by runs
                       alone; on photographs 0.94-0.97 of the bytes
                       of optipng -o2, as small as zopflipng, in about
                       Pillow's time
      --png-filter F   PNG row filter: none, sub, up, avg, paeth, or adaptive
                       (the best of the five per row); by default none for
                       palette pictures, the best per row for the others
                       (Average left out for RGB)
      --threads N      threads encoding each picture (default: the cores,
                       shared among the jobs of -j); a PNG under 1 MB of
                       rows takes one, WebP two at most, JPEG one
      --strip          write none of what a TGA 2.0 file says of itself into
                       the PNG (by default: Author, Comment, Software, Job Name
                       as tEXt, or iTXt where not Latin-1; tIME from the date
                       stamp; gAMA from the gamma; pHYs of unit 0 from the
                       pixel aspect ratio) or the WebP (XMP: the four texts
                       and the date; no gamma or aspect); JPEG gets none

Reading:
      --alpha MODE     auto (default), keep or drop the alpha channel; see
                       "Alpha" below; --info says what auto decides and why
      --thumbnail      convert the TGA 2.0 postage stamp in place of the image
                       (refused when the file has none)
      --memory SIZE    memory of the whole process (default 256M; about
                       32M more for the program itself), shared by the -j
                       jobs: each job's share holds the PNG's bands in
                       flight and a bottom-up image turned upright; one
                       beyond what the writer leaves is decoded in bands
                       from checkpoints
      --max-pixels N   refuse larger images (default 268435456 = 2^28); also
                       bounds what a pipe or standard input may hold
      --filter PATH    the filter library (default: $TGACONV_FILTER, else
                       ../lib/tga-filter beside the program)

Telling:
      --info           print each header, the ID field, the TGA 2.0 fields and
                       what --alpha auto decides; decode nothing
      --json           with --info, the headers as JSON lines, one per input,
                       with an "error" field for one that cannot be read;
                       converting (or --dry-run), one JSON line per input on
                       standard output: file, output, outcome, status, message
  -q, --quiet          no progress, no warnings, no closing summary
  -v, --verbose        a line per converted file, and one per file kept
  -h, --help           this text
      --version        the version

Without -o each picture goes beside its input (x.tga gives x.png). Two
arguments are an input and its output only when the second is no TGA file
(by its .tga name or its header) and -r is not given; otherwise both are
inputs. With one input OUTPUT is a file (or a folder: existing, or named
with a final /); with several, or a folder under -r, it is a folder, and a
name with a picture's extension (one.png) is refused unless it ends in /.
Folders are made only for pictures really written. "-" reads standard input
or writes standard output; a picture is never written to a terminal.

Before converting any file tgaconv settles every output: an input that is
missing or a picture of another format (PNG, JPEG, GIF, WebP, BMP...) is
named first; outputs that two inputs would share are refused, by the file's
identity where it exists. An output that is an input (through any name or
link), or that is read-only, is refused for that input; a symbolic link as
output is written through to its target. Each picture goes to a temporary
file beside its destination, renamed onto it once whole; an interrupted run
(SIGINT, SIGTERM, SIGHUP, SIGPIPE), a failure or running out of memory
leaves nothing behind.

WebP is lossless by default: every pixel exact, alpha kept, and the colour
under transparent pixels too. --quality makes it lossy, its alpha still
lossless. JPEG has no alpha: a picture with a pixel less than opaque is
refused unless --background composites it (straight alpha over the colour)
or --alpha drop leaves it out. WebP holds at most 16383 x 16383 pixels.

Alpha (--alpha auto):
  32-bit pixels and colour-map entries carry alpha in their fourth byte,
  16-bit ones in their top bit. The output is RGBA (a PNG palette with tRNS
  for 8-bit indices; PAM RGB_ALPHA with --format pnm) when:
  - a TGA 2.0 extension area's attributes type is 3 (alpha) or 4
    (premultiplied: the colours are divided out, so the PNG holds straight
    alpha); types 0, 1 and 2 say the fourth byte is no alpha: RGB;
  - without an extension area, for 32 bits always: files with 0 alpha bits
    in the descriptor and real alpha exist; for 16 bits when the descriptor
    gives 1 alpha bit;
  - and the alpha is not 0 in every pixel (for 16 bits: not the same bit in
    every pixel): such a channel was forgotten by its writer, taken as opaque.
  A set 16-bit top bit is opaque: it is the top bit of the alpha, as the
  fourth byte of a 32-bit pixel is, where 255 is opaque. keep: alpha whenever
  the depth carries it, as stored; drop: never. Grey with alpha stays so.
  Pixels missing from a file that ends early are transparent black in RGBA.

TGA 2.0 fields:
  The footer's extension area and developer directory are read with every
  offset and size checked against the file; an area that does not fit, or an
  extension area whose size word is not 495, is reported as damaged and
  ignored. --info shows the ID field (text where printable, else hex), every
  extension field that is set, the developer tags and the postage stamp's
  size; the PNG keeps the text fields, the date, the gamma and the pixel
  aspect ratio, WebP the text fields and the date (see --strip).

Data that runs out:
  A file cut anywhere, at a 4096-byte block boundary too, converts the same
  whether decoded in bands or in memory. A file that shrinks while it is read
  ends as data that ended early. Image data that would need bytes past 4 GiB
  is refused before decoding: the filter's stream positions are 32-bit.

Progress (the file, its rows decoded and written, the time left; in a batch
the files done) is shown only when standard error is a terminal. A batch of
more than one input ends with a summary on standard error, unless -q:
"1,998 converted, 1 refused, 1 incomplete, 0 not written, 0 kept (26.3 s)".

Exit status (for several files, the most severe met; they rise in severity):
  0  every file converted (or kept by --no-clobber or --update)
  1  an input's data ended early: output written, missing rows filled
  2  an input refused, nothing written for it: missing, unreadable, not TGA,
     header cut short, unsupported, 0 rows or columns, over --max-pixels, a
     pipe holding more than its image can take, alpha for JPEG; or its
     output is an input, read-only, or a link to nothing
  3  an output could not be written; nothing left behind
  4  out of memory; nothing left behind
  5  the filter library could not be loaded
  6  bad command line, outputs that would clash, or a picture meant for a
     terminal: nothing converted
  A run ended by a signal ends by that signal (128 + its number in a shell).
  --dry-run gives the status the run would, as far as the files and their
  headers tell.

Examples:
  tgaconv picture.tga picture.png     one file
  tgaconv -r -j 0 textures -o web/    a tree, mirrored into web/, all cores
  tgaconv -r -j 0 -f webp textures -o web/  the same tree as lossless WebP
  tgaconv -r -u textures -o web/      again, only what changed since
  tgaconv -r --dry-run textures -o web/  what would be done
  tgaconv --quality 85 picture.tga picture.webp  lossy WebP
  cat picture.tga | tgaconv - -o - > picture.png  through a pipe
  tgaconv --info --json *.tga         the headers as JSON lines
)usage";
}

// Returns the settings, or nothing with the reason in *error, which is left alone on success. The
// first bad option ends the parse, even when --help stands elsewhere on the line. When an option
// is repeated, its last value holds.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string* error) {
    CommandLine cl;
    // optind is a global that keeps its place between calls; 1 is the first word after the
    // program's name, so a second parse does not begin where the last one stopped.
    optind = 1;
    // Stops getopt from printing messages of its own; the caller gets the reason through *error
    // instead.
    opterr = 0;
    int c;
    uint64_t n = 0;
    // Lets each refusal be a single return statement. Whatever cl has gathered by then is dropped
    // with it, so a half-parsed value never reaches the caller.
    auto fail = [&](std::string why) -> std::optional<CommandLine> {
        *error = std::move(why);
        return std::nullopt;
    };
    // The leading colon makes getopt_long answer ':' for a missing value and '?' for other errors,
    // so that the two get different messages. A colon after a letter says that it takes a value;
    // the letters here must agree with the table, which serves the long names only.
    while ((c = getopt_long(argc, argv, ":o:f:j:nurLqvh", kOptions, nullptr)) != -1) {
        switch (c) {
            case 'o':
                // An empty name is an unset variable, never "beside the input".
                if (*optarg == '\0') return fail("-o wants a name, and its value is empty");
                cl.output = optarg;
                break;
            case 'f':
                // Cleared first so that the test after the loop judges this value alone. Without
                // it, "-f png -f gif" would keep png from the first and pass.
                cl.format.reset();
                for (const FormatName& f : kFormatNames) {
                    if (strcasecmp(optarg, f.name) == 0) cl.format = f.format;
                }
                if (!cl.format) return fail(std::string("unknown format '") + optarg + "' (png, pnm, webp or jpeg)");
                break;
            case 'j':
                if (!ParseNumber(optarg, &n) || n > kMaxJobs) return fail("--jobs wants a number from 0 (one per core) to 1024");
                // The number 0 asks for one job per core, and max keeps that at 1 or more should
                // the count of cores come back as 0.
                cl.jobs = n == 0 ? std::max(1u, OnlineCores()) : static_cast<unsigned>(n);
                break;
            case 'n': cl.noClobber = true; break;
            case 'u': cl.update = true; break;
            case 'r': cl.recursive = true; break;
            case 'L': cl.followLinks = true; break;
            case kOptDryRun: cl.dryRun = true; break;
            case kOptQuality:
                if (!ParseNumber(optarg, &n) || n > kMaxQuality) return fail("--quality wants a number from 0 to 100");
                cl.quality = static_cast<int>(n);
                break;
            // The braces are needed: rgb is initialised here, and C++ does not let the later case
            // labels jump past an initialisation in the same scope.
            case kOptBackground: {
                uint32_t rgb = 0;
                if (!ParseColour(optarg, &rgb)) {
                    return fail(std::string("--background wants a colour such as #ffffff or white, not '") + optarg + "'");
                }
                cl.background = rgb;
                break;
            }
            case 'q': cl.quiet = true; break;
            case 'v': cl.verbose = true; break;
            case 'h': cl.help = true; break;
            case kOptMemory:
                // Parsed straight into the settings. A refused text may leave a number there,
                // which does no harm as fail discards them all.
                if (!ParseSize(optarg, &cl.convert.memoryBudget)) return fail("--memory wants a size such as 64M");
                break;
            case kOptMaxPixels:
                // A plain count: the K, M and G suffixes belong to --memory alone, so "64M" is
                // refused here.
                if (!ParseNumber(optarg, &cl.convert.maxPixels)) return fail("--max-pixels wants a number");
                break;
            case kOptForce: cl.convert.force = true; break;
            case kOptStrip: cl.convert.strip = true; break;
            case kOptThumbnail: cl.convert.thumbnail = true; break;
            case kOptAlpha:
                if (!AlphaModeNamed(optarg, &cl.convert.alpha)) {
                    return fail(std::string("unknown --alpha '") + optarg + "' (auto, keep or drop)");
                }
                break;
            case kOptInfo: cl.info = true; break;
            case kOptJson: cl.json = true; break;
            case kOptLevel:
                // --level, --fast and --best override each other, and the last one given counts.
                // Each clears the flags of the others, so "--best --level 2" ends with level 2 and
                // best off, and fast and best are never left set together.
                if (!ParseNumber(optarg, &n) || n > kMaxZlibLevel) return fail("--level wants a number from 0 to 9");
                cl.png.zlibLevel = static_cast<int>(n);
                cl.png.fast = false;
                cl.png.best = false;
                // Kept a second time outside the PNG settings, where it records a level that was
                // asked for; --best does the same with 9.
                cl.level = static_cast<int>(n);
                break;
            case kOptPngFilter:
                if (!PngFilterNamed(optarg, &cl.png.filters)) return fail(std::string("unknown PNG filter '") + optarg + "'");
                break;
            case kOptFast:
                cl.png.fast = true;
                cl.png.best = false;
                break;
            case kOptBest:
                cl.png.zlibLevel = kMaxZlibLevel;
                cl.png.fast = false;
                cl.png.best = true;
                cl.level = kMaxZlibLevel;
                break;
            case kOptThreads:
                // Unlike --jobs, 0 is refused here: leaving the option out is the way to get the
                // default.
                if (!ParseNumber(optarg, &n) || n == 0 || n > kMaxThreads) return fail("--threads wants a number from 1 to 1024");
                cl.threads = static_cast<unsigned>(n);
                break;
            case kOptFilter: cl.filterPath = optarg; break;
            case kOptVersion: cl.version = true; break;
            // getopt_long has already moved past the option, so the word before optind is the
            // option as the user typed it.
            case ':': return fail(std::string("option ") + argv[optind - 1] + " wants a value");
            default: return fail(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // By now getopt_long has moved the options ahead of the other words, so the files are found
    // from optind on, in the order given, even when options stood between them. Words after "--"
    // and a lone "-" arrive here too.
    for (int i = optind; i < argc; ++i) {
        if (*argv[i] == '\0') return fail("an empty name among the files (an unset variable?)");
        cl.inputs.emplace_back(argv[i]);
    }
    // Tested before the inputs are counted, since neither request needs a file.
    if (cl.help || cl.version) return cl;
    if (cl.inputs.empty()) return fail("no input file");
    // With --info every name is an input, so this returns before the rule for two names could take
    // the second as an output.
    if (cl.info) return cl;
    // Two TGA files are two inputs, never an input and the output to replace;
    // under -r every name is an input and the output is named by -o alone.
    if (cl.output.empty() && cl.inputs.size() == 2 && !cl.recursive && !IsTgaFileName(cl.inputs[1])) {
        // "a.tga b.png" becomes one input and the output b.png, unless b.png exists and holds a
        // TGA header. "a.tga b.tga" stays two inputs even if b.tga is missing. A second name of
        // "-" becomes standard output. The name is copied before pop_back destroys it.
        cl.output = cl.inputs.back();
        cl.inputs.pop_back();
    }
    // Past this return the output has at least one character, which the calls of back() below rely
    // on.
    if (cl.output.empty()) {
        // Each picture beside its input; standard input's to standard output.
        return cl;
    }
    // Tested after the rule for two names, so that "--json a.tga -" is caught as well as "-o -".
    // Listing headers as JSON has returned earlier and is not affected.
    if (cl.json && cl.output == "-") return fail("--json writes its records to standard output: the picture cannot go there too");
    // Under -r a single folder can yield many pictures and counts as several, while a single file
    // does not. inputs[0] exists: an empty list was refused above, and the rule for two names
    // leaves one.
    const bool several = cl.inputs.size() > 1 || (cl.recursive && IsFolderPath(cl.inputs[0]));
    if (several) {
        if (cl.output == "-") return fail("several inputs cannot all go to standard output");
        // A name such as one.png is a picture's, never a folder's, unless the user says so.
        if (cl.output.back() != '/' && !IsFolderPath(cl.output) && FormatOfName(cl.output)) {
            // For two inputs "-o one.png" is refused, but "-o one.png/" passes, and so does "-o
            // one.png" when a folder of that name exists.
            return fail("several inputs need a folder for -o, and " + cl.output +
                        " names a picture; end it with / for a folder of that name");
        }
        // The name need not exist yet: "-o out" with two inputs means a folder, where with one
        // input it would mean a file.
        cl.outputIsFolder = true;
    } else {
        // A single input writes to a file unless the name ends in a slash or is already a folder.
        // "-" is ruled out first, so a folder that happens to have that name is not mistaken for
        // the output.
        cl.outputIsFolder = cl.output != "-" && (cl.output.back() == '/' || IsFolderPath(cl.output));
    }
    return cl;
}
