// One input through the whole host sequence, as a framework would drive the
// filter on a file from anywhere: the leading bytes steer the host (boundary
// answers, checkpoint and restore, host version, option 112, refused memory,
// a failing read, a damaged save area), the rest is the stream. Shared by the
// fuzzer and by the suite that replays former crashers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class FilterLibrary;

// Bytes at the front of an input that steer the host; a shorter input
// steers with zeros and has an empty stream.
constexpr size_t kSteeringBytes = 8;

// At most this many delivered row bytes per input, and rows: a 3-byte file
// opens as 65535 x 65535, and grinding through it teaches the fuzzer nothing.
constexpr uint64_t kRowByteBudget = uint64_t{1} << 16;
constexpr uint32_t kRowBudget = 1024;

// Runs the sequence; answers "" when every promise held, else the first one
// broken. Leaves option 112 cleared and the memory faults disarmed.
std::string RunHostSequence(const FilterLibrary& library, std::span<const uint8_t> input);
