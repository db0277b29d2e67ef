// Interrupting and resuming: a host stops after any row, keeps the position
// and the save area, and later restores them into the same or a fresh
// instance. Whatever it does, the rows it gets from a restored point on are
// those of one uninterrupted pass.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/rows_fixture.h"
#include "tests/support/tga_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

// What the decoder keeps of a raw packet's body.
constexpr size_t kUnitRoom = 512;

bool IsDirect(uint8_t imageType) { return imageType == 2 || imageType == 10; }
bool IsRle(uint8_t imageType) { return (imageType & 0x08) != 0; }

// Bytes of one stored pixel; 15-bit pixels take 2.
size_t PixelBytes(uint8_t depth) { return depth == 15 ? 2 : depth / 8; }

uint8_t Widen5(unsigned x) { return static_cast<uint8_t>((x & 0x1F) * 255 / 31); }

// An image made up at random, with the rows a host must receive for it.
struct MadeImage {
    TgaFile file;
    Rows rows;
};

// Run-length packets of any kind and size, and the byte stream they decode
// to: of a raw body longer than unitBuf only the first 512 bytes come out.
// Packets are added until the decoded stream holds `needed` bytes; the last
// may run on beyond them.
Bytes MakePackets(std::mt19937& rng, size_t pixelBytes, size_t needed, Bytes& decoded) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> small(1, 8);
    std::uniform_int_distribution<int> any(1, 128);
    std::bernoulli_distribution isRun(0.5), isLong(0.3), fromFew(0.5);
    const uint8_t few[] = {0x00, 0xFF, 0x80};
    auto pixelByte = [&] { return fromFew(rng) ? few[byte(rng) % 3] : static_cast<uint8_t>(byte(rng)); };

    Bytes packets;
    while (decoded.size() < needed) {
        const int count = isLong(rng) ? any(rng) : small(rng);
        if (isRun(rng)) {
            Bytes pixel(pixelBytes);
            for (uint8_t& b : pixel) b = pixelByte();
            const Bytes packet = RunPacket(static_cast<uint8_t>(count), pixel);
            packets.insert(packets.end(), packet.begin(), packet.end());
            for (int i = 0; i < count; ++i) decoded.insert(decoded.end(), pixel.begin(), pixel.end());
        } else {
            Bytes body(pixelBytes * count);
            for (uint8_t& b : body) b = pixelByte();
            const Bytes packet = RawPacket(body, pixelBytes);
            packets.insert(packets.end(), packet.begin(), packet.end());
            decoded.insert(decoded.end(), body.begin(), body.begin() + std::min(body.size(), kUnitRoom));
        }
    }
    return packets;
}

// Direct-colour pixels become blue, green, red bytes as stored.
Bytes DeliveredPixel(const uint8_t* stored, uint8_t depth) {
    if (PixelBytes(depth) == 2) {
        const unsigned v = stored[0] | (stored[1] << 8);
        return {Widen5(v), Widen5(v >> 5), Widen5(v >> 10)};
    }
    return {stored[0], stored[1], stored[2]};
}

