// The converter's promises on one input of the host sequence's shape
// (steering bytes, then the stream): converted with room for the whole image
// and with a budget of a few rows, the two come out the same, status, rows and
// first missing row alike; every output row is handed over once, top to
// bottom, at the announced length; a failing output is reported; no host
// handle is left live. Shared by the converter's fuzzer and by the suite that
// replays former crashers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class FilterLibrary;

// Answers "" when every promise held, else the first one broken.
std::string RunConvertCheck(const FilterLibrary& library, std::span<const uint8_t> input);
