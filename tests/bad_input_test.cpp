// Files cut, damaged or built to the limits, one small file per class, each
// with the answers and calls a host gets from it: open, section start, the
// palette, the rows and how the reading ends. Every case is bounded by a row
// budget, so that a file announcing 65535 rows of 65535 pixels costs a few.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/rows_fixture.h"
#include "tests/support/tga_file.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// How the read calls end.
enum class Ending {
    None,          // open or section start refused: no read call made
    End,           // BoundaryEnd after the last row (at once for height 0)
    DataRanOut,    // BoundaryEnd before the last row: direct colour out of data
    EndAtOnce,     // BoundaryEnd and no row: a depth direct colour cannot deliver
    Budget,        // rows kept coming until the budget stopped them
};

const char* NameOf(Ending e) {
    constexpr const char* kNames[] = {"None", "End", "DataRanOut", "EndAtOnce", "Budget"};
    return kNames[static_cast<int>(e)];
}

constexpr uint32_t kRowBudget = 4;
// Read calls beyond the budget, to see that the reading really stopped.
constexpr int kExtraCalls = 2;

struct BadInput {
    std::string name;
    std::vector<uint8_t> file;
    int32_t open = kOpenOk;
    int32_t section = kStreamOk;
    Ending ending = Ending::End;
    std::optional<Rows> rows;               // exactly, when given
    uint32_t rowCount = 0;                  // else how many
    std::optional<size_t> paletteEntries;   // when given
    uint32_t failRead = 0;                  // the nth stream read delivers nothing
    uint32_t budget = kRowBudget;           // rows the host takes at most
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// A case with what it expects beyond the defaults: open 0, section start 0,
// every row then BoundaryEnd.
struct Case {
    BadInput c;
    Case(std::string name, std::vector<uint8_t> file) {
        c.name = std::move(name);
        c.file = std::move(file);
    }
    Case& open(int32_t v) { return c.open = v, *this; }
    Case& section(int32_t v) { return c.section = v, *this; }
    Case& ending(Ending v) { return c.ending = v, *this; }
    Case& rows(Rows v) { return c.rows = std::move(v), *this; }
    Case& rowCount(uint32_t v) { return c.rowCount = v, *this; }
    Case& paletteEntries(size_t v) { return c.paletteEntries = v, *this; }
    Case& failRead(uint32_t v) { return c.failRead = v, *this; }
    Case& budget(uint32_t v) { return c.budget = v, *this; }
};

struct Outcome {
    int32_t open = kOpenOk;
    int32_t section = kStreamOk;
    Ending ending = Ending::None;
    Rows rows;
    size_t paletteEntries = 0;
};

std::vector<uint8_t> Ff(size_t n) { return std::vector<uint8_t>(n, 0xFF); }

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

// The bytes from `at` on, `n` of them, 0xFF past the end.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
    std::vector<uint8_t> out = Ff(n);
    for (size_t i = 0; i < n && at + i < bytes.size(); ++i) out[i] = bytes[at + i];
    return out;
}

// Rows of an uncompressed byte-row image whose data starts at `at`, 0xFF past the end.
Rows PlainRows(const std::vector<uint8_t>& file, size_t at, size_t rowBytes, size_t rows) {
    Rows out;
    for (size_t r = 0; r < rows; ++r) out.push_back(Padded(file, at + r * rowBytes, rowBytes));
    return out;
}

Outcome Decode(const BadInput& c) {
    Outcome o;
    Session s(c.file);
    if (c.failRead != 0) s.stream.failRead(c.failRead);
    o.open = s.open();
    if (o.open != kOpenOk) {
        // A host that reads all the same gets the end and nothing else.
        EXPECT_EQ(s.read(), kReadNotDeliverable);
        EXPECT_EQ(s.recorder->take(), std::vector<OutputEvent>{BoundaryEvent(BoundaryEnd)});
        return o;
    }
    o.section = s.section();
    for (const OutputEvent& e : s.recorder->take()) o.paletteEntries += e.id == SoRtnPaletteEntryId;
    if (o.section != kStreamOk) return o;

    const uint32_t height = s.proc()->header.imageHeight;
    uint32_t rows = 0;
    // The row now being delivered counts too: it is the one the boundary follows.
    s.recorder->rowAnswer = [&] {
        const auto delivered = std::count_if(s.recorder->events.begin(), s.recorder->events.end(),
                                             [](const OutputEvent& e) { return e.id == SoRtnScanLineId; });
        return int16_t{rows + delivered >= c.budget};
    };
    for (uint32_t call = 0; call < c.budget + kExtraCalls && o.ending == Ending::None; ++call) {
        EXPECT_EQ(s.read(), kReadDelivered);
        const std::vector<OutputEvent> events = s.recorder->take();
        // Every row is followed by one boundary call.
        for (size_t i = 0; i < events.size(); ++i) {
            const bool scanLine = events[i].id == SoRtnScanLineId;
            EXPECT_EQ(scanLine, i % 2 == 0 && i + 1 < events.size()) << "call " << call << ", event " << i;
            if (scanLine) {
                o.rows.push_back(events[i].data);
                ++rows;
            }
        }
        if (events.empty()) {
            ADD_FAILURE() << "a read call that neither delivered nor ended";
            break;
        }
        if (events.back() == BoundaryEvent(BoundaryEnd)) {
            o.ending = rows == height ? Ending::End : rows == 0 ? Ending::EndAtOnce : Ending::DataRanOut;
        } else if (rows >= c.budget) {
            o.ending = Ending::Budget;
        }
    }
    return o;
}

