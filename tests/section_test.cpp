// VwStreamSection as a host drives it: the calls it makes, the palette it
// delivers, and where it leaves the reader for the image data, told by
// VwStreamTell, by the host stream's traffic and by the first row read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filter/tga_proc.h"
#include "tests/support/harness.h"
#include "tests/support/reader_support.h"
#include "tests/support/tga_file.h"

namespace {

// Starts from the defaults of TgaFile and lets the caller's function change the fields that
// matter, so a test shows only what is special about its file. The function must take the file by
// reference, or its changes are lost.
template <typename Set>
std::vector<uint8_t> FileWith(Set set) {
    TgaFile file;
    set(file);
    return file.bytes();
}

OutputEvent SectionStartEvent() { return {SoRtnSectionStartId, 4, 0, 0, {}}; }

// The expected bytes are read from the record at the moment of the call, so this proves only that
// the host got what the record holds. That section start left the header alone needs the separate
// comparison with a copy taken earlier.
OutputEvent ImageHeaderEvent(const TgaProc* proc) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&proc->header);
    return {SoRtnImageHeaderId, 0, 0, 0, {bytes, bytes + sizeof(ImageSectionHeader)}};
}

// The arguments are in the order the host receives, while the file stores blue first: the entry 10
// 20 30 is expected as Rgb(0x30, 0x20, 0x10).
OutputEvent Rgb(uint8_t red, uint8_t green, uint8_t blue) { return PaletteEntryEvent(red, green, blue); }

// White stands both for the entries below the first index and for entries that can't be read from
// the map, so the same helper serves for both.
std::vector<OutputEvent> Placeholders(size_t n) { return std::vector<OutputEvent>(n, Rgb(0xFF, 0xFF, 0xFF)); }

