// libtga-read through its C API as a program outside the project uses it:
// pictures against what the converter must make of them, rows in bands
// against the whole picture, a status for every failure and every bad
// argument, readers on threads, and a huge bottom-up file in bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "read/tga_read.h"
#include "tests/tgaconv_support.h"
#include "writer/tga_writer.h"

namespace {

// What one pass over a picture gave, in a form that lets two ways of reading be compared. The
// pixels are packed, without padding, whatever stride they were read with.
struct Read {
    tga_status status = TGA_OK;
    uint32_t width = 0, height = 0;
    tga_format format = TGA_FORMAT_AUTO;
    std::vector<uint8_t> pixels;
    std::string message;  // the reader's last, after its last call
};

// Reads through the single call that allocates the picture itself. The pixels are copied out so
// that the library's buffer can be released here; on failure they stay empty and the status tells
// why.
Read ReadWhole(const std::string& path, tga_format format) {
    Read r;
    void* p = tga_read_file(path.c_str(), format, &r.width, &r.height, &r.format, &r.status);
    if (p != nullptr) {
        // The value of a format doubles as its bytes a pixel, 3 for RGB and 4 for RGBA. TGA_INDEX8
        // is the exception and takes one byte.
        const size_t bytes = size_t{r.width} * r.height * (r.format == TGA_INDEX8 ? 1 : r.format);
        r.pixels.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + bytes);
    }
    tga_read_free(p);
    return r;
}

// Every row through a reader over `file`, `perCall` rows a call, rows
// `pad` bytes apart beyond their length; the padding must stay untouched.
Read ReadRows(const std::vector<uint8_t>& file, tga_format format, const tga_options* options, uint32_t perCall,
              size_t pad = 0) {
    // The reference reading of most tests below: it checks the guard bytes as it goes and returns
    // packed rows, so results for different strides and calls compare directly.
    Read r;
    tga_reader* reader = nullptr;
    r.status = tga_read_open_memory(file.data(), file.size(), options, &reader);
    // A failed open still hands back a reader, which holds the message and has to be closed.
    // Refused arguments are the case that gives none.
    EXPECT_NE(reader, nullptr);
    // TGA_INCOMPLETE does not stop the reading: the rows still come, filled where the data ended.
    if (r.status != TGA_OK && r.status != TGA_INCOMPLETE) {
        tga_read_close(reader);
        return r;
    }
    const tga_info* info = tga_read_info(reader);
    r.width = info->width;
    r.height = info->height;
    // Resolved for the sizes computed here alone. The calls below still pass `format`, so that
    // TGA_FORMAT_AUTO itself is put to the test.
    r.format = format == TGA_FORMAT_AUTO ? info->format : format;
    const size_t rowBytes = size_t{r.width} * (r.format == TGA_INDEX8 ? 1 : r.format);
    const size_t stride = rowBytes + pad;
    constexpr uint8_t kGuard = 0xA5;
    std::vector<uint8_t> band(stride * perCall, kGuard);
    uint32_t got = 0;
    // Advances by the rows delivered, since the last call may bring fewer than asked: 97 rows at 7
    // a call are 13 full calls and one of 6.
    for (uint32_t y = 0; y < r.height; y += got) {
        r.status = tga_read_rows(reader, format, band.data(), stride, perCall, &got);
        // With no rows delivered y would stand still and the loop would not end.
        if (got == 0) break;
        for (uint32_t k = 0; k < got; ++k) {
            const uint8_t* row = band.data() + k * stride;
            r.pixels.insert(r.pixels.end(), row, row + rowBytes);
            for (size_t b = rowBytes; b < stride; ++b) EXPECT_EQ(row[b], kGuard) << "padding written";
        }
    }
    // Past the end: nothing more, the same answer.
    const tga_status last = r.status;
    EXPECT_EQ(tga_read_rows(reader, format, band.data(), stride, perCall, &got), last);
    EXPECT_EQ(got, 0u);
    // Copied into a string while the reader is still open.
    r.message = tga_read_message(reader);
    tga_read_close(reader);
    return r;
}

// Channels of the converter's picture into `channels`, as stb_image converts.
std::vector<uint8_t> AsChannels(const std::vector<uint8_t>& in, uint32_t from, uint32_t to) {
    std::vector<uint8_t> out;
    // `from` is 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA. The bound drops a
    // pixel that is not whole.
    for (size_t i = 0; i + from <= in.size(); i += from) {
        const uint8_t* p = &in[i];
        const bool grey = from <= 2;
        const uint8_t r = p[0], g = grey ? p[0] : p[1], b = grey ? p[0] : p[2];
        // Sources without alpha, of 1 or 3 channels, come out opaque.
        const uint8_t a = from == 2 ? p[1] : from == 4 ? p[3] : 255;
        // The weights add up to 256, so the shift keeps white at 255. The fraction is cut off, not
        // rounded: pure red gives 255 * 77 / 256 = 76.7, stored as 76. The tests compare bytes
        // exactly, so this has to match the library to the last bit.
        const uint8_t y = grey ? p[0] : static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
        switch (to) {
            case 1: out.push_back(y); break;
            case 2: out.insert(out.end(), {y, a}); break;
            case 3: out.insert(out.end(), {r, g, b}); break;
            case 4: out.insert(out.end(), {r, g, b, a}); break;
        }
    }
    return out;
}

// Makes a picture whose content depends on the arguments alone: the generator is seeded by the
// caller, so a failing case fails again with the same pixels. The pixels are set as stored bytes;
// a caller may change single fields before writing the file.
TgaPicture Varied(uint8_t imageType, uint8_t depth, uint16_t width, uint16_t height, bool bottomUp, uint32_t seed) {
    TgaPicture p;
    p.imageType = imageType;
    p.width = width;
    p.height = height;
    p.pixelDepth = depth;
    p.bottomUp = bottomUp;
    // Only 32-bit pixels get alpha bits here. A test that wants them at another depth, such as one
    // bit of 16, sets the field afterwards.
    p.alphaBits = depth == 32 ? 8 : 0;
    // Rounded up to whole bytes: 15 bits take 2.
    const uint32_t bytes = (depth + 7) / 8;
    std::mt19937 random(seed);
    p.pixels.resize(size_t{width} * height * bytes);
    // Runs of equal pixels among varied ones, so run-length packets of both kinds.
    for (size_t i = 0; i < p.pixels.size(); i += bytes) {
        // The first pixel has no predecessor to repeat, and the short circuit also spares it a
        // draw from the generator. After it about one pixel in three repeats the one before.
        const bool repeat = i >= bytes && random() % 3 == 0;
        for (uint32_t b = 0; b < bytes; ++b) p.pixels[i + b] = repeat ? p.pixels[i - bytes + b] : static_cast<uint8_t>(random());
    }
    // With the run-length bit masked off, the plain and the packed colour-mapped type both get a
    // map.
    if ((imageType & ~kTgaRleBit) == kTgaColourMapped) {
        p.colourMapType = 1;
        p.mapEntryBits = 24;
        // 256 entries of 3 bytes, so that whatever 8-bit index the generator drew has its entry.
        p.map.resize(256 * 3);
        for (uint8_t& b : p.map) b = static_cast<uint8_t>(random());
    }
    return p;
}

