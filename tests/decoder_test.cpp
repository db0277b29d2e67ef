// The host library's decoder: description, rows, checkpoints and errors, as
// tgaconv and the other hosts of ours rely on them.
#include <gtest/gtest.h>

#include "read/decoder.h"
#include "tests/support/harness.h"
#include "writer/tga_writer.h"

namespace {

// Writes small TGA pictures to memory, opens them through the host library's decoder and checks
// what comes out. A picture goes from WriteTga into a stream, Decoder::Open reads its description,
// and read() passes the rows to a sink, which here keeps a copy of each with its index so that
// whole deliveries can be compared afterwards. Opening may be refused with an error, while data
// that runs out later shows in ended() without complete(). Tests that need a damaged file change
// or cut the written bytes, not the picture.
struct Collect : RowSink {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> rows;
    void row(uint32_t index, std::span<const uint8_t> bytes) override {
        rows.emplace_back(index, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
};

// The same size gives the same bytes each time, so two files can be compared row by row. Values
// climb by 7/5 per byte and wrap at 256: byte 4 is 28 / 5 = 5, and byte 200 is 280 - 256 = 24. A
// width of 0 gives an empty pixel list.
TgaPicture Ramp24(uint16_t width, uint16_t height, uint8_t type) {
    TgaPicture p;
    p.imageType = type;
    p.width = width;
    p.height = height;
    p.pixelDepth = 24;
    p.pixels.resize(size_t{width} * height * 3);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i * 7 / 5);
    return p;
}

TEST(Decoder, DescribesAndDeliversEveryRowInStoredOrder) {
    TgaPicture p = Ramp24(5, 4, kTgaRleDirectColour);
    BufferStream stream(WriteTga(p));
    DecodeError error;
    auto decoder = Decoder::Open(Filter(), stream, &error);
    ASSERT_NE(decoder, nullptr) << error.message;
    const ImageDescription& d = decoder->description();
    EXPECT_EQ(d.width, 5u);
    EXPECT_EQ(d.height, 4u);
    EXPECT_EQ(d.kind, ImageKind::DirectColour);
    EXPECT_EQ(d.bitsPerPixel, 24u);
    EXPECT_TRUE(d.bottomUp);
    Collect sink;
    EXPECT_EQ(decoder->read(sink), 4u);
    EXPECT_TRUE(decoder->complete());
    ASSERT_EQ(sink.rows.size(), 4u);
    // The picture holds its top row first and a row is 5 * 3 = 15 bytes, so delivered row 0 is
    // compared with the bytes at 3 * 15 = 45.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sink.rows[i].first, i);
        // Stored bottom row first.
        const auto* top = p.pixels.data() + (3 - i) * 15;
        EXPECT_EQ(sink.rows[i].second, std::vector<uint8_t>(top, top + 15));
    }
}

// A sink that fails as ours do when memory runs out: its exception must come
// out of read() without unwinding through the filter, which stops at the next
// row and can go on from there.
TEST(Decoder, ASinksExceptionComesOutOfReadWithTheFilterStoppedAtARow) {
    // Throws before the row is stored, so the sink ends up with rows 0 and 1 although row 2 was
    // handed to it.
    struct Throws : Collect {
        void row(uint32_t index, std::span<const uint8_t> bytes) override {
            if (index == 2) throw std::bad_alloc();
            Collect::row(index, bytes);
        }
    };
    BufferStream stream(WriteTga(Ramp24(5, 6, kTgaDirectColour)));
    DecodeError error;
    auto decoder = Decoder::Open(Filter(), stream, &error);
    ASSERT_NE(decoder, nullptr) << error.message;
    Throws failing;
    EXPECT_THROW(decoder->read(failing), std::bad_alloc);
    EXPECT_EQ(failing.rows.size(), 2u);
    EXPECT_EQ(decoder->nextRow(), 3u) << "the row that threw was delivered, and no other after it";
    Collect rest;
    // The same decoder goes on at row 3. Row 2 is not delivered again, so a caller that wants it
    // has to go back by other means.
    EXPECT_EQ(decoder->read(rest), 3u);
    ASSERT_EQ(rest.rows.size(), 3u);
    EXPECT_EQ(rest.rows.front().first, 3u);
    EXPECT_TRUE(decoder->complete());
}

TEST(Decoder, PaletteIndexNamesItsEntry) {
    TgaPicture p;
    p.imageType = kTgaColourMapped;
    p.width = 2;
    p.height = 1;
    p.pixelDepth = 8;
    p.colourMapType = 1;
    // The map's first stored colour is entry 1, so entry 0 has none in the file and is expected as
    // white. The stored bytes run blue, green, red, and the palette gives them in the opposite
    // order.
    p.mapFirstEntry = 1;
    p.mapEntryBits = 24;
    p.map = {0x10, 0x20, 0x30};
    p.pixels = {1, 0};
    BufferStream stream(WriteTga(p));
    auto decoder = Decoder::Open(Filter(), stream, nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->description().palette, (std::vector<PaletteColour>{{0xFF, 0xFF, 0xFF}, {0x30, 0x20, 0x10}}));
}

TEST(Decoder, CheckpointRestoresIntoASecondDecoder) {
    const std::vector<uint8_t> file = WriteTga(Ramp24(7, 9, kTgaRleDirectColour));
    // One stream for each decoder, so the restored one cannot profit from where the first left its
    // stream.
    BufferStream first(file), second(file), straight(file);
    Collect all;
    Decoder::Open(Filter(), straight, nullptr)->read(all);

    auto a = Decoder::Open(Filter(), first, nullptr);
    Collect head;
    EXPECT_EQ(a->read(head, 4), 4u);
    const Checkpoint c = a->checkpoint();
    auto b = Decoder::Open(Filter(), second, nullptr);
    ASSERT_TRUE(b->restore(c));
    Collect tail;
    // Takes the remaining rows one per call, unlike the first decoder, to show that the split into
    // calls does not change them. The collected pairs include the index, so the tail must also
    // start at row 4.
    b->setRowsPerCall(1);
    EXPECT_EQ(b->read(tail), 5u);
    head.rows.insert(head.rows.end(), tail.rows.begin(), tail.rows.end());
    EXPECT_EQ(head.rows, all.rows);
}

TEST(Decoder, RefusalsBecomeErrorsWithMessages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        DecodeErrorCode code;
    };
    TgaPicture zeroWide = Ramp24(0, 1, kTgaDirectColour);
    TgaPicture type5 = Ramp24(1, 1, kTgaDirectColour);
    std::vector<uint8_t> type5File = WriteTga(type5);
    // Byte 2 of a TGA header is the image type. It is changed after writing, so the rest of the
    // file stays well formed.
    type5File[2] = 5;
    TgaPicture mapped = Ramp24(1, 1, kTgaDirectColour);
    mapped.colourMapType = 1;
    mapped.mapEntryBits = 24;
    mapped.map.assign(30, 0);
    std::vector<uint8_t> mapCut = WriteTga(mapped);
    // Keeps the 18 header bytes and the 30 bytes of the map, ten entries of 3 bytes, and drops the
    // pixel. The file then ends exactly where the image data would begin.
    mapCut.resize(kTgaHeaderBytes + 30);
    const Case cases[] = {
        {"image type 5", type5File, DecodeErrorCode::UnsupportedType},
        {"width 0", WriteTga(zeroWide), DecodeErrorCode::NoRowBytes},
        {"file ends at the image data", mapCut, DecodeErrorCode::NoImageData},
    };
    for (const Case& c : cases) {
        BufferStream stream(c.file);
        DecodeError error;
        EXPECT_EQ(Decoder::Open(Filter(), stream, &error), nullptr) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_FALSE(error.message.empty()) << c.name;
    }
    // Refused opens must give back what they took, even though the caller gets no decoder to
    // close.
    EXPECT_EQ(LiveHandles(), 0u);
}