std::vector<OutputEvent> Cat(std::initializer_list<std::vector<OutputEvent>> parts) {
    std::vector<OutputEvent> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<OutputEvent> Palette(const std::vector<OutputEvent>& entries) {
    return Cat({{PlainEvent(SoRtnPaletteBeginId)}, entries, {PlainEvent(SoRtnPaletteEndId)}});
}

// Where the reader stands, as the host records it.
uint32_t NextPosition(Session& s) {
    // tell has to come first, as it is what brings savedPos up to date. The check is an EXPECT
    // because a fatal gtest assertion can't be used in a function that returns a value.
    EXPECT_EQ(s.tell(), 0);
    return s.proc()->save.savedPos;
}

// The host's restore: the recorded position put into its copy of the save area.
int32_t RestoreAt(Session& s, uint32_t position) {
    // Starting from the current save area keeps everything but the position, such as the count of
    // rows done. The position is its first four bytes, and setData must put the changed copy back
    // before seek acts on it.
    std::vector<uint8_t> save = s.getData();
    memcpy(save.data(), &position, sizeof(position));
    s.setData(save);
    return s.seek();
}

// The first row of the image data, in a session whose rows are the stored bytes.
std::vector<uint8_t> FirstRow(Session& s) {
    // Clearing the recorder first means that rows() holds rows of this read call only, not those
    // of an earlier one.
    s.recorder->take();
    EXPECT_EQ(s.read(), kReadDelivered);
    const std::vector<std::vector<uint8_t>> rows = s.recorder->rows();
    // If no row came, an empty vector makes the caller's comparison fail, where front() on an
    // empty list would be undefined.
    return rows.empty() ? std::vector<uint8_t>{} : rows.front();
}

class Section : public ReaderBalanced {};

// The expected position is 18 plus the ID length plus the size of the map, if the map type says
// there is one. fileBytes is the final length of the file, which may cut it off anywhere, even
// inside the header.
struct DirectCase {
    const char* name;
    uint8_t imageType;
    uint8_t colourMapType;
    uint8_t idLength;
    uint16_t mapFirstEntry, mapLength;
    uint8_t mapEntryBits;
    size_t fileBytes;
    uint32_t next;     // position of the first byte of the image data
    bool repositions;  // one seek and one block read there
};

// Direct colour, 1 x 1 at 24 bits: its one row is the three bytes at the
// position section start leaves the reader at. Every byte after the header
// names its position.
std::vector<uint8_t> DirectFile(const DirectCase& c) {
    std::vector<uint8_t> bytes = FileWith([&](TgaFile& f) {
        f.colourMapType = c.colourMapType;
        f.imageType = c.imageType;
        f.mapFirstEntry = c.mapFirstEntry;
        f.mapLength = c.mapLength;
        f.mapEntryBits = c.mapEntryBits;
        // Only the length matters here, because the pattern below overwrites the ID bytes.
        f.id.resize(c.idLength);
    });
    // This lengthens or shortens the file as the case demands. The pattern starts at 18 to leave
    // the header intact, and for a file of 10 bytes the loop does nothing.
    bytes.resize(c.fileBytes);
    for (size_t i = 18; i < bytes.size(); ++i) bytes[i] = PatternByte(i);
    return bytes;
}

TEST_F(Section, DirectColourStepsOverIdFieldAndColourMapWithOneBlockRead) {
    // Whole bytes per entry follow (bits + 1) / 8: 7 bits give 1, 6 bits give 0, 15 bits give 2
    // and 24 bits give 3. So 200 entries of 24 bits take 600 bytes and the data begins at 18 + 3 +
    // 600 = 621. A map type other than 0 brings on the seek and the read even when the map takes
    // no bytes, whereas an ID field alone is passed inside the block already held.
    const DirectCase cases[] = {
        {"no colour map: the data begins at 18", 2, 0, 0, 0, 0, 0, 100, 18, false},
        {"no colour map, ID field of 5: the data begins at 23", 2, 0, 5, 0, 0, 0, 100, 23, false},
        {"map type 0 with map fields set: there is no map to step over", 2, 0, 3, 0, 200, 24, 1000, 21, false},
        {"24-bit entries: 18 + 3 + 600", 2, 1, 3, 0, 200, 24, 1000, 621, true},
        {"16-bit entries: 18 + 3 + 400", 2, 1, 3, 0, 200, 16, 1000, 421, true},
        {"15-bit entries are 16-bit entries", 2, 1, 3, 0, 200, 15, 1000, 421, true},
        {"32-bit entries: 18 + 3 + 800", 2, 1, 3, 0, 200, 32, 1000, 821, true},
        {"8-bit entries: 18 + 3 + 200", 2, 1, 3, 0, 200, 8, 1000, 221, true},
        {"7-bit entries take a byte", 2, 1, 3, 0, 200, 7, 1000, 221, true},
        {"6-bit entries take no byte", 2, 1, 3, 0, 200, 6, 1000, 21, true},
        {"0-bit entries take no byte", 2, 1, 3, 0, 200, 0, 1000, 21, true},
        {"the first entry index plays no part", 2, 1, 3, 4000, 200, 24, 1000, 621, true},
        {"map type 2 behaves as 1", 2, 2, 3, 0, 200, 24, 1000, 621, true},
        {"map type 255 behaves as 1", 2, 255, 3, 0, 200, 24, 1000, 621, true},
        {"run-length direct colour steps over the same way", 10, 1, 3, 0, 200, 24, 1000, 621, true},
        {"a file one byte past the position", 2, 1, 3, 0, 200, 24, 622, 621, true},
        {"a file longer than a block: a full block at the position", 2, 1, 3, 0, 200, 24, 5000, 621, true},
    };
    for (const DirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(DirectFile(c));
        ASSERT_EQ(s.open(), kOpenOk);
        // Copied before section start, so that the comparison below can show whether section start
        // altered it.
        const ImageSectionHeader header = s.proc()->header;
        // Logging starts after open, which keeps the host calls of open out of the expected
        // traffic.
        s.stream.setLogging(true);

        EXPECT_EQ(s.section(), kStreamOk);
        EXPECT_EQ(s.recorder->events, (std::vector{SectionStartEvent(), ImageHeaderEvent(s.proc())}));
        std::vector<StreamCall> traffic;
        if (c.repositions) {
            // The read asks for a full block but gets what the file has left: 1000 - 621 = 379
            // bytes, 1 byte for the 622-byte file, and 4096 for the 5000-byte one, where 4379
            // remain.
            const auto given = static_cast<uint32_t>(std::min<size_t>(4096, c.fileBytes - c.next));
            traffic = {SeekCall(c.next), ReadCall(c.next, given)};
        }
        EXPECT_EQ(s.stream.calls(), traffic);
        EXPECT_EQ(memcmp(&header, &s.proc()->header, sizeof(header)), 0) << "section start changed the image header";
        // The position is taken before the row, since reading the row moves the reader on.
        EXPECT_EQ(NextPosition(s), c.next);
        // The pattern bytes are plain pixels only to the uncompressed type; run-length decoding
        // would take the first of them for a packet header.
        if (c.imageType == 2) {
            EXPECT_EQ(FirstRow(s), BytesAt(s.stream.bytes(), c.next, 3));
        }
        EXPECT_FALSE(s.recorder->userValuesWrong);
    }
}

TEST_F(Section, DirectColourFileEndingAtOrBeforeTheDataAnswersMinusOne) {
    struct Failing {
        const char* name;
        size_t fileBytes;
        bool hostReadFails;
    };
    // A 621-byte file has its last byte at 620, so it is the longest file that still leaves
    // nothing to read at the data position.
    const Failing cases[] = {
        {"the file ends exactly at the position", 621, false},
        {"the file ends before the position", 300, false},
        {"the file ends within the header", 10, false},
        {"the host's read delivers nothing", 5000, true},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(DirectFile({"", 2, 1, 3, 0, 200, 24, c.fileBytes, 621, true}));
        ASSERT_EQ(s.open(), kOpenOk);
        s.stream.setLogging(true);
        // Set after open has done its reading, so the read that fails is the one made by section
        // start.
        if (c.hostReadFails) s.stream.failRead(1);
        // The failed read must leave the reader's count and pointer as they were; both are kept
        // here to compare afterwards.
        const int16_t bytesLeft = s.proc()->reader.bytesLeft;
        const uint8_t* const readPtr = s.proc()->reader.readPtr;

        EXPECT_EQ(s.section(), kStreamFailed);
        EXPECT_EQ(s.recorder->events, (std::vector{SectionStartEvent(), ImageHeaderEvent(s.proc())}));
        // The seek is made even when the position lies past the end of the file. It is the read
        // bringing 0 bytes that makes section start fail, by which time the host has already had
        // the start and header events.
        EXPECT_EQ(s.stream.calls(), (std::vector{SeekCall(621), ReadCall(621, 0)}));
        EXPECT_EQ(s.proc()->reader.bytesLeft, bytesLeft);
        EXPECT_EQ(s.proc()->reader.readPtr, readPtr);

        s.stream.clearCalls();
        // Position 0 lies in the file's first block, yet restoring it fails just as 621 does. Once
        // a block has come back empty, the failure no longer depends on which of these positions
        // is asked for.
        for (const uint32_t position : {0u, 18u, 621u}) {
            EXPECT_EQ(RestoreAt(s, position), -1) << "restoring " << position;
        }
        EXPECT_TRUE(s.stream.calls().empty()) << "a restore after the empty block called the host";
    }
}

// After section start has placed a block at 621, the positions of 16-bit
// rows of 5 pixels (10 bytes) are counted from there, and restores use it.
TEST_F(Section, BlockPlacedAtTheDataServesTellAndRestore) {
    // The map ends and the data begins at 18 + 3 + 600 = 621. The image itself needs only 1000
    // bytes, and the file runs on to 9000 so that position 5000 has bytes to read and a whole
    // block around it.
    std::vector<uint8_t> file = FileWith([](TgaFile& f) {
        f.colourMapType = 1;
        f.imageType = 2;
        f.mapLength = 200;
        f.mapEntryBits = 24;
        f.width = 5;
        f.height = 100;
        f.pixelDepth = 16;
        f.id.resize(3);
    });
    file.resize(9000);
    for (size_t i = 18; i < file.size(); ++i) file[i] = PatternByte(i);
    // Five 16-bit pixels from `at`, widened as the host receives them.
    auto row16 = [&file](uint32_t at) {
        std::vector<uint8_t> row;
        for (uint32_t p = 0; p < 5; ++p) {
            // The low byte comes first, and the shift binds tighter than the OR. Shifts of 0, 5
            // and 10 then yield blue, green and red, each widened with integer division: a field
            // of 8 becomes 2040 / 31 = 65.
            const unsigned v = file[at + 2 * p] | file[at + 2 * p + 1] << 8;
            for (const unsigned shift : {0u, 5u, 10u}) {
                row.push_back(static_cast<uint8_t>(((v >> shift) & 31) * 255 / 31));
            }
        }
        return row;
    };

    Session s(file);
    // Stopping after each row is what makes the positions below predictable. With answer 0 the
    // first read call would run through all 100 rows.
    s.recorder->rowAnswer = [] { return int16_t{1}; };
    ASSERT_EQ(s.open(), kOpenOk);
    s.stream.setLogging(true);
    ASSERT_EQ(s.section(), kStreamOk);
    // The block is placed at the data itself, not at a multiple of 4096, and covers positions 621
    // to 4716.
    EXPECT_EQ(s.stream.calls(), (std::vector{SeekCall(621), ReadCall(621, 4096)}));

    EXPECT_EQ(FirstRow(s), row16(621));
    // One row of 5 pixels at 2 bytes has been consumed: 621 + 10.
    EXPECT_EQ(NextPosition(s), 631u);

    s.stream.clearCalls();
    EXPECT_EQ(RestoreAt(s, 700), 0);
    EXPECT_TRUE(s.stream.calls().empty()) << "700 lies in the block at 621";
    EXPECT_EQ(FirstRow(s), row16(700));
    EXPECT_EQ(NextPosition(s), 710u);

    s.stream.clearCalls();
    EXPECT_EQ(RestoreAt(s, 5000), 0);
    // 5000 lies beyond the block at 621, so the host is called again. This time the block starts
    // at the multiple of 4096 below the position, and the row begins 904 bytes into it.
    EXPECT_EQ(s.stream.calls(), (std::vector{SeekCall(4096), ReadCall(4096, 4096)}));
    EXPECT_EQ(FirstRow(s), row16(5000));
    EXPECT_EQ(NextPosition(s), 5010u);
    EXPECT_FALSE(s.recorder->userValuesWrong);
}

// The calls leave out section start and image header, which the test puts in front of them for
// every case. No calls at all means that no palette is begun, unlike an empty map, which still
// gets its begin and end.
struct PaletteCase {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<OutputEvent> calls;  // after section start and image header
    uint32_t next;                   // position of the first byte of the image data
};

// A 3 x 1 image at 8 bits whose row is the three stored bytes at `next`.
// ID bytes and data bytes differ from every map byte.
std::vector<uint8_t> Mapped(uint8_t imageType, uint8_t mapType, uint16_t first, uint16_t length, uint8_t bits,
                            std::vector<uint8_t> map, size_t idLength = 0, std::vector<uint8_t> data = Ramp(6, 0xC0)) {
    return FileWith([&](TgaFile& f) {
        f.colourMapType = mapType;
        f.imageType = imageType;
        f.mapFirstEntry = first;
        f.mapLength = length;
        f.mapEntryBits = bits;
        f.width = 3;
        f.pixelDepth = 8;
        // The ramps start far apart, ID bytes at 0xE0 and image data at 0xC0, so a row read from
        // the wrong place shows which part of the file it came from.
        f.id = Ramp(idLength, 0xE0);
        f.map = std::move(map);
        f.data = std::move(data);
    });
}

// The table is a static local, built on the first call and shared afterwards, so the reference
// returned stays valid.
const std::vector<PaletteCase>& PaletteCases() {
    // Low byte first, these are 0x001F, 0x03E0, 0x7C00, 0x0010, 0x8000 and 0x7FFF. They cover each
    // field at its maximum, a middle value where 16 * 255 / 31 = 131 is 0x83, bit 15 alone, and
    // all fields full.
    const std::vector<uint8_t> sixteenBit = {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0x10, 0x00, 0x00, 0x80, 0xFF, 0x7F};
    const std::vector<OutputEvent> sixteenBitRgb = {Rgb(0x00, 0x00, 0xFF), Rgb(0x00, 0xFF, 0x00),
                                                    Rgb(0xFF, 0x00, 0x00), Rgb(0x00, 0x00, 0x83),
                                                    Rgb(0x00, 0x00, 0x00), Rgb(0xFF, 0xFF, 0xFF)};
    const std::vector<uint8_t> two24 = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    const std::vector<OutputEvent> two24Rgb = Cat({Placeholders(2), {Rgb(0x30, 0x20, 0x10), Rgb(0x60, 0x50, 0x40)}});
    // The position moves on by the bytes the entries consume: two of 24 bits end at 18 + 6 = 24,
    // six of 16 bits at 30. Entries of 8 or 31 bits consume none, unlike in direct colour, where
    // an 8-bit map is stepped over. In the last case the file ends at 20, but the position still
    // comes out as 24, because the missing bytes count as read.
    static const std::vector<PaletteCase> cases = {
        {"placeholders below the first entry, then 24-bit entries as red, green, blue",
         Mapped(1, 1, 2, 2, 24, two24), Palette(two24Rgb), 24},
        {"map type 2 behaves as 1", Mapped(1, 2, 2, 2, 24, two24), Palette(two24Rgb), 24},
        {"map type 255 behaves as 1", Mapped(1, 255, 2, 2, 24, two24), Palette(two24Rgb), 24},
        {"run-length colour-mapped gets its palette the same way", Mapped(9, 1, 2, 2, 24, two24), Palette(two24Rgb),
         24},
        {"16-bit entries widen each 5-bit field, bit 15 unused", Mapped(1, 1, 0, 6, 16, sixteenBit),
         Palette(sixteenBitRgb), 30},
        {"15-bit entries are 16-bit entries", Mapped(1, 1, 0, 6, 15, sixteenBit), Palette(sixteenBitRgb), 30},
        {"32-bit entries drop the fourth byte, the next entry begins after it",
         Mapped(1, 1, 0, 2, 32, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}),
         Palette({Rgb(0x30, 0x20, 0x10), Rgb(0x70, 0x60, 0x50)}), 26},
        {"8-bit entries are placeholders and consume nothing: the data read starts at the map",
         Mapped(1, 1, 0, 3, 8, {0xAA, 0xBB, 0xCC}, 2), Palette(Placeholders(3)), 20},
        {"31-bit entries are placeholders and consume nothing", Mapped(1, 1, 1, 1, 31, {0xAA, 0xBB, 0xCC, 0xDD}),
         Palette(Placeholders(2)), 18},
        {"empty map: placeholders below the first entry only", Mapped(1, 1, 3, 0, 24, {}), Palette(Placeholders(3)),
         18},
        {"grey-scale with a map gets it as a palette", Mapped(3, 1, 0, 1, 24, {0x01, 0x02, 0x03}),
         Palette({Rgb(0x03, 0x02, 0x01)}), 21},
        {"run-length grey-scale with a map gets it as a palette", Mapped(11, 1, 0, 1, 24, {0x01, 0x02, 0x03}),
         Palette({Rgb(0x03, 0x02, 0x01)}), 21},
        {"ID field of 7: the map is read from 25", Mapped(1, 1, 0, 1, 24, {0x01, 0x02, 0x03}, 7),
         Palette({Rgb(0x03, 0x02, 0x01)}), 28},
        {"colour-mapped with map type 0: no palette, only the ID field skipped", Mapped(1, 0, 0, 2, 24, {}, 2), {}, 20},
        {"map ending inside an entry: the missing bytes are 0xFF",
         Mapped(1, 1, 0, 2, 24, {0x10, 0x20}, 0, {}), Palette({Rgb(0xFF, 0x20, 0x10), Rgb(0xFF, 0xFF, 0xFF)}), 24},
    };
    return cases;
}

