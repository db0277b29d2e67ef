// The order a batch's files are taken in by its jobs.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/tgaconv/destinations.h"

// One job: as given. Several: the largest inputs first, so that no large
// file is left to run alone on one job at the end while the others idle
// (files of one size stay as given).
std::vector<size_t> BatchOrder(const std::vector<Destination>& plan, unsigned jobs);
