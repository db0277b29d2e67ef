// A raw deflate stream that keeps only long matches: lazy matching over
// hash chains as zlib's, but of kLongMatchMin bytes or more, the rest as
// literals, in dynamic Huffman blocks (stored where those would be larger).
// On filtered photographs short matches cost more bits than the literals
// they stand for (zlib's filtered strategy drops those under six bytes for
// that): keeping only long ones made PNGs smaller than zlib's level 6
// filtered (Pillow's), in a fifth of its time and less than libdeflate's
// level 6 takes, whose streams were 2% larger.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

constexpr unsigned kLongMatchMin = 8;

class DeflateBitWriter;

class LongMatchDeflater {
public:
    LongMatchDeflater();
    LongMatchDeflater(const LongMatchDeflater&) = delete;
    LongMatchDeflater& operator=(const LongMatchDeflater&) = delete;

    // Appends the raw deflate of `bytes` to `out`: its last block final when
    // `last`, else followed by an empty stored block, as zlib's sync flush
    // ends, so that another stream may follow on a byte. Each call starts
    // afresh: nothing of the bytes before is matched.
    void deflate(std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out);

    // What a deflater holds: its hash heads, chain and one block's symbols.
    static const size_t kStateBytes;

private:
    void deflateSegment(const uint8_t* p, size_t n);
    void endBlockIfFull(const uint8_t* blockEnd);

    // Places in the bytes of all calls so far, counted from kFirstPlace:
    // a head or link below the current call's first place is of an
    // earlier call, and stands for none.
    std::vector<uint32_t> head_;
    std::vector<uint32_t> link_;
    std::vector<uint32_t> symbols_;
    uint32_t base_;
    // While deflate() runs: where its output goes, and the block's first byte.
    DeflateBitWriter* bits_ = nullptr;
    const uint8_t* blockStart_ = nullptr;
};
