// What a file says of itself: the ID field, and a TGA 2.0 file's extension
// area, developer directory and postage stamp, read with every offset checked
// against the file. Damaged areas are reported and ignored; nothing is read
// outside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include <png.h>

#include "tests/tgaconv_support.h"
#include "format/little_endian.h"
#include "read/postage_stamp.h"
#include "read/tga_file_info.h"

namespace {

using namespace tga_ext;

// Stored without run lengths, 6 x 4 pixels of 3 bytes. The ID is six printable characters, so it
// is shown as text and not as hex.
TgaPicture Small() {
    TgaPicture p = Pattern24(6, 4, false);
    p.id = {'s', 'h', 'o', 't', ' ', '7'};
    return p;
}

// The values are chosen so that a mix-up shows: the stamp is month, day, year, hour, minute,
// second, and the tests expect 2026-12-24 10:11:12 from it. The empty third comment line checks
// that blank lines are left out of the listing yet keep their place in the PNG text. Several tests
// spell these values out again, so a change here must be carried to them.
TgaExtensionArea EveryField() {
    TgaExtensionArea a;
    a.author = "Ada Lovelace";
    a.comments = {"first line", "second line", "", "fourth \xe9t\xe9"};  // Latin-1
    a.stamp = {12, 24, 2026, 10, 11, 12};
    a.jobName = "Job \xc3\xa9t\xc3\xa9";  // UTF-8
    a.jobTime = {1, 2, 3};
    a.software = "Painter";
    a.softwareVersion = 150;
    a.softwareLetter = 'b';
    a.keyColour = 0xFF102030;
    a.pixelAspect = {4, 3};
    a.gamma = {22, 10};
    a.attributesType = 3;
    // Width 2 and height 1 in a byte each, then two pixels of 3 bytes, the depth of the picture
    // from Small().
    a.postageStamp = {2, 1, 1, 2, 3, 4, 5, 6};
    a.developerFields = {{7, {1, 2, 3}}, {65000, {9}}};
    return a;
}

// A stream that notes any read that asks for bytes past its end.
class WatchedStream final : public BufferStream {
public:
    using BufferStream::BufferStream;
    // Once set it stays set, so one stray read among many is enough to fail a test.
    bool readOutside = false;

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override {
        // Judged by what is asked for, before the base class answers. A read that ends exactly at
        // the last byte has position + wanted equal to the size and counts as inside.
        readOutside |= position + wanted > bytes().size();
        return BufferStream::readAt(position, dest, wanted);
    }
};

// The header is parsed without a check, so the file must begin with a valid one; the damage done
// in the table below leaves it parsable. The flag is copied out after reading has finished, and
// callers that pass one start it as true, so that a false can only come from here.
TgaFileInfo Read(const std::vector<uint8_t>& file, bool* outside = nullptr) {
    WatchedStream stream(file);
    const TgaFileInfo info = ReadTgaFileInfo(stream, *ParseTgaHeader(file), file.size());
    if (outside != nullptr) *outside = stream.readOutside;
    return info;
}

// Offsets in the file are 32-bit and little-endian. These helpers check no bounds: the place given
// must have four bytes after it.
void PutLong(std::vector<uint8_t>& file, size_t at, uint32_t v) { StoreLe32(file.data() + at, v); }
uint32_t GetLong(const std::vector<uint8_t>& file, size_t at) { return LoadLe32(file.data() + at); }
// The footer is the last block of a TGA 2.0 file, so its place follows from the size alone. The
// two helpers below follow the offsets it stores, and give a useful answer only while those
// offsets are undamaged.
size_t FooterAt(const std::vector<uint8_t>& file) { return file.size() - kTgaFooterBytes; }
size_t ExtensionAt(const std::vector<uint8_t>& file) { return GetLong(file, FooterAt(file) + kTgaFooterExtensionAt); }
size_t DirectoryAt(const std::vector<uint8_t>& file) { return GetLong(file, FooterAt(file) + kTgaFooterDirectoryAt); }

TEST(Extension, EveryFieldIsReadAsWritten) {
    const TgaFileInfo info = Read(WriteTga2(Small(), EveryField()));
    EXPECT_TRUE(info.tga2);
    EXPECT_EQ(info.damage, std::vector<std::string>{});
    ASSERT_TRUE(info.extension.has_value());
    const TgaExtension& x = *info.extension;
    EXPECT_EQ(x.author, "Ada Lovelace");
    // The reader hands the bytes on as stored, in Latin-1. The change to UTF-8 shows up later, in
    // the JSON.
    EXPECT_EQ(x.comments[3], "fourth \xe9t\xe9");
    ASSERT_TRUE(x.stamp.has_value());
    EXPECT_EQ(x.stamp->year, 2026);
    EXPECT_EQ(x.stamp->second, 12);
    // The version is stored as a hundredfold number, so 150 and the letter b give 1.50b.
    EXPECT_EQ(x.softwareVersionText(), "1.50b");
    EXPECT_EQ(x.keyColour, 0xFF102030u);
    EXPECT_EQ(x.gamma.numerator, 22);
    EXPECT_EQ(info.attributes(), TgaAttributes::Alpha);
    ASSERT_TRUE(x.postageStampSize.has_value());
    EXPECT_EQ((*x.postageStampSize)[0], 2);
    // The count is asserted first because the lines below index into the tags.
    ASSERT_EQ(info.developerTags.size(), 2u);
    EXPECT_EQ(info.developerTags[1].tag, 65000);
    EXPECT_EQ(info.developerTags[0].size, 3u);
}

TEST(Extension, IdFieldIsTextWherePrintableElseHex) {
    bool text = false;
    // The two NULs at the end are padding and are dropped before the bytes are judged printable.
    EXPECT_EQ(IdFieldText({'a', 'b', ' ', 'c', 0, 0}, &text), "ab c");
    EXPECT_TRUE(text);
    // One unprintable byte turns the whole field to hex, two lower-case digits for each byte: 61,
    // 01, ff. The readable first letter is not kept as a letter.
    EXPECT_EQ(IdFieldText({'a', 1, 0xFF}, &text), "6101ff");
    EXPECT_FALSE(text);
}

struct Damage {
    const char* name;
    // Changes the bytes in place, and must leave a header that still parses and a picture that
    // still converts.
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reported;  // a word of the line that reports it; "" for none
    // Damage to something the area merely points at leaves the area itself usable. A bad offset,
    // size word or signature loses it.
    bool extensionKept;
};

class Damaged : public testing::TestWithParam<Damage> {};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

TEST_P(Damaged, IsReportedAndIgnoredAndNothingIsReadOutsideTheFile) {
    std::vector<uint8_t> file = WriteTga2(Small(), EveryField());
    GetParam().damage(file);
    // Starts as true so that the check below passes only if Read has set it.
    bool outside = true;
    const TgaFileInfo info = Read(file, &outside);
    EXPECT_FALSE(outside);
    EXPECT_EQ(info.extension.has_value(), GetParam().extensionKept);
    const std::string reported = GetParam().reported;
    if (reported.empty()) {
        EXPECT_EQ(info.damage, std::vector<std::string>{});
    } else {
        // One damaged place must give one line, not a trail of reports that follow from it.
        ASSERT_EQ(info.damage.size(), 1u) << testing::PrintToString(info.damage);
        EXPECT_NE(info.damage[0].find(reported), std::string::npos) << info.damage[0];
    }
    ScratchDir dir;
    WriteFile(dir / "in.tga", file);
    const ProgramRun json = Tgaconv({"--info", "--json", dir / "in.tga"});
    EXPECT_EQ(json.status, 0) << json.err;
    // Converting must end in 0, not in the status 1 of pixel data that ends early: damage outside
    // the picture does not count against the picture.
    const ProgramRun run = Tgaconv({dir / "in.tga", dir / "out.png"});
    EXPECT_EQ(run.status, 0) << run.err;
}

// The bounds are tried closely. An area that starts 494 bytes before the footer runs one byte into
// it. A scan-line table has 4 bytes for each of the 4 rows, 16 in all, and does not fit in the
// last 10. A stamp of 200 x 200 would need 120000 bytes. The developer tag row overwrites the size
// in the first directory entry, after its 2-byte tag and 4-byte offset. With a spoilt signature
// there is no footer to speak of, so nothing is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, Damaged,
    testing::Values(
        Damage{"ExtensionPastTheEnd", [](auto& f) { PutLong(f, FooterAt(f) + kTgaFooterExtensionAt, 0x7FFFFFF0); }, "extension area", false},
        Damage{"ExtensionOverlapsTheFooter", [](auto& f) { PutLong(f, FooterAt(f) + kTgaFooterExtensionAt, static_cast<uint32_t>(FooterAt(f) - kTgaExtensionBytes + 1)); }, "extension area", false},
        Damage{"ExtensionInsideTheHeader", [](auto& f) { PutLong(f, FooterAt(f) + kTgaFooterExtensionAt, 3); }, "extension area", false},
        // The x origin 495 makes a size word there: only the offset tells it apart.
        Damage{"ExtensionInsideTheHeaderWithASizeWordOf495",
               [](auto& f) {
                   // Low byte first, EF 01 is 0x01EF, which is 495, the size the area must state
                   // in its first word.
                   f[8] = 0xEF;
                   f[9] = 0x01;
                   PutLong(f, FooterAt(f) + kTgaFooterExtensionAt, 8);
               },
               "extension area", false},
        Damage{"SizeWordNot495", [](auto& f) { f[ExtensionAt(f)] = 0xEE; }, "size word", false},
        Damage{"SizeWordZero", [](auto& f) { f[ExtensionAt(f)] = 0; f[ExtensionAt(f) + 1] = 0; }, "size word", false},
        Damage{"StampOutsideTheFile", [](auto& f) { PutLong(f, ExtensionAt(f) + kPostageStampAt, 0xFFFFFFFF); }, "postage stamp", true},
        Damage{"StampTooLargeForTheFile", [](auto& f) { const size_t at = GetLong(f, ExtensionAt(f) + kPostageStampAt); f[at] = 200; f[at + 1] = 200; }, "postage stamp", true},
        Damage{"ColourTableOutsideTheFile", [](auto& f) { PutLong(f, ExtensionAt(f) + kColourCorrectionAt, static_cast<uint32_t>(f.size() - 100)); }, "colour-correction", true},
        Damage{"ScanLinesOutsideTheFile", [](auto& f) { PutLong(f, ExtensionAt(f) + kScanLineAt, static_cast<uint32_t>(f.size() - 10)); }, "scan-line", true},
        Damage{"UnknownAttributesType", [](auto& f) { f[ExtensionAt(f) + kAttributesAt] = 9; }, "attributes", true},
        Damage{"DirectoryPastTheEnd", [](auto& f) { PutLong(f, FooterAt(f) + kTgaFooterDirectoryAt, static_cast<uint32_t>(f.size())); }, "developer directory", true},
        Damage{"DirectoryCountTooLarge", [](auto& f) { f[DirectoryAt(f)] = 0xFF; f[DirectoryAt(f) + 1] = 0xFF; }, "entries", true},
        Damage{"DeveloperTagOutsideTheFile", [](auto& f) { PutLong(f, DirectoryAt(f) + kTgaDeveloperCountBytes + 2 + 4, 0x10000); }, "developer tag 7", true},
        Damage{"SignatureMisspelt", [](auto& f) { f[f.size() - 3] = 'Y'; }, "", false},
        Damage{"NoNulAfterTheSignature", [](auto& f) { f[f.size() - 1] = '.'; }, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Extension, FilesTooShortForAFooterOrWithoutOneHaveNoExtension) {
    // The first file has no footer at all. The second has one whose offsets point to nothing,
    // which is a sound file and no damage.
    for (const std::vector<uint8_t>& file : {WriteTga(Small()), WriteTga2(Small())}) {
        bool outside = true;
        const TgaFileInfo info = Read(file, &outside);
        EXPECT_FALSE(outside);
        EXPECT_FALSE(info.extension.has_value());
        EXPECT_EQ(info.damage, std::vector<std::string>{});
    }
    // A footer alone makes the file TGA 2.0, with or without an extension area.
    EXPECT_TRUE(Read(WriteTga2(Small())).tga2);
}

// The bytes of a file, its length told as 4 GiB more: every read the
// stream's 32-bit positions can reach lands in the file's first 4 GiB.
class PastFourGibibytes final : public BufferStream {
public:
    using BufferStream::BufferStream;
    // Only the stated size differs; the bytes that can be read stay those of the real file.
    std::optional<uint64_t> size() const override { return (uint64_t{1} << 32) + bytes().size(); }
};

// The footer should lie at 4 GiB + size - 26. Cut to 32 bits that is size - 26, where this stream
// does hold a genuine footer, so a reader that let the position wrap would find it and report TGA
// 2.0. The expected result is one line of damage and no extension.
TEST(Extension, AFooterPastFourGibibytesIsNotReadFromTheFilesStart) {
    const std::vector<uint8_t> file = WriteTga2(Small(), EveryField());
    PastFourGibibytes stream(file);
    const TgaFileInfo info = ReadTgaFileInfo(stream, *ParseTgaHeader(file), stream.size());
    EXPECT_FALSE(info.tga2);
    EXPECT_FALSE(info.extension.has_value());
    ASSERT_EQ(info.damage.size(), 1u) << testing::PrintToString(info.damage);
    EXPECT_NE(info.damage[0].find("past 4 GiB"), std::string::npos) << info.damage[0];
    // The ID follows the header at the start of the file, well within reach, so it is still read.
    EXPECT_EQ(info.id, Small().id);
}

TEST(Extension, InfoAndJsonShowEveryFieldSet) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga2(Small(), EveryField()));
    const ProgramRun json = Tgaconv({"--info", "--json", dir / "in.tga"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Fragments are looked for and not the whole text, so other fields may be added. The Latin-1
    // byte e9 of the fourth comment must come out as the UTF-8 pair c3 a9, while the job name,
    // already UTF-8, must not be encoded a second time.
    for (const char* expected :
         {"\"tga2\": true", "\"id\": \"shot 7\"", "\"author\": \"Ada Lovelace\"", "\"comment1\": \"first line\"",
          "\"comment2\": \"second line\"", "\"comment4\": \"fourth \xc3\xa9t\xc3\xa9\"", "\"date\": \"2026-12-24 10:11:12\"",
          "\"jobName\": \"Job \xc3\xa9t\xc3\xa9\"", "\"jobTime\": \"1:02:03\"", "\"software\": \"Painter\"",
          "\"softwareVersion\": \"1.50b\"", "\"keyColour\": \"0xff102030\"", "\"pixelAspect\": \"4/3\"",
          "\"gamma\": \"22/10\"", "\"postageStampSize\": \"2 x 1\"", "\"attributesType\": 3",
          "\"developerTags\": [{\"tag\": 7, ", "{\"tag\": 65000, "}) {
        EXPECT_NE(json.out.find(expected), std::string::npos) << expected << " in " << json.out;
    }
    // The blank line is skipped but still counted: the line after it is comment4.
    EXPECT_EQ(json.out.find("comment3"), std::string::npos) << "an empty field is shown";
    const ProgramRun text = Tgaconv({"--info", dir / "in.tga"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Ada Lovelace"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("developer tag"), std::string::npos) << text.out;
}

}  // namespace

namespace {

// The ancillary chunks of a PNG, read back with libpng.
struct PngChunks {
    std::vector<std::tuple<std::string, std::string, bool>> texts;  // key, text, iTXt
    std::optional<png_time> modified;
    std::optional<double> gamma;
    std::optional<std::array<uint32_t, 3>> phys;  // x, y, unit
};

// A file that cannot be opened gives the same empty result as a PNG without these chunks, so
// callers assert the status of the run first.
PngChunks ReadChunks(const std::string& path) {
    PngChunks chunks;
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return chunks;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // On an error libpng jumps back to this line with a value other than zero. The block is then
    // left, and the clean-up below runs in either case.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, in);
        // Reads up to the first image data and no further, so a chunk is found only if it was
        // written ahead of the pixels.
        png_read_info(png, info);
        png_textp texts = nullptr;
        const int count = png_get_text(png, info, &texts, nullptr);
        for (int i = 0; i < count; ++i) {
            // The texts belong to libpng and go when the structs are destroyed, so they are copied
            // here. The compression value tells the uncompressed iTXt kind from tEXt, which has
            // another value.
            chunks.texts.emplace_back(texts[i].key, texts[i].text, texts[i].compression == PNG_ITXT_COMPRESSION_NONE);
        }
        png_timep t = nullptr;
        if (png_get_tIME(png, info, &t) != 0) chunks.modified = *t;
        double gamma = 0;
        if (png_get_gAMA(png, info, &gamma) != 0) chunks.gamma = gamma;
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0) chunks.phys = std::array<uint32_t, 3>{x, y, static_cast<uint32_t>(unit)};
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(in);
    return chunks;
}

TEST(Extension, ThePngKeepsWhatTheFileSaysOfItselfUnlessStripped) {
    ScratchDir dir;
    WriteFile(dir / "in.tga", WriteTga2(Small(), EveryField()));
    ASSERT_EQ(Tgaconv({dir / "in.tga", dir / "kept.png"}).status, 0);
    const PngChunks kept = ReadChunks(dir / "kept.png");
    using Text = std::tuple<std::string, std::string, bool>;
    // A tEXt chunk holds Latin-1, so the comment keeps its e9 bytes there; the UTF-8 job name goes
    // into iTXt. The comment lines are joined by line feeds with the blank third one kept, and
    // name and version share one Software text.
    EXPECT_EQ(kept.texts, (std::vector<Text>{{"Author", "Ada Lovelace", false},
                                             {"Comment", "first line\nsecond line\n\nfourth \xe9t\xe9", false},
                                             {"Software", "Painter 1.50b", false},
                                             {"Job Name", "Job \xc3\xa9t\xc3\xa9", true}}));
    ASSERT_TRUE(kept.modified.has_value());
    EXPECT_EQ(kept.modified->year, 2026);
    EXPECT_EQ(kept.modified->month, 12);
    EXPECT_EQ(kept.modified->day, 24);
    EXPECT_EQ(kept.modified->hour, 10);
    EXPECT_EQ(kept.modified->minute, 11);
    EXPECT_EQ(kept.modified->second, 12);
    ASSERT_TRUE(kept.gamma.has_value());
    // The file's gamma is 22/10 = 2.2, and the PNG stores the inverse, about 0.45455, in steps of
    // 1/100000. The tolerance is one such step.
    EXPECT_NEAR(*kept.gamma, 1 / 2.2, 1e-5);
    // Pixels 4/3 as wide as high: 3 across and 4 down per unit, unit 0.
    EXPECT_EQ(kept.phys, (std::array<uint32_t, 3>{3, 4, PNG_RESOLUTION_UNKNOWN}));

    ASSERT_EQ(Tgaconv({"--strip", dir / "in.tga", dir / "stripped.png"}).status, 0);
    const PngChunks stripped = ReadChunks(dir / "stripped.png");
    EXPECT_TRUE(stripped.texts.empty());
    EXPECT_FALSE(stripped.modified || stripped.gamma || stripped.phys);
    // Stripping may change what is said about the picture but not one of its pixels.
    EXPECT_EQ(ReadPng(dir / "stripped.png").pixels, ReadPng(dir / "kept.png").pixels);
}

TEST(Extension, AGammaBeyondWhatAPngHoldsIsLeftOutAndThePictureWritten) {
    // gAMA holds 1 / gamma times 100000, and libpng writes no more than 625000000.
    struct Case {
        uint16_t numerator, denominator;
        std::optional<double> written;
    };
    // 1/6250 inverts to 6250, which times 100000 is exactly 625000000 and is still written. 1/6251
    // gives 625100000 and is left out. 1/65535 gives 6553500000, which would not even fit 32 bits.
    for (const Case& c : {Case{1, 6250, 6250.0}, Case{1, 6251, std::nullopt}, Case{1, 65535, std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        TgaExtensionArea area;
        area.gamma = {c.numerator, c.denominator};
        ScratchDir dir;
        WriteFile(dir / "in.tga", WriteTga2(Small(), area));
        const ProgramRun run = Tgaconv({dir / "in.tga", dir / "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::optional<double> gamma = ReadChunks(dir / "out.png").gamma;
        // Both must be present or both absent; after this the branch below may read the two
        // values.
        ASSERT_EQ(gamma.has_value(), c.written.has_value());
        if (gamma) {
            EXPECT_NEAR(*gamma, *c.written, 1e-3);
        }
    }
}

}  // namespace

namespace {

// The stamp of `stamp`'s size and pixels, stored as WriteTga stores them.
std::vector<uint8_t> StampOf(const TgaPicture& stamp) {
    // Everything after the header is taken as pixels, so the stamp must have no ID and no colour
    // map and must not be run-length coded. Width and height must fit in a byte each.
    const std::vector<uint8_t> file = WriteTga(stamp);
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(stamp.width), static_cast<uint8_t>(stamp.height)};
    bytes.insert(bytes.end(), file.begin() + kTgaHeaderBytes, file.end());
    return bytes;
}

TEST(Thumbnail, IsThePostageStampDecodedAsASmallImageOfTheSameType) {
    struct Case {
        const char* name;
        TgaPicture image, stamp;
        uint8_t attributes;
        uint32_t channels;
    };
    // Borrows the run-length type from Pattern24 and replaces its pixels by 20 x 10 = 200 of four
    // bytes, each with its own alpha from 0 to 199.
    TgaPicture image32 = Pattern24(20, 10, true);
    image32.pixelDepth = 32;
    image32.pixels.clear();
    for (uint32_t i = 0; i < 200; ++i) image32.pixels.insert(image32.pixels.end(), {1, 2, 3, static_cast<uint8_t>(i)});
    TgaPicture stamp32 = image32;
    // The copy would otherwise keep the run-length type, and a stamp is stored uncompressed even
    // when its image is not.
    stamp32.imageType = kTgaDirectColour;
    stamp32.width = 3;
    stamp32.height = 2;
    stamp32.pixels = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The attributes type decides whether the fourth byte counts as alpha: 3 gives a PNG of four
    // channels. Image and stamp differ in size and content, so a thumbnail made from the image
    // would not pass.
    const Case cases[] = {{"24-bit, run-length image", Pattern24(40, 30, true), Pattern24(5, 3, false), 0, 3},
                          {"32-bit with alpha", image32, stamp32, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaExtensionArea area;
        area.attributesType = c.attributes;
        area.postageStamp = StampOf(c.stamp);
        ScratchDir dir;
        WriteFile(dir / "in.tga", WriteTga2(c.image, area));
        const ProgramRun run = Tgaconv({"--thumbnail", dir / "in.tga", dir / "stamp.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const PngImage png = ReadPng(dir / "stamp.png");
        EXPECT_EQ(png.width, c.stamp.width);
        EXPECT_EQ(png.height, c.stamp.height);
        EXPECT_EQ(png.channels, c.channels);
        EXPECT_EQ(png.pixels, ExpectedImage(c.stamp).pixels);
    }
}

// A stream that keeps the place and length of every read.
class LoggedStream final : public BufferStream {
public:
    using BufferStream::BufferStream;
    // The entries hold the length asked for, which need not be the length received.
    std::vector<std::pair<uint64_t, size_t>> reads;

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override {
        reads.emplace_back(position, wanted);
        return BufferStream::readAt(position, dest, wanted);
    }
};

// What the file says of itself is read once: the stamp's file takes its
// header, map and extension area from that, and only its pixels from the
// stream. The copied area keeps the file's fields, its offsets cleared.
TEST(Thumbnail, TheStampsFileTakesOnlyItsPixelsFromTheStream) {
    const std::vector<uint8_t> file = WriteTga2(Small(), EveryField());  // a stamp of 2 x 1 pixels
    const TgaHeader h = *ParseTgaHeader(file);
    // Read works on a stream of its own, so the log below starts empty and holds only what
    // PostageStampFile reads.
    const TgaFileInfo info = Read(file);
    LoggedStream stream(file);
    std::string why;
    const std::optional<std::vector<uint8_t>> stamp = PostageStampFile(stream, h, info, {}, &why);
    ASSERT_TRUE(stamp) << why;
    const size_t pixelsAt = GetLong(file, ExtensionAt(file) + kPostageStampAt) + kTgaStampSizeBytes;
    // Exactly one read is allowed: 2 pixels of 3 bytes, 6 in all, starting after the two size
    // bytes of the stamp.
    EXPECT_EQ(stream.reads, (std::vector<std::pair<uint64_t, size_t>>{{pixelsAt, 2 * h.pixelBytes()}}));

    std::vector<uint8_t> area(file.begin() + static_cast<std::ptrdiff_t>(ExtensionAt(file)),
                              file.begin() + static_cast<std::ptrdiff_t>(ExtensionAt(file) + kTgaExtensionBytes));
    // Clears the offsets of the colour-correction table, the stamp and the scan-line table, which
    // would point to places in the old file. The attributes byte comes right after them and is
    // kept, so the thumbnail treats alpha as the image does.
    std::fill(area.begin() + kColourCorrectionAt, area.begin() + kAttributesAt, 0);
    const size_t copyAt = ExtensionAt(*stamp);
    // The copied area must end where the footer begins, so the comparison below covers all of it.
    ASSERT_EQ(copyAt + kTgaExtensionBytes, FooterAt(*stamp));
    EXPECT_EQ(std::vector<uint8_t>(stamp->begin() + static_cast<std::ptrdiff_t>(copyAt),
                                   stamp->begin() + static_cast<std::ptrdiff_t>(FooterAt(*stamp))),
              area);
    EXPECT_EQ(DirectoryAt(*stamp), 0u);
}

TEST(Thumbnail, AFileWithoutASoundStampIsRefused) {
    ScratchDir dir;
    WriteFile(dir / "plain.tga", WriteTga(Small()));
    const ProgramRun none = Tgaconv({"--thumbnail", dir / "plain.tga", dir / "out.png"});
    EXPECT_EQ(none.status, static_cast<int>(ExitStatus::Refused));
    EXPECT_NE(none.err.find("no postage stamp"), std::string::npos) << none.err;
    std::vector<uint8_t> damaged = WriteTga2(Small(), EveryField());
    const size_t stampAt = GetLong(damaged, ExtensionAt(damaged) + kPostageStampAt);
    // Only the width byte changes, so the stamp now claims 750 bytes of pixels. An ordinary
    // conversion just reports such a stamp, but here it is the picture asked for, and the run is
    // refused.
    damaged[stampAt] = 250;  // 250 x 1 pixels do not fit
    WriteFile(dir / "damaged.tga", damaged);
    EXPECT_EQ(Tgaconv({"--thumbnail", dir / "damaged.tga", dir / "out.png"}).status, static_cast<int>(ExitStatus::Refused));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"damaged.tga", "plain.tga"}));
}

}  // namespace