// Takes the converter's result as the truth. Its picture is first brought to plain channels, then
// compared with the automatic format and, through AsChannels, with each of the four fixed ones.
TEST(TgaRead, EverySampleInEveryFormatIsTheConvertersPicture) {
    for (const auto& entry : std::filesystem::directory_iterator(SamplesDir())) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const Converted c = ConvertInMemory(ReadFile(path), kConvertMemoryBudget);
        ASSERT_EQ(c.report.status, ReadOutcome::Ok);
        const PixelLayout& l = c.picture.layout;
        // The converter's picture in its own channels, palettes expanded.
        std::vector<uint8_t> own;
        uint32_t channels = l.pixelBytes();
        if (l.colour == PictureColour::Palette) {
            // A palette counts as RGB unless it carries alpha; then its pixels expand to four
            // channels.
            channels = l.paletteAlpha.empty() ? 3 : 4;
            for (const uint8_t index : c.picture.pixels) {
                own.insert(own.end(), {l.palette[index].red, l.palette[index].green, l.palette[index].blue});
                // The alpha list may be shorter than the palette: entries beyond its end are
                // opaque.
                if (channels == 4) own.push_back(index < l.paletteAlpha.size() ? l.paletteAlpha[index] : 255);
            }
        } else {
            own = c.picture.pixels;
        }
        const Read automatic = ReadWhole(path, TGA_FORMAT_AUTO);
        EXPECT_EQ(automatic.status, TGA_OK);
        // The cast works because the values of these formats are their channel counts.
        EXPECT_EQ(automatic.format, static_cast<tga_format>(channels));
        EXPECT_EQ(automatic.pixels, own);
        for (const tga_format f : {TGA_GREY8, TGA_GREY_ALPHA8, TGA_RGB8, TGA_RGBA8}) {
            const Read r = ReadWhole(path, f);
            EXPECT_EQ(r.status, TGA_OK);
            EXPECT_EQ(r.width, l.width);
            EXPECT_EQ(r.height, l.height);
            EXPECT_EQ(r.format, f);
            EXPECT_EQ(r.pixels, AsChannels(own, channels, f)) << "format " << f;
        }
    }
}

// Reads the same file once as a whole and then in calls of several sizes, with and without a tight
// memory budget. How the caller divides the rows and how the reader holds them must not show in
// the pixels.
TEST(TgaRead, RowsInBandsAreTheWholePicture) {
    struct Case {
        uint8_t type, depth;
        bool bottomUp;
    };
    for (const Case k : {Case{kTgaRleDirectColour, 24, true}, Case{kTgaDirectColour, 32, true},
                         Case{kTgaRleColourMapped, 8, true}, Case{kTgaRleGreyScale, 8, false},
                         Case{kTgaRleDirectColour, 16, true}}) {
        SCOPED_TRACE("type " + std::to_string(k.type) + ", " + std::to_string(k.depth) + " bits");
        // Type and depth go into the seed, so each case has its own pixels.
        const TgaPicture picture = Varied(k.type, k.depth, 61, 97, k.bottomUp, k.type * 100 + k.depth);
        const std::vector<uint8_t> file = WriteTga(picture);
        ScratchDir dir;
        WriteFile(dir / "p.tga", file);
        const Read whole = ReadWhole(dir / "p.tga", TGA_RGBA8);
        ASSERT_EQ(whole.status, TGA_OK);
        // A budget of a few rows: bands of two, checkpoints all the way.
        tga_options small{};
        // 976 bytes, four RGBA rows of 61 pixels, where the whole picture of 97 rows would take
        // 23,668.
        small.memory_budget = 61 * 4 * 4;
        // The casts give both list elements one type, without which the loop's list could not be
        // deduced from a null pointer and an address.
        for (const tga_options* options : {static_cast<const tga_options*>(nullptr), static_cast<const tga_options*>(&small)}) {
            // One row, a count that does not divide 97, the exact height, and more rows than there
            // are.
            for (const uint32_t perCall : {1u, 7u, 97u, 1000u}) {
                // The odd counts 1, 7 and 97 also get 5 bytes of padding a row; 1000 runs with the
                // rows packed.
                const Read rows = ReadRows(file, TGA_RGBA8, options, perCall, perCall % 2 == 1 ? 5 : 0);
                EXPECT_EQ(rows.status, TGA_OK);
                EXPECT_EQ(rows.pixels, whole.pixels) << perCall << " rows a call, budget " << (options ? "small" : "default");
            }
        }
    }
}

// One call asking for every row of a bottom-up picture places each row as
// it is decoded; the rows must be those of calls of one row, which go
// through the reader's own buffer (or its bands, under a small budget),
// data ended early and filled included.
TEST(TgaRead, OneCallForEveryRowIsRowsOneByOne) {
    struct Case {
        const char* what;
        uint8_t type, depth, alphaBits;
        bool rightToLeft;
        size_t cut;  // bytes cut off the end of the file
    };
    // The cuts are meant to fall inside the pixel data. For plain 24 bits, 29 * 3 * 5 + 7 takes
    // away five rows of 87 bytes and 7 bytes of a sixth, so the data ends in the middle of a row.
    const std::vector<Case> cases = {
        {"grey 8", kTgaGreyScale, 8, 0, false, 0},
        {"grey 16", kTgaRleGreyScale, 16, 8, false, 0},
        {"mapped 8", kTgaColourMapped, 8, 0, false, 0},
        {"mapped 8 rle, mirrored", kTgaRleColourMapped, 8, 0, true, 0},
        {"mapped 16", kTgaColourMapped, 16, 0, false, 0},
        {"direct 15", kTgaDirectColour, 15, 0, false, 0},
        {"direct 16, alpha bit", kTgaRleDirectColour, 16, 1, false, 0},
        {"direct 24", kTgaDirectColour, 24, 0, false, 0},
        {"direct 24 rle, mirrored", kTgaRleDirectColour, 24, 0, true, 0},
        {"direct 32, alpha through the grey view", kTgaDirectColour, 32, 8, false, 0},
        {"direct 32 rle", kTgaRleDirectColour, 32, 8, true, 0},
        {"direct 24 cut", kTgaDirectColour, 24, 0, false, 29 * 3 * 5 + 7},
        {"direct 32 rle cut", kTgaRleDirectColour, 32, 8, false, 900},
        {"grey 8 rle cut", kTgaRleGreyScale, 8, 0, false, 400},
        {"mapped 8 rle cut", kTgaRleColourMapped, 8, 0, false, 400},
    };
    // Bands of two rows of RGBA for the calls of one row.
    tga_options small{};
    small.memory_budget = 29 * 4 * 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The picture is bottom-up in each case, since that is the order in which a single call
        // can place rows directly. The cut is part of the seed too.
        TgaPicture picture = Varied(c.type, c.depth, 29, 23, true, c.type * 100 + c.depth + c.cut);
        // Replaces what Varied chose from the depth alone, so that 16-bit pixels can have alpha as
        // well.
        picture.alphaBits = c.alphaBits;
        picture.rightToLeft = c.rightToLeft;
        std::vector<uint8_t> file = WriteTga(picture);
        // The length of run-length data depends on the pixels drawn. This makes sure that the
        // subtraction below cannot wrap and that more than 100 bytes remain, the header among
        // them.
        ASSERT_GT(file.size(), c.cut + 100);
        file.resize(file.size() - c.cut);
        const tga_status expected = c.cut != 0 ? TGA_INCOMPLETE : TGA_OK;
        for (const tga_format f : {TGA_FORMAT_AUTO, TGA_GREY8, TGA_GREY_ALPHA8, TGA_RGB8, TGA_RGBA8, TGA_INDEX8}) {
            SCOPED_TRACE("format " + std::to_string(f));
            // Indices exist for 8-bit colour-mapped pixels only, packed or not. The other cases
            // skip this format.
            if (f == TGA_INDEX8 && ((c.type & ~kTgaRleBit) != kTgaColourMapped || c.depth != 8)) continue;
            // The reference: one row a call with the default budget.
            const Read byRow = ReadRows(file, f, nullptr, 1);
            ASSERT_EQ(byRow.status, expected) << byRow.message;
            // Full size even where the file was cut, because missing pixels are filled and not
            // left out.
            ASSERT_EQ(byRow.pixels.size(), size_t{29} * 23 * (byRow.format == TGA_INDEX8 ? 1 : byRow.format));
            EXPECT_EQ(ReadRows(file, f, &small, 1).pixels, byRow.pixels) << "in bands";
            for (const tga_options* options : {static_cast<const tga_options*>(nullptr), static_cast<const tga_options*>(&small)}) {
                // Exactly the height, then more than the picture has. The second also spaces the
                // rows 3 bytes apart, so that writing straight into the caller's memory has to
                // respect a stride.
                for (const uint32_t count : {23u, 30u}) {
                    const Read once = ReadRows(file, f, options, count, count == 30 ? 3 : 0);
                    EXPECT_EQ(once.status, byRow.status);
                    // The way the rows were fetched must not alter what is said about data that
                    // ended early.
                    EXPECT_EQ(once.message, byRow.message);
                    EXPECT_EQ(once.pixels, byRow.pixels) << count << " rows asked, budget " << (options ? "small" : "default");
                }
            }
        }
    }
}

