// --dry-run: the plan of a run, one line (or JSON record) per input on
// standard output, and nothing written.
#pragma once

#include <vector>

#include "tools/tgaconv/cli.h"
#include "tools/tgaconv/destinations.h"

// Each input, its output and what would become of it: convert, keep, or
// refuse and why, as far as the files and their headers tell without
// decoding. The exit status is the real run's for what that can know.
int ShowPlan(const CommandLine& cl, const std::vector<Destination>& plan);
