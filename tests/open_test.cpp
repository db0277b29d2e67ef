// VwStreamOpen and VwStreamClose as a host drives them: what each header
// makes of the record, FilterInfo, the row buffer and the host stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "filter/tga_proc.h"
#include "tests/support/harness.h"
#include "tests/support/reader_support.h"
#include "tests/support/tga_file.h"

namespace {

using HeaderWords = std::array<uint32_t, 13>;

// Copies the header out as thirteen 32-bit words, so one comparison covers all of it and a
// mismatch prints word by word. The copy length is the header's own size, so ImageSectionHeader
// must not outgrow the 52 bytes of HeaderWords.
HeaderWords WordsOf(const ImageSectionHeader& header) {
    HeaderWords words{};
    memcpy(words.data(), &header, sizeof(header));
    return words;
}

// What open answers 0 (or 9, 13) with: every word filled.
HeaderWords Filled(uint32_t flags, uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    // The first word is the byte size of the thirteen words, 13 * 4 = 52, and the width goes in
    // twice, as words 2 and 4. In the table below the flags are 0x20 for direct colour, 0x02 for
    // grey-scale or 0x08 for colour-mapped, plus 0x01 when descriptor bit 5 is clear: grey-scale
    // with the bottom row first gives 0x03.
    return {52, flags, width, height, width, 1, bitsPerPixel, 1, 0, 0, 0, 0, 0};
}

// A refused image type stops open before the flags, the pixel size and the plane count.
HeaderWords RefusedType(uint32_t width, uint32_t height) {
    // Words 1, 6 and 7 stay zero here, unlike in Filled. The test fills the header with 0xEE
    // first, so these zeros must have been written by open.
    return {52, 0, width, height, width, 1, 0, 0, 0, 0, 0, 0, 0};
}

// The header fields as open stores them in the record.
struct Stored {
    uint8_t idLength, colourMapType, imageType;
    uint16_t mapFirstEntry, mapLength;
    uint8_t mapEntryBits, pixelDepth, descriptor;