// Whole pictures of 8 MiB and more are written past the caches, in 16-byte
// stores that want aligned addresses: wherever the caller's rows lie, the
// pixels are those of rows read one by one, and no byte beside them changes.
TEST(TgaRead, ALargePictureInOneCallIsRowsOneByOneWhereverItsRowsLie) {
    struct Case {
        const char* what;
        uint8_t type, depth;
        bool bottomUp, rightToLeft;
        size_t cut;
    };
    const std::vector<Case> cases = {
        {"direct 24, bottom-up", kTgaDirectColour, 24, true, false, 0},
        {"direct 24, top-down", kTgaDirectColour, 24, false, false, 0},
        {"direct 24, mirrored", kTgaDirectColour, 24, true, true, 0},
        {"direct 24 rle, cut", kTgaRleDirectColour, 24, true, false, 100000},
        {"direct 32, alpha through the grey view", kTgaDirectColour, 32, true, false, 0},
        {"direct 32 rle, top-down", kTgaRleDirectColour, 32, false, false, 0},
    };
    // 1501 * 1401 * 4 is 8,411,604 bytes, just over the 8,388,608 of 8 MiB. Smaller sides would
    // pass the test without touching the path it is for. The odd width gives rows of 6004 bytes, 4
    // more than a multiple of 16, so even packed rows begin at changing alignments.
    constexpr uint16_t kWidth = 1501, kHeight = 1401;  // 8.4 MB of RGBA
    constexpr size_t kRowBytes = size_t{kWidth} * 4;
    constexpr uint8_t kGuard = 0x5A;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TgaPicture picture = Varied(c.type, c.depth, kWidth, kHeight, c.bottomUp, c.type + c.depth);
        picture.rightToLeft = c.rightToLeft;
        std::vector<uint8_t> file = WriteTga(picture);
        file.resize(file.size() - c.cut);
        // One row a call stays far below the large size, so this reading serves as the reference.
        const Read byRow = ReadRows(file, TGA_RGBA8, nullptr, 1);
        ASSERT_EQ(byRow.status, c.cut != 0 ? TGA_INCOMPLETE : TGA_OK) << byRow.message;
        ASSERT_EQ(byRow.pixels.size(), kRowBytes * kHeight);
        // The rows at an offset from an aligned start (1: no pixel aligned),
        // and `pad` bytes apart beyond their length.
        for (const size_t offset : {0, 4, 1}) {
            // A pad of 13 makes the stride 6017, one more than a multiple of 16. Successive rows
            // then begin at all sixteen alignments in turn.
            for (const size_t pad : {0, 13}) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", pad " + std::to_string(pad));
                const size_t stride = kRowBytes + pad;
                // The 16 bytes behind the last row are guard bytes too: a store that runs over the
                // end by one full width is still seen.
                std::vector<uint8_t> memory(offset + stride * kHeight + 16, kGuard);
                tga_reader* reader = nullptr;
                tga_read_open_memory(file.data(), file.size(), nullptr, &reader);
                ASSERT_NE(reader, nullptr);
                uint32_t got = 0;
                EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, memory.data() + offset, stride, kHeight, &got),
                          byRow.status);
                // Closed ahead of the assertion, which would leave the test at once on failure.
                tga_read_close(reader);
                ASSERT_EQ(got, kHeight);
                // Two flags gather the outcome of more than eight million bytes, so that a mistake
                // is reported once and not for each byte.
                bool same = true, guarded = true;
                for (size_t at = 0; at < memory.size(); ++at) {
                    // The first condition has to come first: the differences after it are unsigned
                    // and would wrap for a byte ahead of the rows.
                    const bool inRow = at >= offset && at < offset + stride * kHeight && (at - offset) % stride < kRowBytes;
                    if (inRow) {
                        const size_t y = (at - offset) / stride, x = (at - offset) % stride;
                        same = same && memory[at] == byRow.pixels[y * kRowBytes + x];
                    } else {
                        guarded = guarded && memory[at] == kGuard;
                    }
                }
                EXPECT_TRUE(same) << "pixels unlike rows one by one";
                EXPECT_TRUE(guarded) << "bytes beside the rows written";
            }
        }
    }
}

