// Finding what tgaconv reads: the input streams and the filter library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "read/host_stream.h"
#include "read/convert.h"

struct InputLimits {
    uint64_t maxPixels = kDefaultMaxPixels;
    bool force = false;  // spool what a header we would refuse announces, too
};

struct OpenedInput {
    std::unique_ptr<HostStreamBase> stream;
    // Why there is no stream, or why it stops after the header.
    std::string error;
    // False when copying stopped after a header we refuse: the stream holds the header alone.
    bool whole = true;
};

// A file, or for "-" standard input, used in place when it is a regular
// file. A pipe, a device or a socket is copied to an unnamed temporary file
// in $TMPDIR (the filter seeks), no further than the largest file its
// header allows within `limits`. Opening never waits for a writer.
OpenedInput OpenInput(const std::string& name, const InputLimits& limits);

// The filter library: `explicit` when given, else $TGACONV_FILTER, else
// beside the program where the build and the install put it.
std::string FilterPath(const std::string& explicitPath);
