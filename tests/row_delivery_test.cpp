// Row delivery as a host sees it: which output calls each read call makes,
// what the rows hold for every pixel format, and what a read call does on a
// record that has no rows to give.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/rows_fixture.h"
#include "tests/support/tga_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both events are compared against recorded ones throughout the file. BoundaryRow follows a
// delivered row when more rows are due; after the last row BoundaryEnd comes in its place, so a
// complete image of n rows has n - 1 BoundaryRow events.
const OutputEvent kRow = BoundaryEvent(BoundaryRow);
const OutputEvent kEnd = BoundaryEvent(BoundaryEnd);

OutputEvent Line(Bytes row) { return ScanLineEvent(std::move(row)); }

// Top row first, though nothing here depends on it.
TgaFile Image(uint8_t imageType, uint8_t pixelDepth, uint16_t width, uint16_t height, Bytes data) {
    // In a TGA header, 0x20 is the descriptor bit for rows stored from the top down.
    return ImageFile(imageType, pixelDepth, width, height, std::move(data), 0x20);
}

using RowDelivery = HandleBalanced<>;

// The entries of calls are made in turn on one session, so each expects what the call before it
// left over. A ReadOutcome pairs the answer of the call with the events it caused; an empty list
// means that the call reached no output routine.
struct SequenceCase {
    const char* name;
    TgaFile file;
    int16_t rowAnswer;  // what the boundary routine answers after every BoundaryRow
    std::vector<ReadOutcome> calls;
};

