// The numbers of the deflate format itself, shared by what writes its
// blocks (run_length_deflate.cpp) and what reads them (deflate_blocks.cpp).
#pragma once

#include <array>
#include <cstdint>

constexpr unsigned kDeflateMaxCodeBits = 15;
constexpr unsigned kDeflateEndOfBlock = 256;
constexpr unsigned kDeflateFirstLength = 257;    // the first length symbol
constexpr unsigned kDeflateLengthSymbols = 29;   // 257 to 285
constexpr unsigned kDeflateDistanceSymbols = 30;  // 0 to 29

// The least length (distance) each symbol stands for, and the extra bits
// after it that add to that.
constexpr std::array<uint16_t, kDeflateLengthSymbols> kDeflateLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, kDeflateLengthSymbols> kDeflateLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, kDeflateDistanceSymbols> kDeflateDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, kDeflateDistanceSymbols> kDeflateDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A dynamic block's header: the code-length code's symbols, in the order
// their lengths are sent, and its three symbols that repeat.
constexpr unsigned kDeflateCodeLengthCodes = 19;
constexpr std::array<uint8_t, kDeflateCodeLengthCodes> kDeflateCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kDeflateRepeatPrevious = 16;  // the length before, 3 to 6 times (2 extra bits)
constexpr unsigned kDeflateRepeatZero = 17;      // zero 3 to 10 times (3 extra bits)
constexpr unsigned kDeflateRepeatZeroLong = 18;  // zero 11 to 138 times (7 extra bits)
constexpr unsigned kDeflateRepeatPreviousMin = 3, kDeflateRepeatPreviousMax = 6, kDeflateRepeatPreviousBits = 2;
constexpr unsigned kDeflateRepeatZeroMin = 3, kDeflateRepeatZeroMax = 10, kDeflateRepeatZeroBits = 3;
constexpr unsigned kDeflateRepeatZeroLongMin = 11, kDeflateRepeatZeroLongMax = 138, kDeflateRepeatZeroLongBits = 7;

// A block's header: the final mark, then two bits of its type.
constexpr unsigned kDeflateBlockHeaderBits = 3;
constexpr unsigned kDeflateBlockTypeBits = 2;
constexpr unsigned kDeflateStored = 0, kDeflateFixed = 1, kDeflateDynamic = 2;
// A stored block's LEN and NLEN of an empty one, on a byte after its
// header: what ends a sync flush, so that another stream may follow.
constexpr uint8_t kDeflateEmptyStoredLengths[] = {0x00, 0x00, 0xff, 0xff};