TEST(Decoder, DirectColourDataEndingEarlyEndsBeforeTheHeight) {
    std::vector<uint8_t> file = WriteTga(Ramp24(4, 5, kTgaDirectColour));
    // A row is 4 * 3 = 12 bytes, so this leaves two whole rows and 4 bytes of the third, 46 bytes
    // in all. The partial row is not delivered.
    file.resize(kTgaHeaderBytes + 2 * 12 + 4);
    BufferStream stream(file);
    auto decoder = Decoder::Open(Filter(), stream, nullptr);
    Collect sink;
    EXPECT_EQ(decoder->read(sink), 2u);
    EXPECT_TRUE(decoder->ended());
    EXPECT_FALSE(decoder->complete());
    // The position also counts bytes asked for past the data, so it ends up greater than the
    // file's size.
    EXPECT_GT(decoder->position(), file.size());
}

// The filter reports the end at once for a direct-colour depth it cannot
// deliver, so the host learns the section is over without any row.
TEST(Decoder, ADirectDepthTheFilterCannotDeliverEndsWithoutRows) {
    TgaPicture p = Ramp24(2, 2, kTgaDirectColour);
    std::vector<uint8_t> file = WriteTga(p);
    // Byte 16 of the header is the pixel depth, changed here from 24 to 8 with the pixels left as
    // they were. Opening still succeeds; the end shows only once rows are asked for.
    file[16] = 8;
    BufferStream stream(file);
    auto decoder = Decoder::Open(Filter(), stream, nullptr);
    ASSERT_NE(decoder, nullptr);
    Collect sink;
    EXPECT_EQ(decoder->read(sink), 0u);
    EXPECT_TRUE(decoder->ended());
    EXPECT_FALSE(decoder->complete());
}

}  // namespace