    // Compares member by member, so a field added to Stored joins the comparison by itself, but
    // still has to be added to PrintTo and StoredIn by hand.
    bool operator==(const Stored&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Stored.
// The unary plus turns each uint8_t into an int; without it the stream would write a character
// instead of a number.
void PrintTo(const Stored& s, std::ostream* os) {
    *os << "{id " << +s.idLength << ", map type " << +s.colourMapType << ", type " << +s.imageType << ", first "
        << s.mapFirstEntry << ", length " << s.mapLength << ", entry bits " << +s.mapEntryBits << ", depth "
        << +s.pixelDepth << ", descriptor " << +s.descriptor << "}";
}

// The initialisers follow the declaration order of Stored. Two neighbours of the same type could
// be swapped without a compile error, so keep both lists in step.
Stored StoredIn(const TgaProc* proc) {
    return {proc->idLength,    proc->colourMapType, proc->imageType,  proc->mapFirstEntry,
            proc->mapLength,   proc->mapEntryBits,  proc->pixelDepth, proc->descriptor};
}

// One row of the table: the file's bytes, then what open must answer and leave behind. rowBytes is
// the width times the delivered bits divided by 8, rounded down, so depth 255 gives 31 bytes per
// pixel and a width of 2 gives 62, while depth 7 gives 0.
struct HeaderCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t answer;
    HeaderWords header;
    uint16_t rleFlag;
    uint32_t rowBytes;
    Stored stored;
};

// Starts from a default TgaFile, lets the callable change the fields a case cares about, and
// returns the serialised bytes.
template <typename Set>
std::vector<uint8_t> FileWith(Set set) {
    TgaFile file;
    set(file);
    return file.bytes();
}

// A file of just a header without ID field or colour map.
std::vector<uint8_t> Image(uint8_t imageType, uint16_t width, uint16_t height, uint8_t depth,
                           uint8_t descriptor = 0) {
    return FileWith([&](TgaFile& f) {
        f.imageType = imageType;
        f.width = width;
        f.height = height;
        f.pixelDepth = depth;
        f.descriptor = descriptor;
    });
}

// The first argument is taken by value, so the append works on a private copy and the caller's
// bytes stay as they were.
std::vector<uint8_t> Plus(std::vector<uint8_t> bytes, const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// Cuts a private copy down to its first `size` bytes. The size must not exceed the current one,
// since resize would then pad with zeros instead of cutting.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Reading one row: width bytes 03 01 are 0x0103 = 259, and at 24 bits the row takes 3
// * 259 = 777 bytes; descriptor 0xDF has every bit but bit 5 set, so the flags keep 0x01.
const std::vector<HeaderCase>& HeaderCases() {
    // Header bytes: id length, map type, image type, first entry (2), map length (2), entry bits,
    // x origin (2), y origin (2), width (2), height (2), pixel depth, descriptor.
    static const std::vector<HeaderCase> cases = {
        {"24-bit direct colour 10 x 5, bottom row first",
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x18, 0x00},
         0, Filled(0x21, 10, 5, 24), 0, 30, {0, 0, 2, 0, 0, 0, 24, 0x00}},
        {"descriptor bit 5 set: top row first",
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x18, 0x20},
         0, Filled(0x20, 10, 5, 24), 0, 30, {0, 0, 2, 0, 0, 0, 24, 0x20}},
        {"origins, map fields and the other descriptor bits change nothing; every word low byte first",
         {0x07, 0x01, 0x02, 0x34, 0x12, 0x78, 0x56, 0x18, 0x0A, 0x00, 0x05, 0x00, 0x03, 0x01, 0x02, 0x01, 0x18, 0xDF},
         0, Filled(0x21, 0x103, 0x102, 24), 0, 3 * 0x103, {7, 1, 2, 0x1234, 0x5678, 24, 24, 0xDF}},
        {"run-length direct colour at depth 32, descriptor 0x28", Image(10, 7, 2, 32, 0x28),
         0, Filled(0x20, 7, 2, 24), 1, 21, {0, 0, 10, 0, 0, 0, 32, 0x28}},
        {"direct colour at depth 15 is stored as 16 and delivered at 24", Image(2, 4, 3, 15),
         0, Filled(0x21, 4, 3, 24), 0, 12, {0, 0, 2, 0, 0, 0, 16, 0}},
        {"grey-scale at depth 8: one byte per pixel", Image(3, 9, 2, 8),
         0, Filled(0x03, 9, 2, 8), 0, 9, {0, 0, 3, 0, 0, 0, 8, 0}},
        {"grey-scale at depth 16: two bytes per pixel", Image(3, 9, 2, 16),
         0, Filled(0x03, 9, 2, 16), 0, 18, {0, 0, 3, 0, 0, 0, 16, 0}},
        {"run-length grey-scale, top row first", Image(11, 5, 1, 8, 0x20),
         0, Filled(0x02, 5, 1, 8), 1, 5, {0, 0, 11, 0, 0, 0, 8, 0x20}},
        {"colour-mapped at depth 15 with 15-bit entries: both stored as 16",
         FileWith([](TgaFile& f) {
             f.colourMapType = 1;
             f.imageType = 1;
             f.mapLength = 2;
             // Fifteen bits is the entry size that open rounds up; 24 in the next colour-mapped
             // case is stored unchanged.
             f.mapEntryBits = 15;
             f.width = 3;
             f.pixelDepth = 15;
             // Two entries of two bytes each. The expected row comes from the rounded pixel depth:
             // 3 pixels * 16 / 8 = 6 bytes.
             f.map = {1, 2, 3, 4};
         }),
         0, Filled(0x09, 3, 1, 16), 0, 6, {0, 1, 1, 0, 2, 16, 16, 0}},
        {"run-length colour-mapped, map fields low byte first",
         FileWith([](TgaFile& f) {
             f.colourMapType = 1;
             f.imageType = 9;
             // The two bytes of each map word differ, so a swapped read would show: 0x0102 would
             // come back as 0x0201.
             f.mapFirstEntry = 0x0102;
             f.mapLength = 0x0304;
             f.mapEntryBits = 24;
             f.width = 6;
             f.pixelDepth = 8;
             f.descriptor = 0x20;
         }),
         0, Filled(0x08, 6, 1, 8), 1, 6, {0, 1, 9, 0x0102, 0x0304, 24, 8, 0x20}},
        {"width 65535", Image(2, 65535, 1, 24),
         0, Filled(0x21, 65535, 1, 24), 0, 3 * 65535, {0, 0, 2, 0, 0, 0, 24, 0}},
        {"direct colour at depth 255 is still delivered at 24", Image(2, 2, 1, 255),
         0, Filled(0x21, 2, 1, 24), 0, 6, {0, 0, 2, 0, 0, 0, 255, 0}},
        {"grey-scale at depth 255: 31 bytes per pixel", Image(3, 2, 1, 255),
         0, Filled(0x03, 2, 1, 255), 0, 62, {0, 0, 3, 0, 0, 0, 255, 0}},
        {"direct colour of width 1 at depth 4 passes with a row of 3", Image(2, 1, 1, 4),
         0, Filled(0x21, 1, 1, 24), 0, 3, {0, 0, 2, 0, 0, 0, 4, 0}},
        {"a longer file: the header still costs one block read", Plus(Image(2, 2, 2, 24), PatternBytes(5000)),
         0, Filled(0x21, 2, 2, 24), 0, 6, {0, 0, 2, 0, 0, 0, 24, 0}},
        {"3 bytes 00 00 02: missing fields read as 0xFF, 65535 x 65535 top row first", {0x00, 0x00, 0x02},
         0, Filled(0x20, 65535, 65535, 24), 0, 3 * 65535, {0, 0, 2, 0xFFFF, 0xFFFF, 255, 255, 0xFF}},
        {"17 bytes: the missing descriptor reads as 0xFF", Truncated(Image(3, 2, 1, 8), 17),
         0, Filled(0x02, 2, 1, 8), 0, 2, {0, 0, 3, 0, 0, 0, 8, 0xFF}},
        {"width 0 gives a row of no bytes", Image(2, 0, 4, 24),
         9, Filled(0x21, 0, 4, 24), 0, 0, {0, 0, 2, 0, 0, 0, 24, 0}},
        {"grey-scale at depth 4 gives a row of no bytes", Image(3, 8, 1, 4),
         9, Filled(0x03, 8, 1, 4), 0, 0, {0, 0, 3, 0, 0, 0, 4, 0}},
        {"run-length colour-mapped at depth 7 gives a row of no bytes", Image(9, 8, 1, 7, 0x20),
         9, Filled(0x08, 8, 1, 7), 1, 0, {0, 0, 9, 0, 0, 0, 7, 0x20}},
        {"image type 0", Image(0, 3, 2, 24), 10, RefusedType(3, 2), 0, 0, {0, 0, 0, 0, 0, 0, 24, 0}},
        {"image type 4", Image(4, 3, 2, 24), 10, RefusedType(3, 2), 0, 0, {0, 0, 4, 0, 0, 0, 24, 0}},
        {"image type 8", Image(8, 3, 2, 24), 10, RefusedType(3, 2), 0, 0, {0, 0, 8, 0, 0, 0, 24, 0}},
        {"image type 12", Image(12, 3, 2, 24), 10, RefusedType(3, 2), 0, 0, {0, 0, 12, 0, 0, 0, 24, 0}},
        {"image type 255", Image(255, 3, 2, 24), 10, RefusedType(3, 2), 0, 0, {0, 0, 255, 0, 0, 0, 24, 0}},
        {"empty file: every field 0xFF, image type 255", {},
         10, RefusedType(65535, 65535), 0, 0, {255, 255, 255, 0xFFFF, 0xFFFF, 255, 255, 255}},
    };
    return cases;
}

constexpr uint8_t kGuard = 0xA5;
constexpr char kFormatName[] = "Truevision TARGA";  // with its zero byte, 17 bytes

// FilterInfo after open: words 4 and 0x30100, the name at 24, and nothing else written.
std::vector<uint8_t> FilledInfo() {
    // Starting from the guard value makes the comparison cover the bytes open must leave alone: 8
    // to 23, and those from 41 to the end.
    std::vector<uint8_t> bytes(sizeof(FilterInfo), kGuard);
    const uint8_t head[] = {0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
    std::copy(std::begin(head), std::end(head), bytes.begin());
    // std::end of the array lies past the terminating zero, so 17 bytes are copied, to offsets 24
    // to 40.
    std::copy(std::begin(kFormatName), std::end(kFormatName), bytes.begin() + 24);
    return bytes;
}

std::vector<uint8_t> BytesOfInfo(const FilterInfo& info) {
    const auto* p = reinterpret_cast<const uint8_t*>(&info);
    return {p, p + sizeof(info)};
}

class Open : public ReaderBalanced {};

// Runs open on each row of the table and checks the record, FilterInfo, the save area, the memory
// handles and the log of stream calls. What open must write is filled with junk beforehand, so a
// value that merely happened to be there cannot pass.
TEST_F(Open, EachHeaderGivesItsAnswerRecordAndRowBuffer) {
    for (const HeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        Session s(c.file);
        // Open must write every word of the header record and clear the save area.
        memset(&s.proc()->header, 0xEE, sizeof(ImageSectionHeader));
        s.setData(std::vector<uint8_t>(kSaveAreaSize, 0x5C));
        memset(&s.info, kGuard, sizeof(s.info));
        // Logging starts just before open, so the list compared below holds open's own calls.
        s.stream.setLogging(true);
        const uint64_t liveBefore = LiveHandles();

        EXPECT_EQ(s.open(), c.answer);
        TgaProc* const proc = s.proc();
        EXPECT_EQ(WordsOf(proc->header), c.header);
        EXPECT_EQ(proc->rleFlag, c.rleFlag);
        EXPECT_EQ(proc->rowBytes, c.rowBytes);
        EXPECT_EQ(StoredIn(proc), c.stored);
        EXPECT_EQ(BytesOfInfo(s.info), FilledInfo());
        // The whole call list is compared, so an extra seek or read fails too. The read is capped
        // at 4096 bytes: the file of 18 + 5000 bytes asks for 4096, the 17-byte file for 17 and
        // the empty one for 0.
        EXPECT_EQ(s.stream.calls(),
                  (std::vector{SeekCall(0), ReadCall(0, static_cast<uint32_t>(std::min<size_t>(c.file.size(), 4096)))}))
            << "the header is read out of one block at 0";

        // A successful open holds exactly one more handle, the row buffer's. Answers 9 and 10 take
        // the other branch, where the count must be back to where it began.
        if (c.answer == kOpenOk) {
            EXPECT_EQ(LiveHandles(), liveBefore + 1);
            ASSERT_NE(proc->rowBufHandle, nullptr);
            ASSERT_NE(proc->rowBuf, nullptr);
            // The whole row must fit: under AddressSanitizer a short buffer fails here.
            memset(proc->rowBuf, 0x3C, proc->rowBytes);
            EXPECT_EQ(s.getData(), std::vector<uint8_t>(kSaveAreaSize, 0)) << "the save area is not cleared";
        } else {
            EXPECT_EQ(LiveHandles(), liveBefore) << "a refused open holds a row buffer";
            EXPECT_EQ(proc->rowBufHandle, nullptr);
            EXPECT_EQ(proc->save.rowsDone, 0);
        }

        // Empties the log so that the check after tell covers tell alone.
        s.stream.clearCalls();
        EXPECT_EQ(s.tell(), 0);
        // The position is 18 for each row, including the files shorter than a header: it counts
        // header bytes consumed, not bytes present.
        EXPECT_EQ(proc->save.savedPos, 18u) << "the reader does not stand after the header";
        EXPECT_TRUE(s.stream.calls().empty());
    }
}

// The ids include both ends of the 16-bit range. With any of them open must return before its
// first write, so whole-byte snapshots are compared instead of single fields.
TEST_F(Open, OtherFileIdTouchesNeitherFilterInfoNorRecord) {
    for (const uint16_t fileId : {uint16_t{1511}, uint16_t{1513}, uint16_t{0}, uint16_t{65535}}) {
        SCOPED_TRACE("file id " + std::to_string(fileId));
        Session s(Image(2, 2, 1, 24));
        memset(&s.info, kGuard, sizeof(s.info));
        s.stream.setLogging(true);
        const auto* record = reinterpret_cast<const uint8_t*>(s.proc());
        // Taken once the session is set up and before open, so any byte that differs afterwards
        // was changed by open.
        const std::vector<uint8_t> before(record, record + sizeof(TgaProc));
        const uint64_t liveBefore = LiveHandles();

        EXPECT_EQ(s.open(fileId), kOpenNotTga);
        EXPECT_EQ(BytesOfInfo(s.info), std::vector<uint8_t>(sizeof(FilterInfo), kGuard));
        EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof(TgaProc)), before);
        EXPECT_TRUE(s.stream.calls().empty());
        EXPECT_EQ(LiveHandles(), liveBefore);
    }
}

