/*
 * Runs shell commands, moves files in and out, and works out what a converted picture must hold.
 * Tgaconv goes through Shell, which turns a command into an exit status and two captured texts.
 * ReadPng and ExpectedImage both end in a PngImage of 8-bit samples, so a test can set the decoded
 * output beside the expected one field by field. ConvertInMemory takes another path: it starts no
 * program and hands the file's bytes to ReadPicture, with KeptPicture collecting the rows. Trouble
 * with a run, a PNG or the row order is left in fields of the result for the test to assert on.
 */
#include "tests/tgaconv_support.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "format/little_endian.h"
#include "tests/support/harness.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file; ReadFile inherits
// this.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rounds down: 31 gives 255 and 16 gives 4080 / 31 = 131, where repeating the top bits would give
// 132. Exact comparisons depend on this rounding.
uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>(v * 255 / 31); }

// A stored pixel or map entry of `bits` as red, green, blue.
void StoredColour(const uint8_t* p, uint32_t bits, uint8_t out[3]) {
    // Both depths take two bytes, low byte first, with red in bits 10 to 14. Bytes 00 7C load as
    // 0x7C00, so red is 31 and widens to 255. Bit 15 is no colour and is left to alphaOf in
    // ExpectedImage.
    if (bits == 15 || bits == 16) {
        const uint32_t v = LoadLe16(p);
        out[0] = Widen5((v >> 10) & 31);
        out[1] = Widen5((v >> 5) & 31);
        out[2] = Widen5(v & 31);
        return;
    }
    // Stored order is blue, green, red. A fourth byte, if there is one, is not read here.
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
}

}  // namespace

