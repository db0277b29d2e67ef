// PNG row filters (None, Sub, Up, Average, Paeth) and the adaptive choice
// among them, done by us so that rows can be filtered on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// With the PNG_FILTER_* bits of FilterPngRow: choose among them by the
// least entropy of the filtered bytes (their order-0 Shannon estimate)
// instead of the least sum of magnitudes: with libdeflate it deflates
// photographs smaller, for a little more time (the README has the figures).
constexpr int kPngChooseByEntropy = 0x100;

// Filters `row` into `out` (row.size() + 1 bytes: the filter type, then the
// filtered bytes). `filters` holds PNG_FILTER_* bits: one bit is that
// filter; several are chosen among per row, by the least sum of the
// filtered bytes taken as signed magnitudes (libpng's heuristic), or by
// kPngChooseByEntropy. `above`
// is the row above, all zeros for the first row. `scratch` is reused
// between calls.
void FilterPngRow(int filters, uint32_t pixelBytes, std::span<const uint8_t> above, std::span<const uint8_t> row,
                  uint8_t* out, std::vector<uint8_t>& scratch);

// The PNG_FILTER_* bit of a filter type byte (0 None ... 4 Paeth).
int PngFilterBit(uint8_t type);