TEST_F(Open, AsksTheProcessorForTheVectorLoopsWhereTheyCanPay) {
    // This program's own answer from the compiler's support library, which
    // asks for the same CPUID bits and the same XCR0 state.
    const SpanLoops processor = __builtin_cpu_supports("avx2") != 0 ? SpanLoops::Avx2 : SpanLoops::Scalar;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // True where open should take the processor's answer; otherwise Scalar is expected on any
        // machine.
        bool asked;
    };
    // The first four rows and the next two bracket two limits: at least 65536 pixels in all and at
    // least 16 in a row. 256 * 256 and 16 * 4096 are both 65536 and pass; 255 * 257 is 65535 and
    // fails; 15 * 8192 is 122880 but its rows are too narrow. The last three have enough pixels,
    // and the pixel format alone rules them out.
    const Case cases[] = {
        {"raw 32-bit, 256 x 256", Image(2, 256, 256, 32), true},
        {"run-length 16-bit, 16 x 4096", Image(10, 16, 4096, 16), true},
        {"15-bit, held as 16", Image(2, 256, 256, 15), true},
        {"raw 32-bit, one row of 65535", Image(2, 65535, 1, 32), false},
        {"raw 32-bit, 255 x 257: a pixel short", Image(2, 255, 257, 32), false},
        {"rows of 15 pixels hold no vector span", Image(2, 15, 8192, 32), false},
        {"24-bit has no vector loop", Image(2, 256, 256, 24), false},
        {"grey-scale 16-bit", Image(3, 256, 256, 16), false},
        {"colour-mapped", Image(1, 256, 256, 16), false},
    };
    for (const Case& c : cases) {
        // Whatever the record held before, a fresh one's zero included.
        for (const uint8_t before : {uint8_t{0}, uint8_t{1}, uint8_t{0xEE}}) {
            SCOPED_TRACE(std::string(c.name) + ", held before: " + std::to_string(before));
            Session s(c.file);
            EXPECT_EQ(s.proc()->spanLoops, SpanLoops::Scalar) << "a fresh record is the scalar loops";
            // Each byte of the field is overwritten, so open has to assign it even when the answer
            // is Scalar; a branch that only sets Avx2 would leave 1 or 0xEE behind.
            memset(&s.proc()->spanLoops, before, sizeof(SpanLoops));
            ASSERT_EQ(s.open(), kOpenOk);
            EXPECT_EQ(s.proc()->spanLoops, c.asked ? processor : SpanLoops::Scalar);
        }
    }
}