TEST_F(RowDelivery, ReadCallsMakeTheDocumentedCallsInOrder) {
    // Four 3-byte pixels make a 12-byte row, so Ramp(28) holds two rows and 4 bytes of the third.
    // In direct colour the first pixel that lacks bytes is completed with FF, and the end is
    // noticed at the pixel after it. If that pixel belongs to the same row, the row is dropped. At
    // width 1 it belongs to the next row, so row 3 still goes out as FF FF FF. If row 3 was the
    // last, later calls are silent; if rows are still due, each later call reports the end again.
    // Grey-scale and colour-mapped rows are filled up instead.
    const SequenceCase cases[] = {
        {"two rows, boundary goes on: one call delivers both, the next calls nothing",
         Image(2, 24, 2, 2, Ramp(12)),
         0,
         {{1, {Line(Ramp(6)), kRow, Line(Ramp(6, 6)), kEnd}}, {1, {}}}},
        {"two rows, boundary stops: one row per call, then nothing",
         Image(2, 24, 2, 2, Ramp(12)),
         1,
         {{1, {Line(Ramp(6)), kRow}}, {1, {Line(Ramp(6, 6)), kEnd}}, {1, {}}}},
        {"one row has no BoundaryRow", Image(2, 24, 2, 1, Ramp(6)), 0, {{1, {Line(Ramp(6)), kEnd}}, {1, {}}}},
        {"grey-scale: after the end, calls answer 1 and call nothing",
         Image(3, 8, 3, 2, Ramp(6)),
         1,
         {{1, {Line(Ramp(3)), kRow}}, {1, {Line(Ramp(3, 3)), kEnd}}, {1, {}}, {1, {}}}},
        {"direct colour ends inside row 3 of 5: rows 1 and 2, then the end on every call",
         Image(2, 24, 4, 5, Ramp(28)),
         0,
         {{1, {Line(Ramp(12)), kRow, Line(Ramp(12, 12)), kRow, kEnd}}, {1, {kEnd}}, {1, {kEnd}}}},
        {"run-length direct colour ends inside row 3: the row of the packet run past the data is dropped",
         Image(10, 24, 4, 5, Cat({RunPacket(8, {1, 2, 3}), RawPacket({4, 5, 6}, 3)})),
         0,
         {{1,
           {Line({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}), kRow, Line({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}), kRow,
            kEnd}},
          {1, {kEnd}}}},
        {"32-bit data ends inside a pixel of row 2: that pixel completes with FF, the row is dropped",
         Image(2, 32, 2, 3, Ramp(10)),
         0,
         {{1, {Line({0, 1, 2, 4, 5, 6}), kRow, kEnd}}, {1, {kEnd}}}},
        {"16-bit data ends inside a pixel of row 2: the row is dropped",
         Image(2, 16, 2, 2, {0x1F, 0x00, 0xE0, 0x03, 0x00}),
         0,
         {{1, {Line({0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00}), kRow, kEnd}}, {1, {kEnd}}}},
        {"1 pixel wide, data ends after row 2: row 3 is FF FF FF, the end comes before row 4",
         Image(2, 24, 1, 5, Ramp(6)),
         0,
         {{1, {Line({0, 1, 2}), kRow, Line({3, 4, 5}), kRow, Line({0xFF, 0xFF, 0xFF}), kRow, kEnd}},
          {1, {kEnd}}}},
        {"1 pixel wide, data ends after row 2, boundary stops: the end persists across calls",
         Image(2, 24, 1, 5, Ramp(6)),
         1,
         {{1, {Line({0, 1, 2}), kRow}},
          {1, {Line({3, 4, 5}), kRow}},
          {1, {Line({0xFF, 0xFF, 0xFF}), kRow}},
          {1, {kEnd}},
          {1, {kEnd}}}},
        {"1 pixel wide, 3 rows, data ends after row 2: after the end of the image, calls call nothing",
         Image(2, 24, 1, 3, Ramp(6)),
         0,
         {{1, {Line({0, 1, 2}), kRow, Line({3, 4, 5}), kRow, Line({0xFF, 0xFF, 0xFF}), kEnd}}, {1, {}}, {1, {}}}},
        {"grey-scale ending early is filled with FF to the last row",
         Image(3, 8, 3, 3, {1, 2, 3, 4}),
         0,
         {{1, {Line({1, 2, 3}), kRow, Line({4, 0xFF, 0xFF}), kRow, Line({0xFF, 0xFF, 0xFF}), kEnd}}, {1, {}}}},
        {"run-length grey-scale ending early is filled with FF to the last row",
         Image(11, 8, 3, 3, RunPacket(4, {7})),
         0,
         {{1, {Line({7, 7, 7}), kRow, Line({7, 0xFF, 0xFF}), kRow, Line({0xFF, 0xFF, 0xFF}), kEnd}}, {1, {}}}},
        {"colour-mapped 16-bit indices ending early are filled with FF",
         Image(1, 16, 2, 2, {0x34, 0x12}),
         0,
         {{1, {Line({0x34, 0x12, 0xFF, 0xFF}), kRow, Line({0xFF, 0xFF, 0xFF, 0xFF}), kEnd}}, {1, {}}}},
        {"direct colour of depth 8 reports the end on every call, delivering nothing",
         Image(2, 8, 2, 2, Ramp(4)),
         0,
         {{1, {kEnd}}, {1, {kEnd}}, {1, {kEnd}}}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own session, because the count of rows done carries over from one
        // read call to the next.
        Session session(c.file.bytes());
        ASSERT_TRUE(ReadyForRows(session));
        const int16_t answer = c.rowAnswer;
        // Answer 0 lets the read call go on to the next row; 1 makes it return after the row just
        // delivered, so the same two-row image takes one call or two.
        session.recorder->rowAnswer = [answer] { return answer; };
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(TakeRead(session), c.calls[i]) << "read call " << i + 1;
        }
        EXPECT_FALSE(session.recorder->userValuesWrong);
    }
}

// An image whose rows have all been delivered goes silent, but one that never had a row reports
// the end on each of the three calls. The answer stays 1, since the record does have a row buffer.
TEST_F(RowDelivery, HeightZeroReportsTheEndOnEveryCallForEveryType) {
    for (const uint8_t type : {1, 2, 3, 9, 10, 11}) {
        // The conversion to int makes the message show a number; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "image type " << int{type});
        // The depth suits the type, 24 for direct colour and 8 for the rest, so that height 0 is
        // the only thing unusual about the image and open still accepts it.
        Session session(Image(type, type == 2 || type == 10 ? 24 : 8, 4, 0, Ramp(12)).bytes());
        ASSERT_TRUE(ReadyForRows(session));
        for (int call = 1; call <= 3; ++call) {
            // The position in the save area is brought up to date by tell, so tell runs before
            // each of the two looks at savedPos. Without the second one the old value would be
            // compared with itself, and the check would pass even if the read call had consumed
            // bytes.
            session.tell();
            const uint32_t before = session.proc()->save.savedPos;
            EXPECT_EQ(TakeRead(session), (ReadOutcome{1, {kEnd}})) << "read call " << call;
            session.tell();
            EXPECT_EQ(session.proc()->save.savedPos, before) << "nothing is read";
        }
    }
}