// Image data of a 3 x 2 colour-mapped picture behind a 5-byte ID field and
// four 24-bit entries: every region of the file has its own bytes.
struct RegionFile {
    static constexpr size_t kIdAt = 18, kMapAt = 23, kDataAt = 35, kRowBytes = 3, kRows = 2;
    std::vector<uint8_t> bytes;
    RegionFile() {
        TgaFile f = ImageFile(1, 8, 3, 2, {0, 1, 2, 3, 2, 1});
        f.id = Ramp(5, 0xA0);
        f.colourMapType = 1;
        f.mapLength = 4;
        f.mapEntryBits = 24;
        f.map = Ramp(12, 0x40);
        bytes = f.bytes();
    }
};

std::vector<BadInput> Table() {
    std::vector<BadInput> t;
    auto add = [&](const Case& c) { t.push_back(c.c); };

    // Cut at every region boundary of a colour-mapped file: what is missing
    // reads as 0xFF, and every row still arrives. Cut before the image type
    // is read, the type is 255.
    const RegionFile region;
    add(Case("cut before the header", {})
             .open(kOpenBadImageType)
             .ending(Ending::None));
    add(Case("cut inside the header, before the type", Prefix(region.bytes, 2))
             .open(kOpenBadImageType)
             .ending(Ending::None));
    for (const size_t cut : {size_t{17}, RegionFile::kIdAt, size_t{20}, RegionFile::kMapAt, size_t{29},
                             RegionFile::kDataAt, RegionFile::kDataAt + 2, RegionFile::kDataAt + 3}) {
        const std::vector<uint8_t> file = Prefix(region.bytes, cut);
        // Cut inside the header, the missing descriptor reads 0xFF: the rows are
        // still those of the file.
        add(Case("colour-mapped cut at " + std::to_string(cut), file)
             .rows(PlainRows(file, RegionFile::kDataAt, RegionFile::kRowBytes, RegionFile::kRows))
             .paletteEntries(4));
    }
    // A direct-colour file cut inside its second row: the first row, then the
    // end; the second row's first pixel was begun, its second never is.
    {
        const std::vector<uint8_t> data = Ramp(18, 1);
        const std::vector<uint8_t> file = ImageFile(2, 24, 2, 3, data).bytes();
        add(Case("direct colour cut inside the second row", Prefix(file, 18 + 6 + 2))
             .ending(Ending::DataRanOut)
             .rows(Rows{Prefix(data, 6)}));
        add(Case("direct colour cut after the header", Prefix(file, 18))
             .ending(Ending::EndAtOnce)
             .rows(Rows{}));
        TgaFile mapped = ImageFile(2, 24, 2, 3, data);
        mapped.colourMapType = 1;
        mapped.mapLength = 3;
        mapped.mapEntryBits = 24;
        mapped.map = Ramp(9);
        add(Case("direct colour cut inside the colour map it steps over", Prefix(mapped.bytes(), 22))
             .section(kStreamFailed)
             .ending(Ending::None)
             .paletteEntries(0));
    }
    // Cut inside a packet: a direct-colour image notices the end one pixel
    // after the packet that ran past it; a grey one fills with 0xFF.
    {
        const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5, 6};
        const std::vector<uint8_t> rle = Cat({RunPacket(4, a), RawPacket(Cat({b, a, b, a}), 3)});
        const std::vector<uint8_t> file = ImageFile(10, 24, 4, 2, rle).bytes();
        add(Case("run-length direct colour cut inside a raw packet", Prefix(file, file.size() - 5))
             .ending(Ending::DataRanOut)
             .rows(Rows{Cat({a, a, a, a})}));
        const std::vector<uint8_t> grey = ImageFile(11, 8, 4, 2, Cat({RunPacket(4, {7}), RawPacket({1, 2, 3, 4}, 1)})).bytes();
        add(Case("run-length grey cut inside a raw packet", Prefix(grey, grey.size() - 2))
             .rows(Rows{{7, 7, 7, 7}, {1, 2, 0xFF, 0xFF}}));
    }

    // Every image type the filter does not deliver.
    for (unsigned type = 0; type <= 255; ++type) {
        if (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11) continue;
        add(Case("image type " + std::to_string(type), ImageFile(static_cast<uint8_t>(type), 8, 2, 2, Ramp(4)).bytes())
             .open(kOpenBadImageType)
             .ending(Ending::None));
    }

    // No rows or no row bytes.
    add(Case("zero width", ImageFile(2, 24, 0, 5, {}).bytes())
             .open(kOpenNoRowBytes)
             .ending(Ending::None));
    add(Case("zero height", ImageFile(3, 8, 5, 0, Ramp(5)).bytes())
             .rows(Rows{}));

    // Pixel depths for each kind: grey and colour-mapped rows hold depth / 8
    // bytes a pixel (none below 8: refused); direct colour passes open at any
    // depth but only 15, 16, 24 and 32 are delivered, the rest end at once.
    for (const uint8_t depth : {0, 1, 7, 9, 33, 255}) {
        const size_t pixelBytes = depth / 8;
        const std::vector<uint8_t> data = Ramp(3 * 2 * 32, 5);
        for (const uint8_t type : {1, 3}) {
            const std::string kind = type == 1 ? "colour-mapped" : "grey";
            const std::vector<uint8_t> file = ImageFile(type, depth, 3, 2, data).bytes();
            if (pixelBytes == 0) {
                add(Case(kind + " depth " + std::to_string(depth), file)
             .open(kOpenNoRowBytes)
             .ending(Ending::None));
            } else {
                add(Case(kind + " depth " + std::to_string(depth), file)
             .rows(PlainRows(file, 18, 3 * pixelBytes, 2))
             .paletteEntries(0));
            }
        }
        for (const uint8_t type : {2, 10}) {
            add(Case((type == 2 ? "direct depth " : "run-length direct depth ") + std::to_string(depth), ImageFile(type, depth, 3, 2, data).bytes())
             .ending(Ending::EndAtOnce)
             .rows(Rows{}));
        }
        // A raw packet of 128 pixels this deep outgrows the unit buffer.
        if (pixelBytes != 0) {
            std::vector<uint8_t> rle = {0x7F};
            const std::vector<uint8_t> body = Ramp(128 * pixelBytes + 1);
            rle.insert(rle.end(), body.begin(), body.end());
            add(Case("run-length grey depth " + std::to_string(depth) + ", packet of 128", ImageFile(11, depth, 64, 2, rle).bytes())
             .rowCount(2));
        }
    }

    // A colour map of 65535 entries, most of them past the end of the file,
    // and one that begins at index 65535 as well.
    for (const uint16_t first : {uint16_t{0}, uint16_t{65535}}) {
        TgaFile f = ImageFile(1, 8, 2, 2, {});
        f.colourMapType = 1;
        f.mapFirstEntry = first;
        f.mapLength = 65535;
        f.mapEntryBits = 24;
        f.map = Ramp(30);
        add(Case("colour map of 65535 entries from " + std::to_string(first), f.bytes())
             .rows(Rows{Ff(2), Ff(2)})
             .paletteEntries(size_t{first} + 65535));
    }
    // Entry sizes the filter does not decode: placeholders, and nothing of
    // the map consumed, so the rows begin at the map.
    for (const uint8_t bits : {0, 7, 8, 33}) {
        TgaFile f = ImageFile(1, 8, 2, 2, Ramp(4, 0x80));
        f.colourMapType = 1;
        f.mapLength = 3;
        f.mapEntryBits = bits;
        f.map = Ramp(6, 0x10);
        const std::vector<uint8_t> file = f.bytes();
        add(Case("colour map entries of " + std::to_string(bits) + " bits", file)
             .rows(PlainRows(file, 18, 2, 2))
             .paletteEntries(3));
    }

    // Run-length packets past the end of a row (fine: they go on in the
    // next), of the image (the rest is never read) and of the file.
    {
        const std::vector<uint8_t> p = {9, 8, 7};
        add(Case("packet past the end of a row", ImageFile(10, 24, 2, 2, Cat({RunPacket(3, p), RunPacket(1, {1, 2, 3})})).bytes())
             .rows(Rows{Cat({p, p}), Cat({p, {1, 2, 3}})}));
        add(Case("packet past the end of the image", ImageFile(10, 24, 2, 2, RunPacket(128, p)).bytes())
             .rows(Rows{Cat({p, p}), Cat({p, p})}));
        const std::vector<uint8_t> eight = ImageFile(11, 8, 3, 2, RawPacket(Ramp(8, 1), 1)).bytes();
        add(Case("grey packet past the end of the file", Prefix(eight, 18 + 5))
             .rows(Rows{{1, 2, 3}, {4, 0xFF, 0xFF}}));
        // A packet header as the very last byte: a run of 4 whose value is 0xFF.
        add(Case("grey packet header as the last byte", ImageFile(11, 8, 4, 2, Cat({RunPacket(4, {7}), {0x83}})).bytes())
             .rows(Rows{{7, 7, 7, 7}, Ff(4)}));
        add(Case("direct packet header as the last byte", ImageFile(10, 24, 2, 2, Cat({RunPacket(2, p), {0x01}})).bytes())
             .ending(Ending::DataRanOut)
             .rows(Rows{Cat({p, p})}));
    }

    // The largest dimensions from tiny files: 3 bytes open as a direct-colour
    // image of 65535 x 65535 with no data; a header alone as a grey one whose
    // rows are 0xFF for as long as the host reads.
    add(Case("three bytes, direct colour 65535 x 65535", {0, 0, 2})
             .ending(Ending::EndAtOnce)
             .rows(Rows{}));
    add(Case("header alone, direct colour 65535 x 65535", ImageFile(2, 24, 65535, 65535, {}).bytes())
             .ending(Ending::EndAtOnce)
             .rows(Rows{}));
    add(Case("header alone, grey 65535 x 65535", ImageFile(3, 8, 65535, 65535, {}).bytes())
             .ending(Ending::Budget)
             .rows(Rows(kRowBudget, Ff(65535))));
    add(Case("three bytes, grey 65535 x 65535 of 255 bits", {0, 0, 3})
             .ending(Ending::Budget)
             .rows(Rows(kRowBudget, Ff(size_t{31} * 65535))));

    // A stream whose read fails: the header's (every field 0xFF), the
    // repositioning's, or a later block's.
    {
        add(Case("failed first read", ImageFile(2, 24, 1, 1, {1, 2, 3}).bytes())
             .open(kOpenBadImageType)
             .ending(Ending::None)
             .failRead(1));
        TgaFile mapped = ImageFile(2, 24, 1, 1, {1, 2, 3});
        mapped.colourMapType = 1;
        mapped.mapLength = 1;
        mapped.mapEntryBits = 24;
        mapped.map = {4, 5, 6};
        add(Case("failed read at the repositioning", mapped.bytes())
             .section(kStreamFailed)
             .ending(Ending::None)
             .paletteEntries(0)
             .failRead(2));
        // 300-byte rows: 13 lie whole in the first block, the 14th runs into the failed one.
        const std::vector<uint8_t> direct = ImageFile(2, 24, 100, 20, Ramp(6000)).bytes();
        add(Case("failed second block, direct colour", direct)
             .ending(Ending::DataRanOut)
             .rowCount(13)
             .budget(20)
             .failRead(2));
        // Past the first block the grey rows are 0xFF.
        const std::vector<uint8_t> grey = ImageFile(3, 8, 1100, 4, Ramp(4400)).bytes();
        add(Case("failed second block, grey", grey)
             .rows(PlainRows(Prefix(grey, 4096), 18, 1100, 4))
             .failRead(2));
    }
    return t;
}

