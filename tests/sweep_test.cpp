// Sweeps over whole files: every file cut at every length (every few bytes
// for large ones) gives the answers its header calls for and exactly the
// rows whose data it still holds; every file interrupted after every row and
// restored, into the same instance and into a fresh one, gives exactly the
// rows of a straight run. Over the picture set our writer makes, and every
// sample under samples/ when that folder is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "read/tga_header.h"
#include "tests/support/picture_set.h"
#include "tests/straight_run.h"
#include "tests/support/harness.h"

namespace {

// Cuts and checkpoints per file at most: a large sample is cut every few bytes.
constexpr size_t kMaxCuts = 600;
constexpr size_t kBlockBytes = 4096;
constexpr uint32_t kMaxCheckpoints = 48;
// Rows taken from a file whose header was cut: its missing size fields read
// 65535, and its rows hold nothing of the file.
constexpr uint32_t kCutHeaderRows = 3;

struct Sample {
    NamedFile file;
    Decoded full;                   // straight, whole
    std::vector<uint32_t> endOfRow; // the recorded position after each row
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.file.name; }

Sample Prepare(NamedFile file) {
    Sample s{std::move(file), {}, {}};
    BufferStream stream(s.file.bytes);
    auto decoder = OpenInto(Filter(), stream, s.full);
    if (decoder == nullptr) return s;
    RowsByIndex sink(&s.full.rows);
    while (decoder->read(sink, 1) == 1) s.endOfRow.push_back(decoder->position());
    s.full.ended = decoder->ended();
    return s;
}

std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    // Small pictures are cut at every byte; larger ones span several blocks.
    for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{9, 7}, {53, 31}}) {
        for (NamedFile& f : WriterPictureSet(w, h)) {
            f.name.append("-").append(std::to_string(w)).append("x").append(std::to_string(h));
            samples.push_back(Prepare(std::move(f)));
        }
    }
    for (NamedFile& f : FilesUnder(TGA_SOURCE_DIR "/samples", ".tga")) samples.push_back(Prepare(std::move(f)));
    return samples;
}

bool DirectColour(uint8_t type) { return type == kTgaDirectColour || type == kTgaRleDirectColour; }
bool Delivered(uint8_t type) {
    return type == kTgaColourMapped || type == kTgaDirectColour || type == kTgaGreyScale ||
           type == kTgaRleColourMapped || type == kTgaRleDirectColour || type == kTgaRleGreyScale;
}
uint32_t Stored(uint8_t bits) { return bits == 15 ? 16 : bits; }

// What open and section start answer for a file of `size` bytes with this header.
DecodeErrorCode ExpectedError(const TgaHeader& h, size_t size) {
    if (!Delivered(h.imageType)) return DecodeErrorCode::UnsupportedType;
    const uint32_t bitsPerPixel = DirectColour(h.imageType) ? 24 : Stored(h.pixelDepth);
    if (bitsPerPixel / 8 * h.width == 0) return DecodeErrorCode::NoRowBytes;
    const uint64_t dataAt = kTgaHeaderBytes + h.idLength + uint64_t{(Stored(h.mapEntryBits) + 1) / 8} * h.mapLength;
    if (DirectColour(h.imageType) && h.colourMapType != 0 && size <= dataAt) return DecodeErrorCode::NoImageData;
    return DecodeErrorCode::None;
}

class Sweep : public ::testing::TestWithParam<Sample> {};

const std::vector<Sample>& AllSamples() {
    static const std::vector<Sample> samples = Samples();
    return samples;
}

}  // namespace