// Reads one file twice, as indices and as RGB, and checks that looking each index up in the
// palette leads to the same colour.
TEST(TgaRead, ColourMappedRowsComeAsIndicesWithThePalette) {
    const TgaPicture picture = Varied(kTgaColourMapped, 8, 16, 9, true, 7);
    const std::vector<uint8_t> file = WriteTga(picture);
    tga_reader* reader = nullptr;
    ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), nullptr, &reader), TGA_OK);
    const tga_info* info = tga_read_info(reader);
    EXPECT_EQ(info->format, TGA_INDEX8);
    ASSERT_NE(info->present & TGA_HAS_PALETTE, 0u);
    std::vector<uint8_t> indices(16 * 9);
    uint32_t got = 0;
    EXPECT_EQ(tga_read_rows(reader, TGA_INDEX8, indices.data(), 16, 9, &got), TGA_OK);
    EXPECT_EQ(got, 9u);
    const Read rgb = ReadRows(file, TGA_RGB8, nullptr, 9);
    for (size_t i = 0; i < indices.size(); ++i) {
        // Palette entries are 4 bytes wide, red, green, blue, alpha, although the file's map has 3
        // bytes each. The fourth must be 255, as a 24-bit map has no alpha.
        const uint8_t* e = info->palette + size_t{indices[i]} * 4;
        ASSERT_EQ(0, memcmp(e, &rgb.pixels[i * 3], 3)) << "pixel " << i;
        EXPECT_EQ(e[3], 255);
    }
    // Nothing after this may use `info` or its palette; the variable `reader` is free for the next
    // file.
    tga_read_close(reader);
    // A direct-colour file has no indices to give.
    const std::vector<uint8_t> direct = WriteTga(Varied(kTgaDirectColour, 24, 4, 4, true, 8));
    ASSERT_EQ(tga_read_open_memory(direct.data(), direct.size(), nullptr, &reader), TGA_OK);
    // The buffer and the stride of 16 are ample for a picture 4 pixels wide, so it is the format
    // that is refused.
    EXPECT_EQ(tga_read_rows(reader, TGA_INDEX8, indices.data(), 16, 1, &got), TGA_BAD_ARGUMENT);
    // Refused arguments leave the reader as it was.
    std::vector<uint8_t> row(4 * 3);
    EXPECT_EQ(tga_read_rows(reader, TGA_RGB8, row.data(), row.size(), 1, &got), TGA_OK);
    EXPECT_EQ(got, 1u);
    tga_read_close(reader);
}

// A table of files and options, each with the status and a part of the message it must lead to.
// Shortened files still deliver their rows; the others are refused at the opening.
TEST(TgaRead, EveryFailureHasItsStatusAndMessage) {
    ScratchDir dir;
    const TgaPicture picture = Varied(kTgaDirectColour, 24, 10, 8, true, 3);
    std::vector<uint8_t> shortRaw = WriteTga(picture);
    // Takes away three rows of 30 bytes and 5 bytes more. Four rows are left whole and the fifth
    // has 25 bytes, which the message calls stored row 4, counting from 0.
    shortRaw.resize(shortRaw.size() - 10 * 3 * 3 - 5);
    TgaPicture rle = picture;
    rle.imageType = kTgaRleDirectColour;
    std::vector<uint8_t> shortRle = WriteTga(rle);
    shortRle.resize(shortRle.size() / 2);
    std::vector<uint8_t> huffman = WriteTga(Varied(kTgaColourMapped, 8, 4, 4, true, 4));
    // Only the type byte of an otherwise good file changes, so nothing but the type can cause the
    // refusal.
    huffman[2] = kTgaHuffmanMapped;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        tga_status status;
        const char* message;  // a part of the message
        // These last three default to the values of a zeroed options record, so a row of the table
        // names them only when it needs them.
        uint64_t maxPixels = 0;
        const char* filter = nullptr;
        uint32_t flags = 0;
    };
    // The picture has 10 x 8 = 80 pixels, so a limit of 79 is one too few. An empty message part
    // is found in any text: those cases check the status alone.
    const std::vector<Case> cases = {
        {"empty", {}, TGA_NOT_TGA, "empty file"},
        {"header cut", {0, 0, 2, 0, 0}, TGA_NOT_TGA, "header cut short: 5 of 18 bytes"},
        {"text", std::vector<uint8_t>(300, 'x'), TGA_NOT_TGA, ""},
        {"over max_pixels", WriteTga(picture), TGA_TOO_LARGE, "over the limit of 79", 79},
        {"no filter", WriteTga(picture), TGA_NO_FILTER, "cannot load the filter", 0, "/nonexistent/filter.so"},
        {"compressed type", huffman, TGA_UNSUPPORTED, ""},
        {"no postage stamp", WriteTga(picture), TGA_UNSUPPORTED, "no postage stamp", 0, nullptr, TGA_READ_POSTAGE_STAMP},
        {"raw data short", shortRaw, TGA_INCOMPLETE, "data ends early: stored row 4 of 8"},
        {"run-length data short", shortRle, TGA_INCOMPLETE, "data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "case.tga";
        WriteFile(path, c.file);
        tga_options options{};
        options.max_pixels = c.maxPixels;
        options.filter_path = c.filter;
        options.flags = c.flags;
        tga_reader* reader = nullptr;
        tga_status s = tga_read_open_file(path.c_str(), &options, &reader);
        ASSERT_NE(reader, nullptr);
        // Data that ends early may come to light only while rows are decoded, so the status judged
        // below is the one after the reading.
        if (s == TGA_INCOMPLETE || s == TGA_OK) {
            std::vector<uint8_t> rows(10 * 4 * 8);
            uint32_t got = 0;
            s = tga_read_rows(reader, TGA_RGBA8, rows.data(), 10 * 4, 8, &got);
            EXPECT_EQ(got, 8u) << "every row delivered";
        }
        EXPECT_EQ(s, c.status) << tga_read_message(reader);
        EXPECT_NE(std::string(tga_read_message(reader)).find(c.message), std::string::npos) << tga_read_message(reader);
        EXPECT_NE(std::string(tga_status_text(s)), "unknown status");
        tga_read_close(reader);
        // ReadWhole has no way to pass options, so the cases that depend on them are left out.
        if (c.maxPixels == 0 && c.filter == nullptr && c.flags == 0) {
            // The one call says the same, with pixels only for data ended early.
            const Read whole = ReadWhole(path, TGA_RGB8);
            EXPECT_EQ(whole.status, c.status);
            // No case of the table ends in TGA_OK, so pixels are due exactly where the data ended
            // early.
            EXPECT_EQ(whole.pixels.empty(), c.status != TGA_INCOMPLETE);
        }
    }
    tga_reader* reader = nullptr;
    // A file that cannot be opened also leaves a reader behind, for the system's message and for
    // the record naming the file.
    EXPECT_EQ(tga_read_open_file("/nonexistent/x.tga", nullptr, &reader), TGA_IO_ERROR);
    EXPECT_STREQ(tga_read_message(reader), "No such file or directory");
    EXPECT_STREQ(tga_read_info_json(reader), "{\"file\": \"/nonexistent/x.tga\", \"error\": \"No such file or directory\"}");
    tga_read_close(reader);
}

