/*
 * Reads two bytes of a three-byte stream through a reset reader: a block fill, then a plain get.
 */
#include <gtest/gtest.h>
#include <memory>
#include "input/block_reader.h"
#include "tests/support/harness.h"
TEST(Smoke, ReadsFirstByte) {
    BufferStream stream({7, 8, 9});
    auto proc = std::make_unique<TgaProc>();
    TgaResetReader(&proc->reader);
    EXPECT_EQ(TgaFillBlock(stream.handle(), &proc->reader), 7);
    EXPECT_EQ(TgaGetByte(stream.handle(), &proc->reader), 8);
}
