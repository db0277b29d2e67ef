// The run-length decoder on its own: TgaUnitByte over a stream of packets,
// and TgaUnitCheck on save areas the host may hand back in any state.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "filter/exports.h"
#include "filter/tga_proc.h"
#include "input/block_reader.h"
#include "tests/support/tga_file.h"
#include "tests/support/traced_stream.h"
#include "tga/unit_decoder.h"

namespace {

// The image header record follows unitBuf in the record: a unit that spills
// over unitBuf shows up as a changed guard byte there.
constexpr uint8_t kGuard = 0xA5;

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<uint8_t> Times(size_t n, const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> out;
    out.reserve(n * unit.size());
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Drives the decoder straight from bytes in memory, with no file header parsed. A test calls Load
// first, since the other helpers use the stream and record it creates, and then Next once per
// output byte.
class UnitDecoder : public ::testing::Test {
protected:
    void Load(std::vector<uint8_t> input, uint8_t pixelDepth) {
        // A new stream and a new zeroed record replace the old ones on each call, so a loop over
        // cases carries nothing from one to the next. With unitsLeft at 0, the first Next has to
        // read a packet header.
        stream_ = std::make_unique<TracedBufferStream>(std::move(input));
        proc_ = std::make_unique<TgaProc>();
        // The reader as open leaves it before the header: its first refill reads at 0.
        TgaResetReader(&proc_->reader);
        proc_->pixelDepth = pixelDepth;
        memset(&proc_->header, kGuard, sizeof(proc_->header));
    }

    uint8_t Next() { return TgaUnitByte(stream_->handle(), proc_.get()); }

    // Input bytes taken so far, past-the-end 0xFF bytes included.
    uint32_t Consumed() {
        // The position is delivered through save.savedPos, so asking for it changes the save area.
        // A test that compares save areas must not call this between its copy and its comparison.
        VwStreamTell(stream_->handle(), proc_.get());
        return proc_->save.savedPos;
    }

    bool GuardIntact() const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&proc_->header);
        for (size_t i = 0; i < sizeof(proc_->header); ++i) {
            if (bytes[i] != kGuard) return false;
        }
        return true;
    }

    std::unique_ptr<TracedBufferStream> stream_;
    std::unique_ptr<TgaProc> proc_;
};

// A packet is read whole when its first byte is asked for, so the position jumps there and then
// stands still. In the first case it is 4 from call 1 to call 9, then 11 from call 10.
struct Consumption {
    size_t calls;       // after this many calls of TgaUnitByte
    uint32_t position;  // the reader stands here
};

struct DecoderCase {
    const char* name;
    uint8_t pixelDepth;  // as open holds it (15 already 16)
    std::vector<uint8_t> input;
    // Its length also sets how many calls the tests make.
    std::vector<uint8_t> output;  // what the successive calls answer
    // Must be in ascending order of calls: the test walks it with a single iterator, and an entry
    // out of order would hold back itself and all after it.
    std::vector<Consumption> consumed;
};