// Each call is wrong in one way and must say so without harm to the outputs. In the first half no
// reader may come into being; in the second an open reader has to survive the refusals.
TEST(TgaRead, BadArgumentsAreRefusedWithTheStatus) {
    const std::vector<uint8_t> file = WriteTga(Varied(kTgaDirectColour, 24, 5, 3, true, 5));
    tga_reader* reader = nullptr;
    uint32_t w = 0, h = 0;
    tga_format f;
    tga_status s = TGA_OK;
    EXPECT_EQ(tga_read_file(nullptr, TGA_RGBA8, &w, &h, &f, &s), nullptr);
    EXPECT_EQ(s, TGA_BAD_ARGUMENT);
    // The file need not exist: arguments are judged before it is opened, or the status would be
    // TGA_IO_ERROR.
    EXPECT_EQ(tga_read_file("x.tga", static_cast<tga_format>(9), &w, &h, &f, &s), nullptr);
    EXPECT_EQ(s, TGA_BAD_ARGUMENT);
    EXPECT_EQ(tga_read_file("x.tga", TGA_RGBA8, nullptr, &h, &f, &s), nullptr);
    EXPECT_EQ(s, TGA_BAD_ARGUMENT);
    EXPECT_EQ(tga_read_open_file(nullptr, nullptr, &reader), TGA_BAD_ARGUMENT);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(tga_read_open_file("x.tga", nullptr, nullptr), TGA_BAD_ARGUMENT);
    EXPECT_EQ(tga_read_open_memory(nullptr, 10, nullptr, &reader), TGA_BAD_ARGUMENT);
    EXPECT_EQ(tga_read_open_io(nullptr, nullptr, nullptr, &reader), TGA_BAD_ARGUMENT);
    // Zeroed, so none of its callbacks is set.
    tga_io noSeek{};
    EXPECT_EQ(tga_read_open_io(&noSeek, nullptr, nullptr, &reader), TGA_BAD_ARGUMENT);
    tga_options options{};
    // The reserved fields must be zero. The options are reset before each of the next trials, so
    // that one field at a time is wrong.
    options.reserved[3] = 1;
    EXPECT_EQ(tga_read_open_memory(file.data(), file.size(), &options, &reader), TGA_BAD_ARGUMENT);
    options = {};
    options.flags = 0x100;
    EXPECT_EQ(tga_read_open_memory(file.data(), file.size(), &options, &reader), TGA_BAD_ARGUMENT);
    options = {};
    options.alpha = static_cast<tga_alpha_mode>(7);
    EXPECT_EQ(tga_read_open_memory(file.data(), file.size(), &options, &reader), TGA_BAD_ARGUMENT);
    // Still null after all the refused calls, so there is nothing to close.
    EXPECT_EQ(reader, nullptr);

    // The buffer is a valid address, so the missing reader is the reason for the refusal.
    EXPECT_EQ(tga_read_rows(nullptr, TGA_RGB8, &w, 100, 1, nullptr), TGA_BAD_ARGUMENT);
    EXPECT_EQ(tga_read_info(nullptr), nullptr);
    EXPECT_EQ(tga_read_info_json(nullptr), nullptr);
    EXPECT_STREQ(tga_read_message(nullptr), "");
    // Closing and freeing nothing is allowed, which lets ReadWhole free its pointer without asking
    // whether the read succeeded.
    tga_read_close(nullptr);
    tga_read_free(nullptr);

    ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), nullptr, &reader), TGA_OK);
    std::vector<uint8_t> rows(5 * 4 * 3);
    // Starts at a value no call would give, to show that a refusal writes 0 here.
    uint32_t got = 7;
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, nullptr, 20, 1, &got), TGA_BAD_ARGUMENT);
    EXPECT_EQ(got, 0u);
    // Five pixels take 20 bytes as RGBA and 15 as RGB: the strides 19 and 14 are each one byte
    // short.
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, rows.data(), 19, 1, &got), TGA_BAD_ARGUMENT) << "stride too small";
    EXPECT_EQ(tga_read_rows(reader, TGA_RGB8, rows.data(), 14, 1, &got), TGA_BAD_ARGUMENT) << "stride too small";
    EXPECT_EQ(tga_read_rows(reader, static_cast<tga_format>(99), rows.data(), 20, 1, &got), TGA_BAD_ARGUMENT);
    // Half the range of size_t. The third row would start at twice that, which wraps to 0, so a
    // plain product of rows and stride would look harmless.
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, rows.data(), SIZE_MAX / 2 + 1, 3, &got), TGA_BAD_ARGUMENT) << "rows past the address space";
    // Asking for no rows is no mistake: the status is TGA_OK and nothing is delivered.
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, rows.data(), 20, 0, &got), TGA_OK);
    EXPECT_EQ(got, 0u);
    // The whole picture still comes, from its first row, so none of the refused calls moved the
    // reader on.
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, rows.data(), 20, 3, &got), TGA_OK);
    EXPECT_EQ(got, 3u);
    tga_read_close(reader);
}

// A stream of the caller's: reads in pieces of at most 5 bytes, and a read
// error in the middle of the pixels (the footer at the end still reads).
struct Chunked {
    // Borrowed, not owned: the vector has to outlive the reader that uses this stream.
    const std::vector<uint8_t>* bytes;
    uint64_t at = 0;
    // Reads that begin in [failFrom, failTo) fail. With both at the maximum no read does.
    uint64_t failFrom = UINT64_MAX;
    uint64_t failTo = UINT64_MAX;

    static int64_t Read(void* user, void* buffer, size_t size) {
        auto& c = *static_cast<Chunked*>(user);
        // Judged by where the read begins, so one that starts just before the range may still run
        // up to 4 bytes into it.
        if (c.at >= c.failFrom && c.at < c.failTo) return -1;
        // The inner minimum keeps the subtraction from wrapping after a seek past the end, where 0
        // bytes are left. With 12 bytes and the position at 10, a request for 100 gives 2.
        const size_t n = std::min<uint64_t>({size, 5, c.bytes->size() - std::min<uint64_t>(c.at, c.bytes->size())});
        memcpy(buffer, c.bytes->data() + c.at, n);
        c.at += n;
        return static_cast<int64_t>(n);
    }
    static int Seek(void* user, uint64_t offset) {
        // Takes any offset, past the end as well; it is Read that then finds nothing.
        static_cast<Chunked*>(user)->at = offset;
        return 0;
    }
    static int Size(void* user, uint64_t* size) {
        *size = static_cast<Chunked*>(user)->bytes->size();
        return 0;
    }
};

// The same file is read from memory and through callbacks, whose short reads the reader must join
// up by itself. A second stream then fails in the middle of the pixels.
TEST(TgaRead, TheCallersStreamReadsAsMemoryAndItsErrorsAreSaid) {
    const std::vector<uint8_t> file = WriteTga(Varied(kTgaRleDirectColour, 32, 33, 21, true, 11));
    const Read memory = ReadRows(file, TGA_RGBA8, nullptr, 21);
    ASSERT_EQ(memory.status, TGA_OK);
    const tga_io io{&Chunked::Read, &Chunked::Seek, &Chunked::Size};
    for (const bool sized : {true, false}) {
        tga_io given = io;
        // The size callback is optional. Without it the pixels are the same and only the file size
        // is missing from the information.
        if (!sized) given.size = nullptr;
        Chunked stream{&file};
        tga_reader* reader = nullptr;
        ASSERT_EQ(tga_read_open_io(&given, &stream, nullptr, &reader), TGA_OK);
        EXPECT_EQ(tga_read_info(reader)->present & TGA_HAS_FILE_SIZE, sized ? TGA_HAS_FILE_SIZE : 0u);
        std::vector<uint8_t> rows(33 * 4 * 21);
        uint32_t got = 0;
        EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, rows.data(), 33 * 4, 21, &got), TGA_OK);
        EXPECT_EQ(rows, memory.pixels);
        tga_read_close(reader);
    }
    // The first half of the file and its last 100 bytes stay readable, so the opening succeeds and
    // the error comes up while rows are decoded.
    Chunked failing{&file, 0, file.size() / 2, file.size() - 100};
    tga_reader* reader = nullptr;
    ASSERT_EQ(tga_read_open_io(&io, &failing, nullptr, &reader), TGA_OK);
    std::vector<uint8_t> rows(33 * 4 * 21);
    uint32_t got = 0;
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, rows.data(), 33 * 4, 21, &got), TGA_IO_ERROR);
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, rows.data(), 33 * 4, 21, &got), TGA_IO_ERROR) << "the error stays";
    tga_read_close(reader);
}