TEST_F(Section, ColourMapReachesTheHostAsAPalette) {
    for (const PaletteCase& c : PaletteCases()) {
        SCOPED_TRACE(c.name);
        Session s(c.file);
        ASSERT_EQ(s.open(), kOpenOk);
        const ImageSectionHeader header = s.proc()->header;
        s.stream.setLogging(true);

        EXPECT_EQ(s.section(), kStreamOk);
        EXPECT_EQ(s.recorder->events, Cat({{SectionStartEvent(), ImageHeaderEvent(s.proc())}, c.calls}));
        EXPECT_TRUE(s.stream.calls().empty()) << "the map lies in the first block";
        EXPECT_EQ(memcmp(&header, &s.proc()->header, sizeof(header)), 0) << "section start changed the image header";
        EXPECT_EQ(NextPosition(s), c.next);
        // Run-length images are left out, as their stored bytes are packets and not the row
        // itself. Their position has already been checked by tell.
        if (s.proc()->rleFlag == 0) {
            EXPECT_EQ(FirstRow(s), BytesAt(c.file, c.next, 3));
        }
        EXPECT_FALSE(s.recorder->userValuesWrong);
    }
}

// 65535 placeholders, 65535 entries of 32 bits of which the file holds two:
// the rest arrive as FF FF FF and section start still answers 0.
TEST_F(Section, ColourMapRunningPastTheEndStillCompletesThePalette) {
    // The palette has 131070 entries in all, more than a 16-bit index can count. The 8 map bytes
    // supply entries 65535 and 65536, and the 65533 after them have no bytes in the file.
    Session s(Mapped(1, 1, 65535, 65535, 32, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0, {}));
    ASSERT_EQ(s.open(), kOpenOk);
    // Running out of data inside a palette is not a failure, whereas an empty block at the image
    // data of a direct colour file makes section start answer -1.
    EXPECT_EQ(s.section(), kStreamOk);

    const std::vector<OutputEvent> want = Cat({{SectionStartEvent(), ImageHeaderEvent(s.proc())},
                                               Palette(Cat({Placeholders(65535),
                                                            {Rgb(0x03, 0x02, 0x01), Rgb(0x07, 0x06, 0x05)},
                                                            Placeholders(65533)}))});
    const std::vector<OutputEvent>& got = s.recorder->events;
    EXPECT_EQ(got.size(), want.size());
    // Looking for the first difference keeps a failure readable, where comparing the vectors
    // directly could print a great many events. This overload stops at the end of the shorter
    // list.
    const auto [wanted, seen] = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
    // Both iterators must point at an event before they are printed. If one list is merely longer,
    // there is no such pair, and the size check above reports it.
    if (wanted != want.end() && seen != got.end()) {
        ADD_FAILURE() << "call " << (wanted - want.begin()) << " is " << ::testing::PrintToString(*seen) << ", not "
                      << ::testing::PrintToString(*wanted);
    }
}