// Past the end of the data each input byte reads as FF, and so does a packet header: a run of 128
// pixels that are FF too. After 83 42 the fifth call therefore takes two more bytes and moves the
// position from 2 to 4.
const std::vector<DecoderCase>& DecoderCases() {
    // The low seven bits of a header plus one give the pixel count. A raw unit is count * depth /
    // 8 bytes, a run unit depth / 8, and neither is less than 1. Three raw pixels of 12 bits make
    // 36 / 8 = 4 bytes, where dividing first would give 3. A raw body of 128 * 255 / 8 = 4080
    // bytes exceeds unitBuf: its first 512 are handed out and the rest is skipped, leaving the
    // position at 4081.
    static const std::vector<DecoderCase> cases = {
        {"run of 3 then raw of 2 at depth 24, whole packets read at their header",
         24,
         {0x82, 0x10, 0x20, 0x30, 0x01, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x80, 0x77, 0x88, 0x99},
         Cat({Times(3, {0x10, 0x20, 0x30}), {0x41, 0x42, 0x43, 0x44, 0x45, 0x46}, {0x77}}),
         {{1, 4}, {9, 4}, {10, 11}, {15, 11}, {16, 15}}},
        {"header 0x00 hands its one pixel out once", 8, {0x00, 0xAA, 0x00, 0xBB}, {0xAA, 0xBB},
         {{1, 2}, {2, 4}}},
        {"header 0x80 hands its one pixel out once",
         24,
         {0x80, 0x01, 0x02, 0x03, 0x80, 0x04, 0x05, 0x06},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
         {{1, 4}, {3, 4}, {4, 8}}},
        {"header 0xFF is a run of 128", 8, {0xFF, 0x5A, 0x00, 0xC3}, Cat({Times(128, {0x5A}), {0xC3}}),
         {{1, 2}, {128, 2}, {129, 4}}},
        {"header 0x7F at depth 32 fills all of unitBuf",
         32,
         Cat({{0x7F}, Ramp(512), {0x80, 0x0A, 0x0B, 0x0C, 0x0D}}),
         Cat({Ramp(512), {0x0A, 0x0B, 0x0C, 0x0D}}),
         {{1, 513}, {512, 513}, {513, 518}}},
        {"depth 8 run 83 05 gives four 05 then a new header", 8, {0x83, 0x05, 0x00, 0x09},
         {0x05, 0x05, 0x05, 0x05, 0x09}, {{1, 2}, {4, 2}, {5, 4}}},
        {"depth 16 run unit is two bytes, low byte first as stored",
         16,
         {0x81, 0x34, 0x12, 0x80, 0x78, 0x56},
         {0x34, 0x12, 0x34, 0x12, 0x78, 0x56},
         {{1, 3}, {4, 3}, {5, 6}}},
        {"run at depth 4 has a unit of 1 byte", 4, {0x82, 0xAB, 0x80, 0xCD}, {0xAB, 0xAB, 0xAB, 0xCD},
         {{1, 2}, {3, 2}, {4, 4}}},
        {"raw of 3 pixels at depth 2 (6 bits) has a unit of 1 byte", 2, {0x02, 0xEE, 0x00, 0xDD},
         {0xEE, 0xDD}, {{1, 2}, {2, 4}}},
        {"3 pixels of 12 bits make 4 bytes: product before division",
         12,
         {0x02, 0xA1, 0xA2, 0xA3, 0xA4, 0x80, 0xB5},
         {0xA1, 0xA2, 0xA3, 0xA4, 0xB5},
         {{1, 5}, {4, 5}, {5, 7}}},
        {"data ends inside a unit: the rest of it and everything after is FF",
         24,
         {0x01, 0x11, 0x22, 0x33, 0x44},
         Cat({{0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF}, Times(3, {0xFF, 0xFF, 0xFF})}),
         {{1, 7}, {6, 7}, {7, 11}}},
        {"a unit read in full before the end is still handed out, then FF",
         8,
         {0x83, 0x42},
         Cat({Times(4, {0x42}), Times(130, {0xFF})}),
         {{1, 2}, {4, 2}, {5, 4}}},
        {"raw of 128 at depth 64: first 512 bytes of the 1024-byte body, next header after the body",
         64,
         Cat({{0x7F}, Ramp(1024), {0x00}, Ramp(8, 0xE0)}),
         Cat({Ramp(512), Ramp(8, 0xE0)}),
         {{1, 1025}, {512, 1025}, {513, 1034}}},
        {"raw of 128 at depth 255: 4080-byte body, the next packet across a block end",
         255,
         Cat({{0x7F}, Ramp(4080, 0x33), {0x80}, Ramp(31, 0x40)}),
         Cat({Ramp(512, 0x33), Ramp(31, 0x40)}),
         {{1, 4081}, {512, 4081}, {513, 4113}, {543, 4113}}},
    };
    return cases;
}

TEST_F(UnitDecoder, DecodesPacketsAndReadsEachWholeAtItsHeader) {
    for (const DecoderCase& c : DecoderCases()) {
        SCOPED_TRACE(c.name);
        Load(c.input, c.pixelDepth);
        std::vector<uint8_t> got;
        auto checkpoint = c.consumed.begin();
        // Calls count from 1 to match Consumption, and the position is read right after the byte
        // it belongs to, before another call can move it.
        for (size_t call = 1; call <= c.output.size(); ++call) {
            got.push_back(Next());
            if (checkpoint != c.consumed.end() && checkpoint->calls == call) {
                EXPECT_EQ(Consumed(), checkpoint->position) << "input position after call " << call;
                ++checkpoint;
            }
        }
        EXPECT_EQ(got, c.output);
        EXPECT_TRUE(GuardIntact()) << "a unit was written past unitBuf";
    }
}

