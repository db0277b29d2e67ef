// A raw deflate stream of literals and runs alone: a byte that repeats the
// one before it, three times or more, goes as a match at distance 1, the
// rest as literals, in dynamic Huffman blocks (stored where those would be
// larger). It is what zlib's run-length strategy writes, a few times faster:
// on filtered photographs it wins the bands where longer matches cost more
// than they save.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Appends the raw deflate of `bytes` to `out`: its last block final when
// `last`, else followed by an empty stored block, as zlib's sync flush ends,
// so that another stream may follow on a byte.
void RunLengthDeflate(std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out);