// `arm` makes the nth following call of one service fail. The three counts are the calls expected
// during open, taken as differences between two snapshots.
struct MemoryFault {
    const char* name;
    void (*arm)(uint32_t nth);
    uint64_t allocCalls, lockCalls, freeCalls;
};

TEST_F(Open, RowBufferThatCannotBeHadAnswers13AndHoldsNothing) {
    const MemoryFault faults[] = {
        {"allocation fails", &StandInMemFailAlloc, 1, 0, 0},
        {"lock fails: the handle obtained is freed", &StandInMemFailLock, 1, 1, 1},
    };
    for (const MemoryFault& f : faults) {
        SCOPED_TRACE(f.name);
        // The session sets up its record before the fault is armed, so the first call to fail is
        // the one for the row buffer and not the record's own.
        Session s(Image(10, 4, 2, 32));
        memset(&s.info, kGuard, sizeof(s.info));
        const uint64_t liveBefore = LiveHandles();
        const StandInMemStats before = Stats();
        f.arm(1);

        EXPECT_EQ(s.open(), kOpenNoMemory);
        const StandInMemStats after = Stats();
        // A failed allocation must end the attempt with no lock call; a failed lock must be
        // followed by one free, or the new handle would leak.
        EXPECT_EQ(after.allocCalls - before.allocCalls, f.allocCalls);
        EXPECT_EQ(after.lockCalls - before.lockCalls, f.lockCalls);
        EXPECT_EQ(after.freeCalls - before.freeCalls, f.freeCalls);
        EXPECT_EQ(LiveHandles(), liveBefore);
        EXPECT_EQ(s.proc()->rowBufHandle, nullptr);
        // The record is complete but for the buffer.
        EXPECT_EQ(WordsOf(s.proc()->header), Filled(0x21, 4, 2, 24));
        EXPECT_EQ(s.proc()->rleFlag, 1);
        // Depth 32 is delivered at 24 bits, so the row is 4 * 3 = 12 bytes, worked out before the
        // buffer is asked for.
        EXPECT_EQ(s.proc()->rowBytes, 12u);
        EXPECT_EQ(BytesOfInfo(s.info), FilledInfo());

        const StandInMemStats beforeClose = Stats();
        // The failed open left rowBufHandle null, and close must take that as nothing to release.
        Filter().streamClose()(s.stream.handle(), s.proc());
        const StandInMemStats afterClose = Stats();
        EXPECT_EQ(afterClose.unlockCalls + afterClose.freeCalls, beforeClose.unlockCalls + beforeClose.freeCalls)
            << "close after a failed open released something";
    }
}

