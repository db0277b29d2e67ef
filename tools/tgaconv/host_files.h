// Finding what tgaconv reads: the input streams and the filter library.
#pragma once

#include <memory>
#include <string>

#include "client/host_stream.h"

// A file, or for "-" standard input: used in place when it is a file,
// otherwise copied to an unnamed temporary file, since the filter seeks.
std::unique_ptr<HostStreamBase> OpenInput(const std::string& name, std::string* error);

// The filter library: `explicit` when given, else $TGACONV_FILTER, else
// beside the program where the build and the install put it.
std::string FilterPath(const std::string& explicitPath);
