// tgaconv's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "read/convert.h"
#include "tools/tgaconv/encode/picture_writer.h"

enum class OutputFormat { Png, Pnm };

struct CommandLine {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // a file, a folder, "-", or empty: each beside its input
    bool outputIsFolder = false;
    std::optional<OutputFormat> format;  // --format; else from the output's name
    bool noClobber = false;           // keep outputs that exist
    ConvertOptions convert;
    PngSettings png = DefaultPngSettings();
    unsigned jobs = 1;
    unsigned threads = 0;             // deflate threads per file; 0: the cores shared among the jobs
    bool info = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    std::string filterPath;           // empty: found beside the program
    bool help = false;
    bool version = false;
};

// Whether `name` is a TGA file by its name (.tga) or, when it exists, by its header.
bool IsTgaFileName(const std::string& name);

// None, with `error` set, for a command line we cannot follow.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string* error);
const char* UsageText();