// Whatever state the decoder leaves between two calls, a save area copied
// out there and back is a valid one.
TEST_F(UnitDecoder, EveryStateItLeavesPassesTheSaveAreaCheckUnchanged) {
    for (const DecoderCase& c : DecoderCases()) {
        SCOPED_TRACE(c.name);
        Load(c.input, c.pixelDepth);
        for (size_t call = 1; call <= c.output.size(); ++call) {
            Next();
            // The whole save area is copied, unitBuf included, so the comparison catches a change
            // in any field and not just in the unit counters.
            const TgaSave before = proc_->save;
            TgaUnitCheck(proc_.get());
            ASSERT_EQ(memcmp(&before, &proc_->save, sizeof(TgaSave)), 0) << "after call " << call;
        }
    }
}

struct CorruptUnit {
    const char* name;
    uint16_t unitsLeft, unitSize, unitPos;
    // True when the check must leave the area as it is. That includes the case with unitsLeft 0,
    // where size and position have no meaning and may hold anything.
    bool keptInProgress;
};

TEST_F(UnitDecoder, SaveAreaCheckDropsUnitsThatWouldIndexOutsideUnitBuf) {
    // A unit in progress is valid when its size is 1 to 512 and its position is below its size.
    // The cases sit on both sides of each limit: size 512 at position 511 is kept, while size 513,
    // or position 4 of 4, is dropped.
    const CorruptUnit cases[] = {
        {"no unit in progress, garbage size and position", 0, 9999, 9999, true},
        {"size 0", 2, 0, 0, false},
        {"size 513", 2, 513, 0, false},
        {"size 512, last byte next", 2, 512, 511, true},
        {"position equal to size", 1, 4, 4, false},
        {"position beyond size", 1, 4, 200, false},
        {"every field 0xFFFF", 0xFFFF, 0xFFFF, 0xFFFF, false},
        {"one-byte unit", 7, 1, 0, true},
    };
    for (const CorruptUnit& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is one packet for a single pixel, 5C. It is read only if the held unit was
        // dropped or there was none, so the next byte tells which happened.
        Load({0x80, 0x5C}, 8);
        TgaSave& save = proc_->save;
        // These two fields have nothing to do with the unit; their odd values show up in the
        // comparison if the check touches them.
        save.savedPos = 1234;
        save.rowsDone = 7;
        save.unitsLeft = c.unitsLeft;
        save.unitSize = c.unitSize;
        save.unitPos = c.unitPos;
        memcpy(save.unitBuf, Ramp(kUnitBufSize).data(), kUnitBufSize);
        TgaSave want = save;
        // Dropping a unit clears only its count. The bad size and position stay, harmless once
        // unitsLeft is 0.
        if (!c.keptInProgress) want.unitsLeft = 0;

        TgaUnitCheck(proc_.get());
        EXPECT_EQ(memcmp(&want, &save, sizeof(TgaSave)), 0) << "only unitsLeft may change, and only to 0";

        if (c.keptInProgress && c.unitsLeft != 0) {
            // Ramp counts up from 0, so the byte at unitPos equals that position modulo 256:
            // position 511 gives FF. No read call may occur, because the byte comes from unitBuf.
            EXPECT_EQ(Next(), static_cast<uint8_t>(c.unitPos)) << "the held unit goes on";
            EXPECT_EQ(stream_->readCalls(), 0u);
        } else {
            // With no unit held, decoding goes on from the stream: header 80, then 5C, two bytes
            // in all. Consumed overwrites the 1234 set above.
            EXPECT_EQ(Next(), 0x5C) << "a new packet header is read";
            EXPECT_EQ(Consumed(), 2u);
        }
        EXPECT_TRUE(GuardIntact());
    }
}

}  // namespace