// Each block has its own Session, so the first record is gone before the second block takes its
// counts.
TEST_F(Open, CloseReleasesTheRowBufferOnceAndAFreshRecordNothing) {
    {
        SCOPED_TRACE("opened record, closed twice");
        Session s(Image(2, 3, 1, 24));
        const uint64_t liveBefore = LiveHandles();
        ASSERT_EQ(s.open(), kOpenOk);
        ASSERT_EQ(LiveHandles(), liveBefore + 1);

        // Taken after open, so the differences below count close's calls alone.
        const StandInMemStats before = Stats();
        s.stream.setLogging(true);
        Filter().streamClose()(s.stream.handle(), s.proc());
        StandInMemStats after = Stats();
        EXPECT_EQ(after.unlockCalls - before.unlockCalls, 1u);
        EXPECT_EQ(after.freeCalls - before.freeCalls, 1u);
        EXPECT_EQ(LiveHandles(), liveBefore);
        // Close must clear the handle as well as free it, since the second close below relies on
        // finding it null.
        EXPECT_EQ(s.proc()->rowBufHandle, nullptr);

        Filter().streamClose()(s.stream.handle(), s.proc());
        const StandInMemStats again = Stats();
        EXPECT_EQ(again.unlockCalls, after.unlockCalls);
        EXPECT_EQ(again.freeCalls, after.freeCalls);
        // badCalls is compared too, because a repeated release could be rejected by the host
        // without showing in the other counters.
        EXPECT_EQ(again.badCalls, after.badCalls);
        EXPECT_TRUE(s.stream.calls().empty()) << "close touched the host stream";
    }
    {
        SCOPED_TRACE("fresh record");
        // This record is never opened, so close meets the state that allocation left.
        Session s(TgaFile{}.bytes());
        const StandInMemStats before = Stats();
        Filter().streamClose()(s.stream.handle(), s.proc());
        const StandInMemStats after = Stats();
        EXPECT_EQ(after.unlockCalls, before.unlockCalls);
        EXPECT_EQ(after.freeCalls, before.freeCalls);
        EXPECT_EQ(after.badCalls, before.badCalls);
    }
}

}  // namespace