// Depths none of 15, 16, 24, 32: nothing is read or delivered, and each call
// says the section is over.
TEST_F(RowDelivery, DirectColourOfAnUnknownDepthReportsTheEndAndReadsNothing) {
    for (const uint8_t type : {2, 10}) {
        for (const uint8_t depth : {0, 1, 8, 12, 17, 31, 33, 64, 255}) {
            SCOPED_TRACE(testing::Message() << "image type " << int{type} << ", depth " << int{depth});
            // 200 bytes are enough for all six pixels even at depth 255, where 32 bytes each come
            // to 192. The end reported here therefore can't be blamed on missing data.
            Session session(Image(type, depth, 2, 3, Ramp(200)).bytes());
            // These depths, 0 included, get through open and section start, so the refusal shows
            // up only in the read call. Its answer is 1, not the 0 of a record without a row
            // buffer.
            ASSERT_TRUE(ReadyForRows(session));
            for (int call = 1; call <= 3; ++call) {
                session.tell();
                const uint32_t before = session.proc()->save.savedPos;
                EXPECT_EQ(TakeRead(session), (ReadOutcome{1, {kEnd}})) << "read call " << call;
                session.tell();
                EXPECT_EQ(session.proc()->save.savedPos, before) << "nothing is read";
                // No row may be counted either, or the image would creep towards its last row
                // without having delivered anything.
                EXPECT_EQ(session.proc()->save.rowsDone, 0);
            }
        }
    }
}

// With a single row, the expected outcome of one read call is that row and the end, so a case
// needs to give only the row bytes.
struct PixelCase {
    const char* name;
    TgaFile file;  // one row
    Bytes row;
};

TEST_F(RowDelivery, RowsHoldPixelsInTheDeliveredFormat) {
    // 16-bit pixels, low byte first; components widen by x * 255 / 31.
    const Bytes pixels16 = {0xFF, 0x7F, 0x00, 0x80, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0x10, 0x00, 0x04, 0x00};
    // Each 16-bit value becomes three bytes in the order blue, green, red, and bit 15 is ignored.
    // 0x7FFF gives FF FF FF, 0x8000 gives three zeros, 0x001F is full blue, 0x03E0 full green and
    // 0x7C00 full red. The last two pin the rounding down: 16 * 255 / 31 = 131 is 0x83, and 4 *
    // 255 / 31 = 32 is 0x20.
    const Bytes row16 = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                         0x00, 0x00, 0x00, 0xFF, 0x83, 0x00, 0x00, 0x20, 0x00, 0x00};
    // Direct colour comes out as 3 bytes a pixel whatever the stored depth, while indices and grey
    // values keep their stored size and bytes. The second argument of RawPacket is the size of one
    // unit: the 14 bytes of pixels16 in units of 2 are 7 pixels, and 15-bit data uses the same
    // 2-byte unit.
    const PixelCase cases[] = {
        {"16-bit direct colour", Image(2, 16, 7, 1, pixels16), row16},
        {"declared 15 bits is the same as 16", Image(2, 15, 7, 1, pixels16), row16},
        {"run-length 16-bit raw packet", Image(10, 16, 7, 1, RawPacket(pixels16, 2)), row16},
        {"run-length 15-bit has 2-byte units too", Image(10, 15, 7, 1, RawPacket(pixels16, 2)), row16},
        {"run-length 16-bit takes the low byte first",
         Image(10, 16, 4, 1, Cat({RunPacket(2, {0x1F, 0x00}), RawPacket({0xE0, 0x03, 0x00, 0x7C}, 2)})),
         {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF}},
        {"32-bit drops the fourth byte and goes on after it",
         Image(2, 32, 2, 1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}),
         {0x10, 0x20, 0x30, 0x50, 0x60, 0x70}},
        {"run-length 32-bit drops the fourth byte of every pixel",
         Image(10, 32, 3, 1, Cat({RunPacket(2, {0x10, 0x20, 0x30, 0x40}), RawPacket({0x50, 0x60, 0x70, 0x80}, 4)})),
         {0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x50, 0x60, 0x70}},
        {"24-bit keeps the stored blue, green, red order", Image(2, 24, 2, 1, Ramp(6, 0x11)), Ramp(6, 0x11)},
        {"16-bit colour-map indices stay 2 bytes, low byte first",
         Image(1, 16, 2, 1, {0x34, 0x12, 0x78, 0x56}),
         {0x34, 0x12, 0x78, 0x56}},
        {"run-length 16-bit indices", Image(9, 16, 3, 1, Cat({RunPacket(2, {0x34, 0x12}), RawPacket({0x78, 0x56}, 2)})),
         {0x34, 0x12, 0x34, 0x12, 0x78, 0x56}},
        {"8-bit grey values as stored", Image(3, 8, 4, 1, {0x00, 0x7F, 0x80, 0xFF}), {0x00, 0x7F, 0x80, 0xFF}},
        {"run-length 16-bit grey values as stored", Image(11, 16, 2, 1, RunPacket(2, {0xCD, 0xAB})),
         {0xCD, 0xAB, 0xCD, 0xAB}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.file.bytes());
        ASSERT_TRUE(ReadyForRows(session));
        EXPECT_EQ(TakeRead(session), (ReadOutcome{1, {Line(c.row), kEnd}}));
    }
}