TEST_P(Sweep, EveryCutGivesTheAnswersOfItsHeaderAndTheRowsItHolds) {
    const Sample& s = GetParam();
    const std::vector<uint8_t>& bytes = s.file.bytes;
    ASSERT_EQ(s.full.error, DecodeErrorCode::None);
    ASSERT_TRUE(s.full.ended && s.full.rows.size() == s.full.height) << "the whole file does not decode";
    const TgaHeader full = *ParseTgaHeader(bytes);
    const bool direct = DirectColour(full.imageType);

    const size_t step = std::max<size_t>(1, bytes.size() / kMaxCuts);
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < bytes.size(); cut += step) cuts.push_back(cut);
    // A file that ends where a block ends leaves the reader with an empty
    // last block: every multiple of the block is cut at, whatever the step.
    for (size_t cut = kBlockBytes; cut < bytes.size(); cut += kBlockBytes) cuts.push_back(cut);
    cuts.push_back(bytes.size());
    for (const size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<uint8_t> padded = prefix;
        padded.resize(std::max(cut, kTgaHeaderBytes), 0xFF);
        const TgaHeader h = *ParseTgaHeader(padded);
        const bool headerWhole = cut >= kTgaHeaderBytes;

        const Decoded got = DecodeStraight(Filter(), prefix, headerWhole ? UINT32_MAX : kCutHeaderRows);
        ASSERT_EQ(got.error, ExpectedError(h, cut));
        if (got.error != DecodeErrorCode::None || !headerWhole) continue;

        // Rows whose data, with every packet they touch, lies in the cut.
        const uint32_t whole = static_cast<uint32_t>(
            std::upper_bound(s.endOfRow.begin(), s.endOfRow.end(), static_cast<uint32_t>(cut)) - s.endOfRow.begin());
        if (direct) {
            // The end is noticed before a pixel: at most one more row was begun
            // in the data and finished with 0xFF.
            ASSERT_GE(got.rows.size(), whole);
            ASSERT_LE(got.rows.size(), std::min<size_t>(whole + 1, s.full.height));
        } else {
            ASSERT_EQ(got.rows.size(), s.full.height) << "grey and colour-mapped rows always all arrive";
        }
        EXPECT_TRUE(got.ended);
        for (uint32_t r = 0; r < whole; ++r) ASSERT_EQ(got.rows[r], s.full.rows[r]) << "row " << r;

        // The palette: placeholders, then every entry the cut holds as it is.
        ASSERT_EQ(got.palette.size(), s.full.palette.size());
        const size_t entryBytes = (Stored(full.mapEntryBits) + 1) / 8;
        const size_t mapAt = kTgaHeaderBytes + full.idLength;
        for (size_t i = full.mapFirstEntry; i < got.palette.size(); ++i) {
            const size_t end = mapAt + (i - full.mapFirstEntry + 1) * entryBytes;
            if (end <= cut) {
                ASSERT_EQ(got.palette[i], s.full.palette[i]) << "palette entry " << i;
            } else if (end - entryBytes >= cut) {
                ASSERT_EQ(got.palette[i], (PaletteColour{0xFF, 0xFF, 0xFF})) << "palette entry " << i;
            }
        }
    }
}

TEST_P(Sweep, EveryInterruptionRestoredHereOrElsewhereGivesTheRowsOfAStraightRun) {
    const Sample& s = GetParam();
    ASSERT_TRUE(s.full.ended && s.full.rows.size() == s.full.height);
    const uint32_t height = s.full.height;
    const uint32_t step = std::max<uint32_t>(1, height / kMaxCheckpoints);
    for (uint32_t at = 0; at < height; at += step) {
        SCOPED_TRACE("interrupted after row " + std::to_string(at));
        Decoded here;
        BufferStream stream(s.file.bytes);
        auto decoder = OpenInto(Filter(), stream, here);
        ASSERT_NE(decoder, nullptr);
        RowsByIndex sink(&here.rows);
        ASSERT_EQ(decoder->read(sink, at), at);
        const Checkpoint checkpoint = decoder->checkpoint();

        // Elsewhere: a fresh instance on a fresh stream.
        Decoded elsewhere;
        elsewhere.rows = here.rows;
        {
            BufferStream again(s.file.bytes);
            Decoded ignored;
            auto fresh = OpenInto(Filter(), again, ignored);
            ASSERT_NE(fresh, nullptr);
            ASSERT_TRUE(fresh->restore(checkpoint));
            RowsByIndex elsewhereSink(&elsewhere.rows);
            fresh->read(elsewhereSink);
            ASSERT_TRUE(fresh->complete());
        }
        EXPECT_TRUE(elsewhere.rows == s.full.rows) << "restored into a fresh instance";

        // Here: read on to the end first, then back to the checkpoint.
        decoder->read(sink);
        ASSERT_TRUE(decoder->restore(checkpoint));
        here.rows.resize(at);
        decoder->read(sink);
        EXPECT_TRUE(decoder->complete());
        EXPECT_TRUE(here.rows == s.full.rows) << "restored into the same instance";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Sweep, ::testing::ValuesIn(AllSamples()), [](const auto& info) {
    std::string name;
    for (const char ch : info.param.file.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name + "_" + std::to_string(info.index);
});