// Writes a file with known values in its extension area and expects them back, first field by
// field and then as the JSON and text that tgaconv prints for the same file.
TEST(TgaRead, InfoOfATga2FileHasEveryField) {
    TgaPicture picture = Varied(kTgaDirectColour, 24, 6, 4, true, 12);
    picture.id = {'p', 'i', 'c'};
    TgaExtensionArea area;
    area.author = "Zo\xe9";  // Latin-1
    area.comments = {"one", "", "three", ""};
    area.stamp = {12, 24, 2025, 23, 59, 58};
    area.jobName = "job";
    area.jobTime = {1, 2, 3};
    area.software = "soft";
    area.softwareVersion = 150;
    area.softwareLetter = 'b';
    area.keyColour = 0xFF102030;
    area.pixelAspect = {4, 3};
    area.gamma = {22, 10};
    area.developerFields = {{7, {1, 2, 3}}};
    const std::vector<uint8_t> file = WriteTga2(picture, area);
    tga_reader* reader = nullptr;
    ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), nullptr, &reader), TGA_OK);
    const tga_info& i = *tga_read_info(reader);
    EXPECT_EQ(i.width, 6u);
    EXPECT_EQ(i.height, 4u);
    EXPECT_EQ(i.format, TGA_RGB8);
    EXPECT_EQ(i.orientation, TGA_BOTTOM_LEFT);
    EXPECT_EQ(i.image_type, kTgaDirectColour);
    EXPECT_EQ(i.pixel_depth, 24);
    EXPECT_EQ(i.alpha_kept, 0);
    EXPECT_STREQ(i.alpha_reason, "none: 24-bit pixels carry no alpha");
    ASSERT_EQ(i.id_length, 3u);
    EXPECT_EQ(0, memcmp(i.id, "pic", 3));
    // Compared as a whole, so a bit set for something the file lacks, such as a palette or a
    // stamp, fails as well.
    const uint32_t all = TGA_HAS_ID | TGA_HAS_EXTENSION | TGA_HAS_AUTHOR | TGA_HAS_COMMENT | TGA_HAS_DATE |
                         TGA_HAS_JOB_NAME | TGA_HAS_JOB_TIME | TGA_HAS_SOFTWARE | TGA_HAS_SOFTWARE_VERSION |
                         TGA_HAS_KEY_COLOUR | TGA_HAS_ASPECT | TGA_HAS_GAMMA | TGA_HAS_ATTRIBUTES_TYPE |
                         TGA_HAS_FILE_SIZE | TGA_HAS_TGA2_FOOTER;
    EXPECT_EQ(i.present, all);
    EXPECT_STREQ(i.author, "Zo\xc3\xa9") << "Latin-1 as UTF-8";
    EXPECT_STREQ(i.comments[0], "one");
    EXPECT_STREQ(i.comments[1], "");
    EXPECT_STREQ(i.comments[2], "three");
    EXPECT_EQ(i.date.year, 2025);
    EXPECT_EQ(i.date.month, 12);
    EXPECT_EQ(i.date.second, 58);
    EXPECT_STREQ(i.job_name, "job");
    // Folds three fields into one comparison: 1 * 10000 + 2 * 100 + 3 = 10203. The aspect and
    // gamma below are checked likewise.
    EXPECT_EQ(i.job_hours * 10000 + i.job_minutes * 100 + i.job_seconds, 10203);
    EXPECT_STREQ(i.software, "soft");
    EXPECT_EQ(i.software_version, 150);
    EXPECT_EQ(i.software_letter, 'b');
    EXPECT_EQ(i.key_colour, 0xFF102030u);
    EXPECT_EQ(i.aspect_numerator * 100 + i.aspect_denominator, 403);
    EXPECT_EQ(i.gamma_numerator * 100 + i.gamma_denominator, 2210);
    ASSERT_EQ(i.developer_tag_count, 1u);
    EXPECT_EQ(i.developer_tags[0].tag, 7);
    EXPECT_EQ(i.developer_tags[0].size, 3u);
    EXPECT_EQ(i.damage_count, 0u);
    // The same record as tgaconv's, its name left out of a buffer's.
    ScratchDir dir;
    WriteFile(dir / "x.tga", file);
    const ProgramRun run = Tgaconv({"--info", "--json", dir / "x.tga"});
    // Drops the newline that ends the program's output.
    std::string record = run.out.substr(0, run.out.size() - 1);
    // Cuts out the first member, the file's name, up to and including the first comma and space.
    // The scratch path itself must therefore not contain that pair.
    record = "{" + record.substr(record.find(", ") + 2);
    EXPECT_EQ(tga_read_info_json(reader), record);
    tga_read_close(reader);
    // Opened by its path this time, so the record has the name in it and can be compared uncut.
    ASSERT_EQ(tga_read_open_file((dir / "x.tga").c_str(), nullptr, &reader), TGA_OK);
    EXPECT_EQ(tga_read_info_json(reader) + std::string("\n"), run.out);
    EXPECT_EQ(tga_read_info_text(reader), Tgaconv({"--info", dir / "x.tga"}).out);
    tga_read_close(reader);
    // For its information alone: the same record without the filter, and no rows.
    tga_options infoOnly{};
    infoOnly.flags = TGA_READ_INFO_ONLY;
    // A filter that cannot be loaded would end in TGA_NO_FILTER. The success of this open shows
    // that it was not needed.
    infoOnly.filter_path = "/nonexistent/filter.so";
    ASSERT_EQ(tga_read_open_file((dir / "x.tga").c_str(), &infoOnly, &reader), TGA_OK);
    EXPECT_EQ(tga_read_info_json(reader) + std::string("\n"), run.out);
    EXPECT_STREQ(tga_read_info(reader)->author, "Zo\xc3\xa9");
    std::vector<uint8_t> row(6 * 4);
    uint32_t got = 1;
    EXPECT_EQ(tga_read_rows(reader, TGA_RGBA8, row.data(), row.size(), 1, &got), TGA_BAD_ARGUMENT);
    EXPECT_EQ(got, 0u);
    tga_read_close(reader);
}