MadeImage MakeImage(std::mt19937& rng, uint8_t imageType, uint8_t depth) {
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    std::bernoulli_distribution oneIn3(1.0 / 3);

    MadeImage made;
    TgaFile& file = made.file;
    file.imageType = imageType;
    file.pixelDepth = depth;
    // Now and then a larger image, whose data runs over several blocks.
    const bool large = std::bernoulli_distribution(0.25)(rng);
    file.width = static_cast<uint16_t>(large ? pick(41, 120) : pick(1, 40));
    file.height = static_cast<uint16_t>(large ? pick(31, 60) : pick(1, 30));
    file.descriptor = oneIn3(rng) ? 0x00 : 0x20;
    if (oneIn3(rng)) file.id = Ramp(pick(1, 255), 0x90);
    if (std::bernoulli_distribution(0.5)(rng)) {
        // A long map puts the image data beyond the first block.
        const uint8_t entryBits[] = {15, 16, 24, 32};
        file.colourMapType = 1;
        file.mapEntryBits = entryBits[pick(0, 3)];
        file.mapFirstEntry = static_cast<uint16_t>(pick(0, 3));
        file.mapLength = static_cast<uint16_t>(std::bernoulli_distribution(0.5)(rng) ? pick(1000, 1500) : pick(1, 300));
        file.map = Ramp(PixelBytes(file.mapEntryBits) * file.mapLength, 0x3C);
    }

    const size_t pixelBytes = PixelBytes(depth);
    const size_t pixels = size_t{file.width} * file.height;
    Bytes decoded;
    if (IsRle(imageType)) {
        file.data = MakePackets(rng, pixelBytes, pixels * pixelBytes, decoded);
    } else {
        decoded.resize(pixels * pixelBytes);
        for (uint8_t& b : decoded) b = static_cast<uint8_t>(pick(0, 255));
        file.data = decoded;
    }
    // A trailer after the data, as files often carry, is never read.
    if (oneIn3(rng)) {
        const Bytes trailer = Ramp(26, 0xE0);
        file.data.insert(file.data.end(), trailer.begin(), trailer.end());
    }

    for (size_t row = 0; row < file.height; ++row) {
        Bytes out;
        for (size_t p = 0; p < file.width; ++p) {
            const uint8_t* stored = decoded.data() + (row * file.width + p) * pixelBytes;
            if (IsDirect(imageType)) {
                const Bytes rgb = DeliveredPixel(stored, depth);
                out.insert(out.end(), rgb.begin(), rgb.end());
            } else {
                out.insert(out.end(), stored, stored + pixelBytes);
            }
        }
        made.rows.push_back(std::move(out));
    }
    return made;
}

// One instance on a stream it does not own, so that two instances can share one.
struct Reader {
    explicit Reader(BufferStream& s)
        : stream(s), instance(FilterInstance::Create(Filter())), recorder(std::make_unique<OutputRecorder>(*instance)) {}

    ::testing::AssertionResult ready() {
        if (const int32_t opened = Filter().streamOpen()(stream.handle(), kTgaFileId, nullptr, &info, proc());
            opened != kOpenOk) {
            return ::testing::AssertionFailure() << "open answered " << opened;
        }
        if (const int32_t started = Filter().streamSection()(stream.handle(), proc()); started != kStreamOk) {
            return ::testing::AssertionFailure() << "section start answered " << started;
        }
        recorder->take();
        return ::testing::AssertionSuccess();
    }
    TgaProc* proc() const { return instance->proc(); }
    int32_t read() { return Filter().streamRead()(stream.handle(), proc()); }
    Bytes checkpoint() {
        Filter().streamTell()(stream.handle(), proc());
        Bytes save(kSaveAreaSize);
        Filter().getData()(save.data(), proc());
        return save;
    }
    int32_t restore(const Bytes& save) {
        Filter().setData()(save.data(), proc());
        return Filter().streamSeek()(stream.handle(), proc());
    }

    BufferStream& stream;
    std::unique_ptr<FilterInstance> instance;
    std::unique_ptr<OutputRecorder> recorder;
    FilterInfo info{};
};

// One comparison per image: the rows delivered against the rows due, with
// the first difference named.
::testing::AssertionResult SameRows(const Rows& delivered, const Rows& due) {
    for (size_t i = 0; i < std::min(delivered.size(), due.size()); ++i) {
        if (delivered[i] != due[i]) {
            size_t at = 0;
            while (at < delivered[i].size() && at < due[i].size() && delivered[i][at] == due[i][at]) ++at;
            return ::testing::AssertionFailure() << "delivered row " << i << " differs from the row due at byte "
                                                 << at << " (of " << due[i].size() << ")";
        }
    }
    if (delivered.size() != due.size()) {
        return ::testing::AssertionFailure() << delivered.size() << " rows delivered, " << due.size() << " due";
    }
    return ::testing::AssertionSuccess();
}

struct Kind {
    uint8_t imageType;
    uint8_t depth;
};

void PrintTo(const Kind& kind, std::ostream* os) {
    *os << "type " << int{kind.imageType} << " depth " << int{kind.depth};
}

class Resume : public HandleBalanced<::testing::TestWithParam<Kind>> {};

constexpr int kImagesPerKind = 8;
constexpr int kRestoresPerImage = 5;

