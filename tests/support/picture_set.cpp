/*
 * Builds small TGA files in memory and loads files from disk, both as name and bytes pairs. For
 * the built ones, each row of a fixed table is turned into a picture description whose map and
 * pixels come from one arithmetic pattern, and the writer encodes it. Nothing is random, so the
 * same width and height give the same input pictures on every run. The folder loader shares no
 * state with this.
 */
#include "tests/support/picture_set.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "writer/tga_writer.h"

namespace {

// Pixels that change in every component, with runs, so that both packet kinds occur.
std::vector<uint8_t> Pattern(size_t pixels, size_t pixelBytes, uint32_t seed) {
    std::vector<uint8_t> out(pixels * pixelBytes);
    for (size_t p = 0; p < pixels; ++p) {
        const size_t value = (p / 3) * 7 + seed;  // runs of three equal pixels
        for (size_t b = 0; b < pixelBytes; ++b) {
            // The cast keeps the low 8 bits. With seed 1, pixels 3 to 5 have value 8, so their
            // first three bytes are 8, 77 and 146.
            out[p * pixelBytes + b] = static_cast<uint8_t>(value * (b + 1) + b * 61);
        }
    }
    return out;
}

struct Variant {
    const char* name;
    uint8_t imageType;
    uint8_t pixelDepth;
    // At 0, mapFirstEntry is ignored too.
    uint8_t mapEntryBits;  // 0: no colour map
    uint16_t mapFirstEntry;
    uint8_t idLength;
    bool bottomUp;
    bool packetsCrossRows;
};

constexpr uint16_t kMapEntries = 256;

// A row's position sets its seed, so inserting one changes the pixel data of every row after it.
constexpr Variant kVariants[] = {
    {"mapped8", 1, 8, 24, 0, 0, true, false},
    {"mapped8-map16-first5-id", 1, 8, 16, 5, 9, false, false},
    {"mapped16-map32", 1, 16, 32, 0, 0, true, false},
    {"direct15", 2, 15, 0, 0, 0, true, false},
    {"direct16-topdown", 2, 16, 0, 0, 3, false, false},
    {"direct24", 2, 24, 0, 0, 0, true, false},
    {"direct24-map24-id", 2, 24, 24, 2, 17, true, false},
    {"direct32", 2, 32, 0, 0, 0, false, false},
    {"grey8", 3, 8, 0, 0, 0, true, false},
    {"grey16-id", 3, 16, 0, 0, 255, false, false},
    {"grey8-map24", 3, 8, 24, 0, 0, true, false},
    {"rle-mapped8", 9, 8, 24, 0, 0, true, false},
    {"rle-mapped8-map15-first3-cross", 9, 8, 15, 3, 4, false, true},
    {"rle-direct15", 10, 15, 0, 0, 0, true, false},
    {"rle-direct16-cross", 10, 16, 0, 0, 0, false, true},
    {"rle-direct24", 10, 24, 0, 0, 0, true, false},
    {"rle-direct24-map16-cross", 10, 24, 16, 0, 1, true, true},
    {"rle-direct32-id", 10, 32, 0, 0, 20, false, false},
    {"rle-grey8", 11, 8, 0, 0, 0, true, false},
    {"rle-grey16-cross", 11, 16, 0, 0, 0, false, true},
};

NamedFile Make(const Variant& v, uint16_t width, uint16_t height, uint32_t seed) {
    TgaPicture p;
    p.imageType = v.imageType;
    p.width = width;
    p.height = height;
    p.pixelDepth = v.pixelDepth;
    p.bottomUp = v.bottomUp;
    p.packetsCrossRows = v.packetsCrossRows;
    for (uint8_t i = 0; i < v.idLength; ++i) p.id.push_back(static_cast<uint8_t>('a' + i % 26));
    if (v.mapEntryBits != 0) {
        p.colourMapType = 1;
        p.mapFirstEntry = v.mapFirstEntry;
        p.mapEntryBits = v.mapEntryBits;
        // Rounds 15 bits up to 2 bytes, while 16, 24 and 32 give 2, 3 and 4. The shifted seed
        // keeps the map from repeating the pixel bytes.
        p.map = Pattern(kMapEntries, (v.mapEntryBits + 1u) / 8u, seed + 11);
    }
    const size_t pixelBytes = (v.pixelDepth + 7u) / 8u;
    // Widened first, since 65535 x 65535 would overflow int.
    p.pixels = Pattern(size_t{width} * height, pixelBytes, seed);
    return {v.name, WriteTga(p)};
}

}  // namespace

std::vector<NamedFile> WriterPictureSet(uint16_t width, uint16_t height) {
    std::vector<NamedFile> set;
    uint32_t seed = 1;
    for (const Variant& v : kVariants) set.push_back(Make(v, width, height, seed++));
    return set;
}

std::vector<NamedFile> FilesUnder(const std::string& folder, const std::string& extension) {
    std::vector<NamedFile> files;
    std::error_code error;
    // With an error code a missing folder yields false instead of an exception.
    if (!std::filesystem::is_directory(folder, error)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || !entry.path().string().ends_with(extension)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The relative path keeps files of the same name in different subfolders apart.
        files.push_back({std::filesystem::relative(entry.path(), folder).string(),
                         {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
    }
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end(), [](const NamedFile& a, const NamedFile& b) { return a.name < b.name; });
    return files;
}
