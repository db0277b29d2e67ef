// tgaconv's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/tgaconv/convert_file.h"
#include "tools/tgaconv/encode/picture_writer.h"

enum class OutputFormat { Png, Pnm, Webp, Jpeg };

struct CommandLine {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // a file, a folder, "-", or empty: each beside its input
    bool outputIsFolder = false;
    std::optional<OutputFormat> format;  // --format; else from the output's name
    bool noClobber = false;           // keep outputs that exist
    bool update = false;              // keep outputs no older than their input
    bool recursive = false;           // folders given: the TGA files under them
    bool followLinks = false;         // -L: walk symbolic links to folders too
    bool dryRun = false;              // say what would be done, and do nothing
    std::optional<int> quality;       // lossy WebP, and JPEG's quality (0-100)
    std::optional<int> level;         // --level as given: lossless WebP's effort too
    std::optional<uint32_t> background;  // 0xRRGGBB that alpha is composited onto for JPEG
    ConvertSettings convert;
    PngSettings png = DefaultPngSettings();
    unsigned jobs = 1;
    unsigned threads = 0;             // deflate threads per file; 0: the cores shared among the jobs
    bool info = false;
    bool json = false;                // --info as JSON, or a JSON record per input converted
    bool quiet = false;
    bool verbose = false;
    std::string filterPath;           // empty: found beside the program
    bool help = false;
    bool version = false;
};

// Whether `name` is a TGA file by its name (.tga) or, when it exists, by its header.
bool IsTgaFileName(const std::string& name);

// The format an output's name asks for: .png; .pnm, .ppm, .pgm, .pam;
// .webp; .jpg, .jpeg (any case). None for another name.
std::optional<OutputFormat> FormatOfName(const std::string& name);
// The extension a format's outputs are given: ".png", ".pnm", ".webp", ".jpg".
const char* ExtensionOf(OutputFormat format);

// None, with `error` set, for a command line we cannot follow.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string* error);
const char* UsageText();