TEST_P(Resume, RowsAfterEveryRestoreMatchOneUninterruptedPass) {
    const Kind kind = GetParam();
    for (int image = 0; image < kImagesPerKind; ++image) {
        const uint32_t seed = 1000u * kind.imageType + 10u * kind.depth + static_cast<uint32_t>(image);
        std::mt19937 rng(seed);
        const MadeImage made = MakeImage(rng, kind.imageType, kind.depth);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << made.file.width << " x " << made.file.height
                                        << ", ID " << made.file.id.size() << ", map " << made.file.mapLength
                                        << " x " << int{made.file.mapEntryBits} << " bits, data "
                                        << made.file.data.size() << " bytes");
        BufferStream stream(made.file.bytes());

        // The uninterrupted pass: one read call delivers every row.
        {
            Reader reference(stream);
            ASSERT_TRUE(reference.ready());
            ASSERT_EQ(reference.read(), kReadDelivered);
            const Rows rows = reference.recorder->rows();
            const auto events = reference.recorder->take();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), BoundaryEvent(BoundaryEnd));
            EXPECT_TRUE(SameRows(rows, made.rows)) << "uninterrupted pass";
        }

        // The interrupted pass: stop after random rows, checkpoint at every
        // stop, go on, and come back to a checkpoint in this instance or in
        // a fresh one opened on the same stream.
        struct Checkpoint {
            Bytes save;
            size_t row;
        };
        std::bernoulli_distribution stop(std::array{0.15, 0.5, 1.0}[image % 3]);
        std::bernoulli_distribution coin(0.5), sometimes(0.25);
        std::array<std::unique_ptr<Reader>, 2> readers;
        size_t active = 0;
        readers[active] = std::make_unique<Reader>(stream);
        ASSERT_TRUE(readers[active]->ready());

        std::vector<Checkpoint> checkpoints{{readers[active]->checkpoint(), 0}};
        Rows delivered, due;
        size_t next = 0;
        int restoresLeft = kRestoresPerImage;
        bool settled = false;
        for (int calls = 0; calls < 10000 && !settled; ++calls) {
            Reader& reader = *readers[active];
            reader.recorder->rowAnswer = [&] { return static_cast<int16_t>(stop(rng)); };
            ASSERT_EQ(reader.read(), kReadDelivered);
            bool finished = false;
            for (const OutputEvent& event : reader.recorder->take()) {
                if (event.id == SoRtnScanLineId) {
                    delivered.push_back(event.data);
                    due.push_back(next < made.rows.size() ? made.rows[next] : Bytes{});
                    ++next;
                } else if (event == BoundaryEvent(BoundaryEnd)) {
                    finished = true;
                }
            }
            if (!finished) checkpoints.push_back({reader.checkpoint(), next});
            if (restoresLeft == 0 || !(finished || sometimes(rng))) {
                settled = finished;
                continue;
            }
            const Checkpoint& back = checkpoints[std::uniform_int_distribution<size_t>(0, checkpoints.size() - 1)(rng)];
            if (coin(rng)) {
                active = 1 - active;
                readers[active] = std::make_unique<Reader>(stream);
                ASSERT_TRUE(readers[active]->ready());
            }
            ASSERT_EQ(readers[active]->restore(back.save), kStreamOk) << "restoring row " << back.row;
            next = back.row;
            --restoresLeft;
        }
        EXPECT_TRUE(settled) << "the image never came to its end";
        EXPECT_TRUE(SameRows(delivered, due)) << "interrupted pass";
    }
}

using ResumeAt = HandleBalanced<>;