ProgramRun Shell(const std::string& command) {
    static int counter = 0;
    // The process id keeps test programs running side by side apart, the counter the calls within
    // one of them.
    const std::string base = "/tmp/tgaconv-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // The parentheses make both redirections cover the whole command line, even one made of
    // several commands.
    const std::string full = "( " + command + " ) >" + base + ".out 2>" + base + ".err";
    ProgramRun run;
    const int raw = std::system(full.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(base + ".out");
    run.err = Slurp(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

// A single quote inside an argument is not escaped, so arguments must not hold one. Anything else,
// such as newlines, double quotes or control bytes, reaches the program unchanged.
std::string Quoted(std::initializer_list<std::string> arguments) {
    std::string line;
    for (const std::string& a : arguments) {
        if (!line.empty()) line += ' ';
        line += '\'';
        line += a;
        line += '\'';
    }
    return line;
}

ProgramRun Tgaconv(const std::string& arguments) { return Shell(Quoted({TGACONV_PATH}) + " " + arguments); }
ProgramRun Tgaconv(std::initializer_list<std::string> arguments) { return Tgaconv(Quoted(arguments)); }

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tgaconv-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer that ends in
    // them.
    path_ = mkdtemp(pattern.data());
}

ScratchDir::~ScratchDir() {
    // The overload taking an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so sorting is what lets a test compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    const std::string s = Slurp(path);
    return {s.begin(), s.end()};
}

PngImage ReadPng(const std::string& path) {
    PngImage image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        image.error = png.message;
        return image;
    }
    // Has to be read before png.format is overwritten below, which clears the colour map flag.
    image.palette = (png.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Asking for a plain 8-bit format makes libpng expand palettes; one with transparency comes
    // out as RGBA.
    png.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    image.width = png.width;
    image.height = png.height;
    image.channels = PNG_IMAGE_SAMPLE_CHANNELS(png.format);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) image.error = png.message;
    png_image_free(&png);
    return image;
}

PngImage ExpectedImage(const TgaPicture& p) {
    const TgaHeader h = p.header();
    PngImage image;
    image.width = p.width;
    image.height = p.height;
    // Clearing the run-length bit lets packed and unpacked types share one path; p.pixels is
    // indexed as unpacked pixels either way.
    const uint8_t kind = p.imageType & ~kTgaRleBit;
    const uint32_t pixelBytes = h.pixelBytes();
    // The alpha of a stored pixel or map entry, as the rules of --alpha auto
    // read it for a file without an extension area.
    const uint32_t alphaDepth = kind == kTgaColourMapped ? p.mapEntryBits : kind == kTgaDirectColour ? p.pixelDepth : 0;
    // The top bit of a 16-bit value counts as alpha only when the picture declares exactly one
    // alpha bit; a 15-bit value has none.
    const bool topBit = alphaDepth == 16 && p.alphaBits == 1;
    auto alphaOf = [&](const uint8_t* stored) -> uint8_t {
        return alphaDepth == 32 ? stored[3] : (stored[1] & 0x80) != 0 ? 255 : 0;
    };
    bool withAlpha = alphaDepth == 32 || topBit;
    if (withAlpha) {
        // Every alpha alike (0 for a fourth byte) is opaque.
        std::vector<uint8_t> all;
        if (kind == kTgaColourMapped) {
            for (size_t e = 0; e + h.mapEntryBytes() <= p.map.size(); e += h.mapEntryBytes()) all.push_back(alphaOf(&p.map[e]));
        } else {
            for (size_t i = 0; i + pixelBytes <= p.pixels.size(); i += pixelBytes) all.push_back(alphaOf(&p.pixels[i]));
        }
        const bool alike = std::all_of(all.begin(), all.end(), [&](uint8_t a) { return a == all.front(); });
        // With 32 bits, all 0 drops the alpha but all 128 keeps it; with one bit, all 0 and all
        // 255 both drop it. The test for an empty list must come before front().
        withAlpha = !(alike && (topBit || all.empty() || all.front() == 0));
        // A palette whose entries are all opaque needs no tRNS.
        if (kind == kTgaColourMapped) withAlpha &= std::any_of(all.begin(), all.end(), [](uint8_t a) { return a != 255; });
    }
    image.channels = kind == kTgaGreyScale ? pixelBytes : withAlpha ? 4 : 3;
    for (size_t i = 0; i < size_t{p.width} * p.height; ++i) {
        const uint8_t* px = p.pixels.data() + i * pixelBytes;
        uint8_t rgb[3];
        if (kind == kTgaGreyScale) {
            image.pixels.insert(image.pixels.end(), px, px + pixelBytes);
            continue;
        }
        const uint8_t* stored = px;
        if (kind == kTgaColourMapped) {
            // Pixel values count from the first entry: with mapFirstEntry 16, pixel 18 is entry 2,
            // at byte 6 of a map with 3-byte entries. A pixel below the first entry would wrap
            // round to a huge index.
            const uint32_t entry = px[0] - p.mapFirstEntry;
            stored = p.map.data() + entry * h.mapEntryBytes();
            StoredColour(stored, p.mapEntryBits, rgb);
        } else {
            StoredColour(px, p.pixelDepth, rgb);
        }
        image.pixels.insert(image.pixels.end(), rgb, rgb + 3);
        if (withAlpha) image.pixels.push_back(alphaOf(stored));
    }
    return image;
}

TgaPicture Pattern24(uint16_t width, uint16_t height, bool rle, bool bottomUp) {
    TgaPicture p;
    p.imageType = rle ? kTgaRleDirectColour : kTgaDirectColour;
    p.width = width;
    p.height = height;
    p.bottomUp = bottomUp;
    p.pixelDepth = 24;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Runs on the left half, a different value everywhere on the right.
            const uint32_t v = x < width / 2u ? y / 3 * 5 : x * 7 + y * 131;
            // At width 6, row 3, the left three pixels have v = 5, while x = 4 gives 28 + 393 =
            // 421, stored as A5 01 03. The row number as red sets rows apart even where v repeats.
            p.pixels.insert(p.pixels.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(y)});
        }
    }
    return p;
}

// The layout has to arrive before the first row, because row() measures each row against it.
bool KeptPicture::begin(const PixelLayout& l) {
    layout = l;
    return true;
}

bool KeptPicture::row(uint32_t y, std::span<const uint8_t> bytes) {
    // The row number is compared before the count goes up, and the flag stays set once raised:
    // rows 0 then 2 compare 2 with 1. The bytes are kept even then.
    outOfOrder |= y != rows++ || bytes.size() != layout.rowBytes();
    pixels.insert(pixels.end(), bytes.begin(), bytes.end());
    return true;
}

Converted ConvertInMemory(std::vector<uint8_t> file, uint64_t memoryBudget) {
    BufferStream stream(std::move(file));
    ReadOptions options;
    options.memoryBudget = memoryBudget;
    Converted c;
    // The picture holds whatever rows arrived, so a test should look at the report before trusting
    // the pixels.
    c.report = ReadPicture(Filter(), stream, options, c.picture);
    return c;
}

std::string SamplesDir() { return TGA_SOURCE_DIR "/samples"; }