// Where two lists of rows part, briefly: rows can be 2 MB long.
std::string Difference(const Rows& got, const Rows& want) {
    if (got.size() != want.size()) return std::to_string(got.size()) + " rows, not " + std::to_string(want.size());
    for (size_t r = 0; r < got.size(); ++r) {
        if (got[r] == want[r]) continue;
        if (got[r].size() != want[r].size()) {
            return "row " + std::to_string(r) + " of " + std::to_string(got[r].size()) + " bytes, not " +
                   std::to_string(want[r].size());
        }
        const auto at = std::mismatch(got[r].begin(), got[r].end(), want[r].begin()).first - got[r].begin();
        return "row " + std::to_string(r) + " byte " + std::to_string(at) + ": " + std::to_string(got[r][at]) +
               ", not " + std::to_string(want[r][at]);
    }
    return "";
}

class BadInputs : public HandleBalanced<::testing::TestWithParam<BadInput>> {};

}  // namespace

TEST_P(BadInputs, GiveTheirAnswersAndCallsWithinTheRowBudget) {
    const BadInput& c = GetParam();
    const Outcome o = Decode(c);
    EXPECT_EQ(o.open, c.open);
    if (c.open != kOpenOk) return;
    EXPECT_EQ(o.section, c.section);
    if (c.paletteEntries) {
        EXPECT_EQ(o.paletteEntries, *c.paletteEntries);
    }
    EXPECT_EQ(std::string(NameOf(o.ending)), NameOf(c.ending));
    if (c.rows) {
        EXPECT_TRUE(o.rows == *c.rows) << Difference(o.rows, *c.rows);
    } else {
        EXPECT_EQ(o.rows.size(), c.rowCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(Table()), [](const auto& info) {
    std::string name;
    for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});