// The data of a 1-pixel-wide, 24-bit image ends exactly at the end of a full
// block: the refill that finds nothing is the end, noticed before the pixel after.
TEST_F(RowDelivery, DirectColourEndingAtABlockEndCompletesTheBegunPixelOnly) {
    // 1300 rows of 3 bytes are 3900 bytes. With the 18-byte header that leaves 178 bytes of a
    // 4096-byte block for the ID field, which still fits its one-byte length.
    constexpr uint16_t kRowsStored = 1300;
    // Three rows more than are stored: row 1301 is the completed pixel, and rows 1302 and 1303
    // stay undelivered. The end seen is thus the end of the data and not the end of the image.
    TgaFile file = Image(2, 24, 1, kRowsStored + 3, Ramp(3 * kRowsStored));
    file.id = Bytes(4096 - 18 - 3 * kRowsStored, 0x55);
    // The case rests on the file filling its block to the last byte; a changed row count or header
    // would otherwise turn it into an ordinary short file unnoticed.
    ASSERT_EQ(file.bytes().size(), 4096u);
    Session session(file.bytes());
    ASSERT_TRUE(ReadyForRows(session));
    const ReadOutcome call = TakeRead(session);
    EXPECT_EQ(call.result, 1);
    // This has to be fatal, because stepping back three events from the end of a shorter list is
    // undefined.
    ASSERT_GE(call.events.size(), 3u);
    const std::vector<OutputEvent> tail(call.events.end() - 3, call.events.end());
    EXPECT_EQ(tail, (std::vector<OutputEvent>{Line({0xFF, 0xFF, 0xFF}), kRow, kEnd}));
    // 1301 rows with a boundary each and the closing end make 2603 events.
    EXPECT_EQ(call.events.size(), 2u * (kRowsStored + 1) + 1) << "rows 1 to 1301, each with its boundary, then the end";
    // Row 1300 is the last one stored. It begins at data byte 3 * 1299 = 3897, which the cast
    // reduces modulo 256 to 57, so the row reads 57, 58, 59.
    EXPECT_EQ(call.events[2 * (kRowsStored - 1)], Line(Ramp(3, static_cast<uint8_t>(3 * (kRowsStored - 1)))));
}

// The flags default to false, so a case names only what takes its row buffer away. failAlloc and
// failLock act during open, closeFirst after a successful open and section start.
struct NoRowBufferCase {
    const char* name;
    TgaFile file;
    std::optional<int32_t> openAnswer;  // nullopt: never opened
    bool failAlloc = false;
    bool failLock = false;
    bool closeFirst = false;
};

