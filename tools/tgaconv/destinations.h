// Where each input's picture goes, settled for every input before any is
// converted: its name, the file the bytes really land in, its format, and
// whether writing it could lose a file of the user's.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

#include "tools/tgaconv/cli.h"

struct Destination {
    std::string input;
    std::string output;   // as the user sees it: a path, or "-" for standard output
    std::string target;   // the file written: symbolic links followed to their end
    OutputFormat format = OutputFormat::Png;
    bool exists = false;  // `target` is there already
    bool regular = false;  // and is a regular file
    mode_t mode = 0;      // its permission bits, kept when it is replaced
    uint64_t inputBytes = 0;  // the input's length, where it is a regular file
    // Refused before converting: the output is an input, read-only, a broken link.
    std::string refusal;
    // The input is missing, unreadable, or a picture of another format: said as it is.
    std::string inputProblem;
    bool kept = false;    // exists, and --no-clobber or --update keeps it
    const char* keptBy = "";  // the option that keeps it
};

// Every input's destination (with --recursive, of every TGA file under the
// folders given); none, with `error` set, when the command line
// cannot be followed as a whole: an output name of no format we write, or two
// inputs whose pictures would land in one file.
std::optional<std::vector<Destination>> PlanDestinations(const CommandLine& cl, std::string* error);
