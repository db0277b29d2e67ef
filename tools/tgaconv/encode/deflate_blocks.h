// Where the final block of a raw deflate stream lies, found by reading the
// stream's codes without making the bytes they stand for: what joining
// whole streams needs, at a fraction of an inflate's work.
#pragma once

#include <cstdint>
#include <span>

struct FinalBlock {
    uint64_t startBit = 0;  // the block's first header bit, its final mark
    uint64_t endBit = 0;    // the bit after its end code
};

// The final block of `raw`, one whole raw deflate stream with no preset
// dictionary that ends in its last byte. False when `raw` is not one: cut
// short, followed by more bytes, or with a code or distance no inflater takes.
bool FindFinalBlock(std::span<const uint8_t> raw, FinalBlock* found);