// Never opened, refused after the type test, or closed: there is no row
// buffer, so nothing is read or written and the end is reported at once.
TEST_F(RowDelivery, ReadWithoutARowBufferReportsTheEndAndAnswersZero) {
    const NoRowBufferCase cases[] = {
        {"never opened", Image(2, 24, 2, 2, Ramp(12)), std::nullopt},
        {"open refused image type 0", Image(0, 24, 2, 2, Ramp(12)), kOpenBadImageType},
        {"open refused image type 12", Image(12, 24, 2, 2, Ramp(12)), kOpenBadImageType},
        {"open refused width 0", Image(2, 24, 0, 2, Ramp(12)), kOpenNoRowBytes},
        {"open refused grey-scale of depth 4", Image(3, 4, 2, 2, Ramp(12)), kOpenNoRowBytes},
        {"open refused run-length grey-scale of depth 4", Image(11, 4, 2, 2, Ramp(12)), kOpenNoRowBytes},
        {"row buffer alloc failed", Image(2, 24, 2, 2, Ramp(12)), kOpenNoMemory, true},
        {"row buffer lock failed", Image(10, 24, 2, 2, Ramp(12)), kOpenNoMemory, false, true},
        {"closed", Image(2, 24, 2, 2, Ramp(12)), kOpenOk, false, false, true},
        {"run-length, closed", Image(11, 8, 2, 2, Ramp(12)), kOpenOk, false, false, true},
    };
    for (const NoRowBufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.file.bytes());
        if (c.openAnswer.has_value()) {
            // The failures are set through free functions and not on the session, so they are
            // armed just before open and switched off straight after it. Left on, they could reach
            // the cases that follow.
            if (c.failAlloc) StandInMemFailAlloc(1);
            if (c.failLock) StandInMemFailLock(1);
            EXPECT_EQ(session.open(), *c.openAnswer);
            StandInMemFailAlloc(0);
            StandInMemFailLock(0);
        }
        // Closing follows a section start that succeeded, so the record was ready for rows a
        // moment earlier and only the close can account for the missing buffer.
        if (c.closeFirst) {
            ASSERT_EQ(session.section(), kStreamOk);
            Filter().streamClose()(session.stream.handle(), session.proc());
        }
        // Events from open and section start are thrown away here, so that the first outcome
        // compared holds only what the read call did.
        session.recorder->take();
        session.stream.setLogging(true);
        for (int call = 1; call <= 2; ++call) {
            session.tell();
            // A copy, not a reference: the next tell writes to the same save area, and the
            // comparison needs the values from before the read call.
            const TgaSave before = session.proc()->save;
            // The answer 0 sets this state apart from the data or the image being at its end,
            // where the same event comes with answer 1.
            EXPECT_EQ(TakeRead(session), (ReadOutcome{0, {kEnd}})) << "read call " << call;
            session.tell();
            EXPECT_EQ(session.proc()->save.savedPos, before.savedPos) << "nothing is read";
            EXPECT_EQ(session.proc()->save.rowsDone, before.rowsDone);
        }
        EXPECT_TRUE(session.stream.calls().empty());
    }
}

// A host that leaves the boundary slot alone, or resets it, never gets a
// chance to stop: one call delivers the whole image.
TEST_F(RowDelivery, BoundaryLeftAtTheDummyDeliversEveryRowInOneCall) {
    struct Case {
        const char* name;
        TgaFile file;
        std::vector<Bytes> rows;
    };
    // Only rows are listed, as the boundary events no longer reach the recorder. In the grey-scale
    // case three 9s and the raw bytes 0, 1, 2 are cut into rows of two, so the run ends inside row
    // 2. Ramp(13) holds two 6-byte rows and one byte of the third, which is dropped.
    const Case cases[] = {
        {"24-bit direct colour", Image(2, 24, 1, 3, Ramp(9)), {Ramp(3), Ramp(3, 3), Ramp(3, 6)}},
        {"run-length grey-scale, run across rows", Image(11, 8, 2, 3, Cat({RunPacket(3, {9}), RawPacket(Ramp(3), 1)})),
         {{9, 9}, {9, 0}, {1, 2}}},
        {"direct colour ending early", Image(2, 24, 2, 4, Ramp(13)), {Ramp(6), Ramp(6, 6)}},
    };
    const SoRoutine dummy = reinterpret_cast<SoRoutine>(Filter().symbol("SODummy"));
    // A null symbol would make both passes of the loop below test the reset slot, and the dummy
    // would go untested without any failure.
    ASSERT_NE(dummy, nullptr);
    for (const SoRoutine boundary : {SoRoutine{nullptr}, dummy}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (boundary == nullptr ? ", slot reset by null" : ", SODummy installed"));
            Session session(c.file.bytes());
            ASSERT_TRUE(ReadyForRows(session));
            // This comes after ReadyForRows so that it replaces the boundary routine the recorder
            // was using.
            Filter().setSoRtn()(SoRtnBoundaryId, boundary, session.proc());
            std::vector<OutputEvent> lines;
            for (const Bytes& row : c.rows) lines.push_back(Line(row));
            EXPECT_EQ(TakeRead(session), (ReadOutcome{1, lines}));
            // Everything was delivered by the first call, so the second gives no rows, also for
            // the image whose data ended early.
            EXPECT_EQ(TakeRead(session), (ReadOutcome{1, {}}));
        }
    }
}

}  // namespace