struct SeenHeader {
    const ImageSectionHeader* header = nullptr;
    int calls = 0;
};

// Keeps the address and copies nothing, because the test is about which object is handed over.
// userValue1 is the pointer given to setUser, so it must be a SeenHeader.
void OnImageHeader(const ImageSectionHeader* header, void* userValue1, void* /*userValue2*/) {
    auto* seen = static_cast<SeenHeader*>(userValue1);
    seen->header = header;
    ++seen->calls;
}

// The host may keep the pointer: it must be the record's own, not a copy.
TEST_F(Section, ImageHeaderHandedOverIsTheOneInTheRecord) {
    // The instance is set up by hand because this test needs its own header routine and its own
    // user value in the record.
    BufferStream stream(FileWith([](TgaFile& f) { f.width = 2; }));
    auto instance = FilterInstance::Create(Filter());
    ASSERT_NE(instance, nullptr);
    instance->install(SoRtnImageHeaderId, &OnImageHeader);
    SeenHeader seen;
    // The user value has to be in place before section start, as the routine writes through it
    // without a check.
    Filter().setUser()(&seen, nullptr, instance->proc());
    FilterInfo info{};
    ASSERT_EQ(Filter().streamOpen()(stream.handle(), kTgaFileId, nullptr, &info, instance->proc()), 0);

    EXPECT_EQ(Filter().streamSection()(stream.handle(), instance->proc()), 0);
    EXPECT_EQ(seen.calls, 1);
    // Addresses are compared, since comparing contents, as the other tests do, would also accept a
    // copy.
    EXPECT_EQ(seen.header, &instance->proc()->header);
}

}  // namespace