TEST(TgaRead, ThePostageStampComesInPlaceOfTheImage) {
    TgaPicture picture = Varied(kTgaRleDirectColour, 24, 8, 6, true, 13);
    TgaExtensionArea area;
    // 3 x 2, stored as the image is but uncompressed, bottom row first.
    area.postageStamp = {3, 2, 10, 20, 30, 11, 21, 31, 12, 22, 32, 40, 50, 60, 41, 51, 61, 42, 52, 62};
    // The image is run-length coded and the stamp is not, so a reader that took the image's type
    // for the stamp would go wrong here.
    const std::vector<uint8_t> file = WriteTga2(picture, area);
    tga_options options{};
    options.flags = TGA_READ_POSTAGE_STAMP;
    tga_reader* reader = nullptr;
    ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), &options, &reader), TGA_OK) << tga_read_message(reader);
    const tga_info* info = tga_read_info(reader);
    EXPECT_EQ(info->width, 3u);
    EXPECT_EQ(info->height, 2u);
    // The width of what is delivered and the width in the header are separate fields, and only the
    // first follows the flag.
    EXPECT_EQ(info->image_width, 8u) << "the header still the file's";
    EXPECT_EQ(info->stamp_width, 3u);
    std::vector<uint8_t> rows(3 * 3 * 2);
    uint32_t got = 0;
    EXPECT_EQ(tga_read_rows(reader, TGA_RGB8, rows.data(), 9, 2, &got), TGA_OK);
    EXPECT_EQ(got, 2u);
    // The top row is the stored second one; blue, green, red to red, green, blue.
    EXPECT_EQ(rows, (std::vector<uint8_t>{60, 50, 40, 61, 51, 41, 62, 52, 42, 30, 20, 10, 31, 21, 11, 32, 22, 12}));
    tga_read_close(reader);
}

// Two readers on two threads share nothing: each thread's pictures are
// those of one thread alone. The ThreadSanitizer stage runs this too.
TEST(TgaRead, ReadersOnThreadsAreIndependent) {
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t k = 0; k < 4; ++k) {
        // Gives packed and plain at 24 bits, then packed and plain at 32.
        files.push_back(WriteTga(Varied(k % 2 == 0 ? kTgaRleDirectColour : kTgaDirectColour, k < 2 ? 24 : 32, 40, 30,
                                        true, 20 + k)));
    }
    std::vector<std::vector<uint8_t>> expected;
    tga_options small{};
    // 960 bytes, room for six RGBA rows of the 30, so that the threads also run the reading under
    // a tight budget.
    small.memory_budget = 40 * 4 * 6;
    // Made before any thread starts, at 4 rows a call where the threads use 3; the number must not
    // matter to the pixels.
    for (const auto& f : files) expected.push_back(ReadRows(f, TGA_RGBA8, &small, 4).pixels);
    // One counter a thread, so no lock is needed: the elements are separate objects. A vector of
    // bool would not do, as its elements share storage.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        // `t` is captured by value, since the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round) {
                // In a given round the threads take different files, and over the eight rounds
                // each thread reads each of the four files twice.
                const uint32_t k = (t + round) % files.size();
                if (ReadRows(files[k], TGA_RGBA8, &small, 3).pixels != expected[k]) ++wrong[t];
            }
        });
    }
    // The counters may be read only once the threads are joined.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// 12000 x 12000 bottom-up, 24 bits, run-length: 432 MB of pixels in a
// file of 4.5 MB (runs of 128, a colour per row). Decoded row by row with
// the default options in a child process, whose peak resident size must
// stay under 64 MiB.
TEST(TgaRead, AHugeBottomUpFileDecodesInBoundedMemory) {
#if defined(TGA_SANITIZER_RUNTIMES)
    GTEST_SKIP() << "the sanitizers' shadow memory makes the resident size meaningless";
#else
    constexpr uint32_t kSide = 12000;
    constexpr uint64_t kLimit = uint64_t{64} << 20;
    // The 18 header bytes start at zero and only the fields that matter are set. The descriptor at
    // 17 stays 0, which places the first stored row at the bottom.
    std::vector<uint8_t> file(18);
    file[2] = kTgaRleDirectColour;
    // Little-endian: 12000 is 0x2EE0, so 0xE0 comes first and 0x2E second.
    file[12] = kSide & 0xFF;
    file[13] = kSide >> 8;
    file[14] = kSide & 0xFF;
    file[15] = kSide >> 8;
    file[16] = 24;
    // Each row takes 94 packets of 4 bytes, 93 of 128 pixels and one of 96, which makes 4,512,000
    // bytes in all.
    file.reserve(18 + kSide * (kSide / 128 + 1) * 4);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; x += 128) {
            const uint32_t n = std::min(128u, kSide - x);
            // The packet byte has the top bit set for a run and holds the count less one: 0xFF for
            // 128 pixels, 0xDF for the last 96. Blue and green carry the row number, red the
            // number of the packet, so a misplaced row or run shows in its colours.
            file.insert(file.end(), {static_cast<uint8_t>(0x80 | (n - 1)), static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8),
                                     static_cast<uint8_t>(x >> 7)});
        }
    }
    // The peak resident size of a process does not go down again, so the large pictures of earlier
    // tests would count if this ran in the test process itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tga_reader* reader = nullptr;
        // The child reports through its exit code. _exit skips the exit handlers and the buffered
        // output inherited from the test program, which the parent will deal with itself.
        if (tga_read_open_memory(file.data(), file.size(), nullptr, &reader) != TGA_OK) _exit(2);
        std::vector<uint8_t> row(kSide * 3);
        uint32_t got = 0;
        for (uint32_t y = 0; y < kSide; ++y) {
            if (tga_read_rows(reader, TGA_RGB8, row.data(), row.size(), 1, &got) != TGA_OK || got != 1) _exit(3);
            // Output row y is stored row kSide - 1 - y: its blue and green hold that number.
            const uint32_t stored = kSide - 1 - y;
            // For y = 0 the stored row is 11999, 0x2EDF: blue must be 0xDF and green 0x2E. The red
            // of the last pixel is the number of the last packet, 11999 >> 7 = 93.
            if (row[2] != (stored & 0xFF) || row[1] != ((stored >> 8) & 0xFF) || row[kSide * 3 - 3] != (kSide - 1) >> 7) _exit(4);
        }
        tga_read_close(reader);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in units of 1024 bytes.
        const uint64_t peak = uint64_t(usage.ru_maxrss) * 1024;
        fprintf(stderr, "peak resident size %.1f MiB\n", peak / 1048576.0);
        _exit(peak < kLimit ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this comes before the code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not opened, 3: a row not read, 4: a wrong row, 5: over 64 MiB";
#endif
}

}  // namespace

