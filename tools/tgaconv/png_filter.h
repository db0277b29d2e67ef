// PNG row filters (None, Sub, Up, Average, Paeth) and the adaptive choice
// among them, done by us so that rows can be filtered on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Filters `row` into `out` (row.size() + 1 bytes: the filter type, then the
// filtered bytes). `filters` holds PNG_FILTER_* bits: one bit is that
// filter; several are chosen among per row, by the least sum of the
// filtered bytes taken as signed magnitudes (libpng's heuristic). `above`
// is the row above, all zeros for the first row. `scratch` is reused
// between calls.
void FilterPngRow(int filters, uint32_t pixelBytes, std::span<const uint8_t> above, std::span<const uint8_t> row,
                  uint8_t* out, std::vector<uint8_t>& scratch);

// The PNG_FILTER_* bit of a filter type byte (0 None ... 4 Paeth).
int PngFilterBit(uint8_t type);