// Row 1 ends inside a unit. Stopping there records the start of the next
// packet and keeps the rest of the unit in the save area; a fresh instance
// restored from that copy goes on with the next byte of the unit.
TEST_F(ResumeAt, StopInsideAUnitRecordsTheNextPacketAndKeepsTheUnit) {
    struct Case {
        const char* name;
        TgaFile file;
        TgaSave save;  // savedPos to unitPos as recorded after row 1
        Rows after;    // rows 2 on
    };
    const Case cases[] = {
        {"grey-scale raw packet of 5 across a 3-byte row",
         ImageFile(11, 8, 3, 3, Cat({RawPacket(Ramp(5, 0x10), 1), RunPacket(4, {0x77})})),
         {18 + 6, 1, 1, 5, 3, {}},
         {{0x13, 0x14, 0x77}, {0x77, 0x77, 0x77}}},
        {"direct-colour run of 3 across a 2-pixel row",
         ImageFile(10, 24, 2, 2, Cat({RunPacket(3, {1, 2, 3}), RawPacket({4, 5, 6}, 3)})),
         {18 + 4, 1, 1, 3, 0, {}},
         {{1, 2, 3, 4, 5, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferStream stream(c.file.bytes());
        Reader first(stream);
        ASSERT_TRUE(first.ready());
        first.recorder->rowAnswer = [] { return int16_t{1}; };
        ASSERT_EQ(first.read(), kReadDelivered);
        first.recorder->take();
        const Bytes save = first.checkpoint();
        TgaSave held{};
        memcpy(&held, save.data(), sizeof(held));
        EXPECT_EQ(held.savedPos, c.save.savedPos);
        EXPECT_EQ(held.rowsDone, c.save.rowsDone);
        EXPECT_EQ(held.unitsLeft, c.save.unitsLeft);
        EXPECT_EQ(held.unitSize, c.save.unitSize);
        EXPECT_EQ(held.unitPos, c.save.unitPos);

        // The first instance reads on to the end, moving the shared stream.
        first.recorder->rowAnswer = [] { return int16_t{0}; };
        ASSERT_EQ(first.read(), kReadDelivered);

        Reader second(stream);
        ASSERT_TRUE(second.ready());
        ASSERT_EQ(second.restore(save), kStreamOk);
        ASSERT_EQ(second.read(), kReadDelivered);
        EXPECT_EQ(second.recorder->rows(), c.after);
    }
}

// A save area the host mangled so that its unit could index outside unitBuf
// counts as no unit in progress: decoding goes on with the packet at the
// recorded position, and nothing outside unitBuf is touched.
TEST_F(ResumeAt, RestoredUnitThatCouldIndexOutsideUnitBufStartsAFreshPacket) {
    struct Corruption {
        const char* name;
        size_t offset;
        uint16_t value;
    };
    const Corruption cases[] = {
        {"unit size 0", offsetof(TgaSave, unitSize), 0},
        {"unit size 513", offsetof(TgaSave, unitSize), 513},
        {"unit size 0xFFFF", offsetof(TgaSave, unitSize), 0xFFFF},
        {"unit position at the size", offsetof(TgaSave, unitPos), 5},
        {"unit position 0xFFFF", offsetof(TgaSave, unitPos), 0xFFFF},
    };
    const TgaFile file = ImageFile(11, 8, 3, 3, Cat({RawPacket(Ramp(5, 0x10), 1), RunPacket(4, {0x77})}));
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        BufferStream stream(file.bytes());
        Reader reader(stream);
        ASSERT_TRUE(reader.ready());
        reader.recorder->rowAnswer = [] { return int16_t{1}; };
        ASSERT_EQ(reader.read(), kReadDelivered);
        reader.recorder->take();
        Bytes save = reader.checkpoint();
        memcpy(save.data() + c.offset, &c.value, sizeof(c.value));

        const ImageSectionHeader headerBefore = reader.proc()->header;
        ASSERT_EQ(reader.restore(save), kStreamOk);
        reader.recorder->rowAnswer = [] { return int16_t{0}; };
        ASSERT_EQ(reader.read(), kReadDelivered);
        EXPECT_EQ(reader.recorder->rows(), (Rows{{0x77, 0x77, 0x77}, {0x77, 0xFF, 0xFF}}));
        EXPECT_EQ(memcmp(&headerBefore, &reader.proc()->header, sizeof(headerBefore)), 0)
            << "the image header record after unitBuf was written";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndDepth, Resume,
                         ::testing::Values(Kind{1, 8}, Kind{1, 16}, Kind{9, 8}, Kind{9, 16}, Kind{3, 8},
                                           Kind{3, 16}, Kind{3, 40}, Kind{11, 8}, Kind{11, 16}, Kind{11, 24},
                                           Kind{11, 40}, Kind{11, 64}, Kind{2, 15}, Kind{2, 16}, Kind{2, 24},
                                           Kind{2, 32}, Kind{10, 15}, Kind{10, 16}, Kind{10, 24}, Kind{10, 32}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return "Type" + std::to_string(info.param.imageType) + "Depth" +
                                    std::to_string(info.param.depth);
                         });

}  // namespace