namespace {

// Collects the warnings in the order they were given and checks on the way that the index one past
// the last gives null.
std::vector<std::string> Warnings(const tga_reader* reader) {
    std::vector<std::string> out;
    for (uint32_t k = 0; k < tga_read_warning_count(reader); ++k) out.emplace_back(tga_read_warning(reader, k));
    EXPECT_EQ(tga_read_warning(reader, tga_read_warning_count(reader)), nullptr);
    return out;
}

// Every row, one a call, in the natural format; the last status.
tga_status ReadEveryRow(tga_reader* reader) {
    const tga_info& info = *tga_read_info(reader);
    // Four bytes a pixel hold the widest format, whatever the natural one turns out to be.
    std::vector<uint8_t> row(size_t{info.width} * 4);
    tga_status s = TGA_OK;
    // Begins at 1 so that the loop is entered. The loop goes on through TGA_INCOMPLETE, which
    // still delivers rows, and ends with the first call that brings none.
    uint32_t got = 1;
    while (got != 0 && (s == TGA_OK || s == TGA_INCOMPLETE)) s = tga_read_rows(reader, TGA_FORMAT_AUTO, row.data(), row.size(), 1, &got);
    return s;
}

}  // namespace

// What tgaconv prints of a file beyond its last message: every warning in
// order, whether it went in bands, whether alpha was there to judge, and
// which texts were Latin-1.
TEST(TgaRead, EveryWarningIsKeptBesideTheLastMessage) {
    // One file with two troubles, data that ends early and indices without an entry, so that a
    // later warning has an earlier one it could have displaced.
    TgaPicture picture = Varied(kTgaColourMapped, 8, 8, 4, true, 5);
    picture.map.resize(3 * 3);  // most indices lie beyond the map
    std::vector<uint8_t> file = WriteTga(picture);
    // The pixels are stored plain, one byte each, so the shortage can be told from the sizes and
    // the open already returns TGA_INCOMPLETE.
    file.resize(file.size() - 10);
    tga_reader* reader = nullptr;
    ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), nullptr, &reader), TGA_INCOMPLETE);
    EXPECT_EQ(ReadEveryRow(reader), TGA_INCOMPLETE);
    const std::vector<std::string> warnings = Warnings(reader);
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_NE(warnings.front().find("bytes shorter than"), std::string::npos) << warnings.front();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find("beyond the palette of 3 entries") != std::string::npos; }));
    // The message is the latest warning, while the list keeps those before it too.
    EXPECT_EQ(warnings.back(), tga_read_message(reader));
    EXPECT_EQ(tga_read_info(reader)->alpha_carried, 0);
    tga_read_close(reader);
    EXPECT_EQ(tga_read_warning_count(nullptr), 0u);
    EXPECT_EQ(tga_read_warning(nullptr, 0), nullptr);
    EXPECT_EQ(tga_read_banded(nullptr), 0);
}

TEST(TgaRead, BandsAlphaAndLatin1TextsAreSaid) {
    const TgaPicture picture = Varied(kTgaDirectColour, 32, 40, 30, true, 9);
    TgaExtensionArea area;
    area.author = "Zo\xe9";                          // Latin-1
    area.comments = {"caf\xc3\xa9", "", "plain", ""};  // UTF-8, ASCII
    area.jobName = "\xe9t\xe9";                       // Latin-1
    area.software = "soft";
    const std::vector<uint8_t> file = WriteTga2(picture, area);
    // 0 stands for the default budget, which holds this picture whole. One byte is less than a row
    // and forces bands.
    for (const uint64_t budget : {uint64_t{0}, uint64_t{1}}) {
        tga_options options{};
        options.memory_budget = budget;
        tga_reader* reader = nullptr;
        ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), &options, &reader), TGA_OK);
        const tga_info& i = *tga_read_info(reader);
        EXPECT_EQ(i.alpha_carried, 1);
        // The comment is already UTF-8 and the software plain ASCII, so their bits stay clear.
        EXPECT_EQ(i.latin1_texts, TGA_TEXT_AUTHOR | TGA_TEXT_JOB_NAME);
        EXPECT_STREQ(i.author, "Zo\xc3\xa9");
        // Unchanged: converting text that is already UTF-8 would encode its accented letter twice.
        EXPECT_STREQ(i.comments[0], "caf\xc3\xa9");
        EXPECT_EQ(ReadEveryRow(reader), TGA_OK);
        EXPECT_EQ(tga_read_banded(reader), budget == 1 ? 1 : 0) << budget;
        EXPECT_TRUE(Warnings(reader).empty());
        tga_read_close(reader);
    }
}

// The budget set once the picture is known, before the first rows, decides
// the bands as the one opened with would have, either way; the same pixels
// come out. Set after rows were read, or on a reader of no pixels, it is refused.
TEST(TgaRead, BudgetSetBeforeTheFirstRowsDecidesTheBands) {
    const TgaPicture picture = Varied(kTgaRleDirectColour, 24, 37, 41, true, 11);
    const std::vector<uint8_t> file = WriteTga(picture);
    struct Case {
        // The budget given at the opening, the one set afterwards, and whether the reading must go
        // in bands.
        uint64_t opened, set;
        int banded;
    };
    std::vector<uint8_t> reference;
    // The natural format is RGB: the picture takes 37 x 3 x 41 bytes whole.
    constexpr uint64_t kWhole = uint64_t{37} * 3 * 41;
    // The whole picture takes 4551 bytes. A budget of exactly that still avoids bands and 4550
    // does not. Setting 0 brings the default back, even after an opening with 1 byte.
    for (const Case c : {Case{0, 0, 0}, Case{0, 1, 1}, Case{1, 0, 0}, Case{1, kWhole, 0}, Case{0, kWhole - 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.opened) + " then " + std::to_string(c.set));
        tga_options options{};
        options.memory_budget = c.opened;
        tga_reader* reader = nullptr;
        ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), &options, &reader), TGA_OK);
        EXPECT_EQ(tga_read_set_memory_budget(reader, c.set), TGA_OK);
        // The rows are asked for as RGBA, 4 bytes a pixel, yet the limit tried above is that of
        // the natural format.
        std::vector<uint8_t> pixels(size_t{37} * 4 * 41);
        for (uint32_t y = 0, got = 0; y < 41; ++y) {
            ASSERT_EQ(tga_read_rows(reader, TGA_RGBA8, pixels.data() + size_t{y} * 37 * 4, 37 * 4, 1, &got), TGA_OK);
            ASSERT_EQ(got, 1u);
        }
        EXPECT_EQ(tga_read_banded(reader), c.banded);
        // The first case sets the reference, and the later ones, in bands or not, must equal it.
        if (reference.empty()) reference = pixels;
        EXPECT_EQ(pixels, reference);
        // Rows have been read by now, so the way the picture is held can no longer change.
        EXPECT_EQ(tga_read_set_memory_budget(reader, 1), TGA_BAD_ARGUMENT);
        tga_read_close(reader);
    }
    EXPECT_EQ(tga_read_set_memory_budget(nullptr, 1), TGA_BAD_ARGUMENT);
    tga_options infoOnly{};
    infoOnly.flags = TGA_READ_INFO_ONLY;
    tga_reader* reader = nullptr;
    ASSERT_EQ(tga_read_open_memory(file.data(), file.size(), &infoOnly, &reader), TGA_OK);
    EXPECT_EQ(tga_read_set_memory_budget(reader, 1), TGA_BAD_ARGUMENT);
    tga_read_close(reader);
}
