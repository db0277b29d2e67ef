// Real photographs for the converter's measurements: JPEGs decoded with
// stb_image and stored as TGA by our writer, and the PNG row filters and
// zlib strategies measured on them.
//
//   photo_set write DIR JPEG...        DIR/NAME.tga (run-length 24-bit) and
//                                      DIR/NAME-grey.tga (run-length 8-bit grey)
//   photo_set mosaic OUT.tga GREY.tga JPEG...
//                                      4096 x 4096 of six photographs side by
//                                      side, uncut pixels, as both files
//   photo_set tiles DIR COUNT SIDE JPEG...
//                                      COUNT run-length 24-bit files of SIDE x
//                                      SIDE, squares cut from the photographs
//   photo_set measure [--only NAME,...] JPEG...
//                                      PNG sizes and deflate times per filter
//                                      and deflater at level 6 (or those named)
//
// NAME is the wallpaper's folder (.../NAME/contents/images/WxH.jpg), else
// the file's name. All files are stored bottom-up.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/stb_baseline.h"
#include "tools/tgaconv/encode/png_filter.h"
#include "writer/tga_writer.h"

namespace {

constexpr int kLevel = 6;
// The side divides evenly into two columns of 2048 pixels but not into three rows, so Mosaic works
// out each row's bounds instead of using one tile height.
constexpr uint32_t kMosaicSide = 4096;
constexpr uint32_t kMosaicColumns = 2;
constexpr uint32_t kMosaicRows = 3;
// ITU-R 601 luma in thousandths, as Pillow's "L" conversion takes it.
constexpr uint32_t kLumaRed = 299, kLumaGreen = 587, kLumaBlue = 114, kLumaScale = 1000;

// Three bytes per pixel in red, green, blue order, rows packed without padding: pixel (x, y)
// starts at (y * width + x) * 3.
struct Photo {
    std::string name;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top-down
};

// "walls/Lake/contents/images/800x600.jpg" gives "Lake", and "pics/lake.v2.jpg" gives "lake.v2".
// Inputs that reduce to the same name are written by Write to the same files, the later over the
// earlier.
std::string PhotoName(const std::string& path) {
    const size_t contents = path.find("/contents/");
    std::string base = contents != std::string::npos ? path.substr(0, contents) : path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string is kept.
    base = base.substr(base.rfind('/') + 1);
    // Only a file name loses its extension; a folder name may contain a dot that belongs to it.
    if (contents == std::string::npos && base.rfind('.') != std::string::npos) base.erase(base.rfind('.'));
    return base;
}

// An empty pixel buffer is how a failed decode shows. `photo` is filled in only after that test,
// so a failure leaves it as it was. The pixels are moved, not copied, since a photograph can be
// large.
bool LoadPhoto(const std::string& path, Photo* photo) {
    RgbImage image = StbDecodeJpegFile(path);
    if (image.rgb.empty()) {
        fprintf(stderr, "photo_set: %s: cannot read it as a JPEG\n", path.c_str());
        return false;
    }
    photo->name = PhotoName(path);
    photo->width = image.width;
    photo->height = image.height;
    photo->rgb = std::move(image.rgb);
    return true;
}

// The weights add up to 1000, so white stays at 255 and nothing overflows a byte. Half the scale
// is added to round to nearest: (200, 100, 50) sums to 124200, and 124700 / 1000 gives 124.
std::vector<uint8_t> Grey(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> grey(rgb.size() / 3);
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint32_t luma = rgb[3 * i] * kLumaRed + rgb[3 * i + 1] * kLumaGreen + rgb[3 * i + 2] * kLumaBlue;
        grey[i] = static_cast<uint8_t>((luma + kLumaScale / 2) / kLumaScale);
    }
    return grey;
}

// Takes top-down pixels, RGB or one grey byte each, and writes them as a run-length file. The
// pixels are copied into the picture, so the swap to BGR leaves the caller's buffer alone; Mosaic
// depends on that when it makes its grey version after saving the colour one.
bool Save(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels, bool grey) {
    TgaPicture p;
    p.imageType = grey ? kTgaRleGreyScale : kTgaRleDirectColour;
    p.width = static_cast<uint16_t>(width);
    p.height = static_cast<uint16_t>(height);
    p.pixelDepth = grey ? 8 : 24;
    p.bottomUp = true;
    p.pixels = pixels;
    if (!grey) {
        for (size_t i = 0; i < p.pixels.size(); i += 3) std::swap(p.pixels[i], p.pixels[i + 2]);  // stored BGR
    }
    const std::vector<uint8_t> file = WriteTga(p);
    FILE* f = fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose writes out what is still buffered, so its failure counts as a failed save even if
    // fwrite accepted every byte.
    if (f != nullptr && fclose(f) != 0) return false;
    if (!ok) fprintf(stderr, "photo_set: cannot write %s\n", path.c_str());
    return ok;
}

// Stops at the first photograph that cannot be read or saved. Files written before that stay in
// the directory.
int Write(const std::string& dir, int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        Photo photo;
        if (!LoadPhoto(paths[i], &photo)) return 1;
        if (!Save(dir + "/" + photo.name + ".tga", photo.width, photo.height, photo.rgb, false) ||
            !Save(dir + "/" + photo.name + "-grey.tga", photo.width, photo.height, Grey(photo.rgb), true)) {
            return 1;
        }
        printf("%s %u x %u\n", photo.name.c_str(), photo.width, photo.height);
    }
    return 0;
}

// Each tile is the middle of one photograph at its own resolution.
int Mosaic(const std::string& out, const std::string& greyOut, int count, char** paths) {
    const uint32_t tileW = kMosaicSide / kMosaicColumns;
    const uint32_t tiles = kMosaicColumns * kMosaicRows;
    // Photographs beyond the sixth are ignored.
    if (count < static_cast<int>(tiles)) {
        fprintf(stderr, "photo_set: mosaic wants %u photographs\n", tiles);
        return 1;
    }
    std::vector<uint8_t> rgb(size_t{kMosaicSide} * kMosaicSide * 3);
    for (uint32_t t = 0; t < tiles; ++t) {
        Photo photo;
        if (!LoadPhoto(paths[t], &photo)) return 1;
        // Multiplying before dividing spreads the remainder, so the rows meet without a gap: they
        // start at 0, 1365 and 2730 and the last ends at 4096, which makes it 1366 high and the
        // others 1365.
        const uint32_t y0 = kMosaicSide * (t / kMosaicColumns) / kMosaicRows;
        const uint32_t y1 = kMosaicSide * (t / kMosaicColumns + 1) / kMosaicRows;
        const uint32_t x0 = tileW * (t % kMosaicColumns);
        // The subtractions below are unsigned and would wrap for a photograph smaller than its
        // tile.
        if (photo.width < tileW || photo.height < y1 - y0) {
            fprintf(stderr, "photo_set: %s is smaller than a tile\n", paths[t]);
            return 1;
        }
        // Half of the surplus is cut from each side: a photograph 5120 wide starts at column (5120
        // - 2048) / 2 = 1536.
        const uint32_t sx = (photo.width - tileW) / 2, sy = (photo.height - (y1 - y0)) / 2;
        for (uint32_t y = y0; y < y1; ++y) {
            memcpy(&rgb[(size_t{y} * kMosaicSide + x0) * 3], &photo.rgb[(size_t{sy + y - y0} * photo.width + sx) * 3],
                   size_t{tileW} * 3);
        }
    }
    // The grey file is derived from the finished colour mosaic, so both show the same pixels. It
    // is not attempted when saving the colour file fails.
    return Save(out, kMosaicSide, kMosaicSide, rgb, false) && Save(greyOut, kMosaicSide, kMosaicSide, Grey(rgb), true)
               ? 0
               : 1;
}

// Cuts each photograph into a grid from its top left corner, row by row, until `count` tiles
// exist. What is left at the right and bottom edges is skipped: 1000 x 700 pixels with a side of
// 256 give 3 x 2 = 6 tiles.
int Tiles(const std::string& dir, uint32_t count, uint32_t side, int photos, char** paths) {
    uint32_t made = 0;
    for (int i = 0; i < photos && made < count; ++i) {
        Photo photo;
        if (!LoadPhoto(paths[i], &photo)) return 1;
        for (uint32_t y = 0; y + side <= photo.height && made < count; y += side) {
            for (uint32_t x = 0; x + side <= photo.width && made < count; x += side) {
                std::vector<uint8_t> tile;
                for (uint32_t r = 0; r < side; ++r) {
                    const uint8_t* from = &photo.rgb[(size_t{y + r} * photo.width + x) * 3];
                    tile.insert(tile.end(), from, from + size_t{side} * 3);
                }
                char name[32];
                // `made` runs on across photographs, so the numbers do not restart. Four digits
                // are a minimum; even a ten-digit number makes 19 characters and fits the buffer
                // with its terminator.
                snprintf(name, sizeof name, "/tile%04u.tga", made++);
                if (!Save(dir + name, side, side, tile, false)) return 1;
            }
        }
    }
    // Too few tiles counts as failure for the exit status, but those already cut stay on disk.
    if (made < count) fprintf(stderr, "photo_set: only %u tiles in these photographs\n", made);
    return made == count ? 0 : 1;
}

// `name` is both the text in the filter column and what --only matches; `bits` goes to
// FilterPngRow unchanged.
struct FilterChoice {
    const char* name;
    int bits;
};
constexpr FilterChoice kFilterChoices[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},
                                           {"up", PNG_FILTER_UP},     {"avg", PNG_FILTER_AVG},
                                           {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS},
                                           {"adaptive-no-avg", PNG_ALL_FILTERS & ~PNG_FILTER_AVG},
                                           {"entropy", PNG_ALL_FILTERS | kPngChooseByEntropy},
                                           {"entropy-no-avg", (PNG_ALL_FILTERS & ~PNG_FILTER_AVG) | kPngChooseByEntropy}};
// zlib's strategy, and its memLevel: 8 is zlib's default, 9 what Pillow asks for.
constexpr struct {
    // Printed and matched with "zlib-" in front, so --only has to say "zlib-filtered"; plain
    // "filtered" selects nothing.
    const char* name;
    int strategy;
    int memLevel;
} kStrategies[] = {{"default", Z_DEFAULT_STRATEGY, 8},
                   {"filtered", Z_FILTERED, 8},
                   {"filtered-mem9", Z_FILTERED, 9}};
// libdeflate's levels go to 12; 6 takes about a third of zlib's time.
constexpr int kLibdeflateLevels[] = {6, 7, 8, 9};
// What --fast could be: zlib at level 1 as the bands make it, and its
// run-length strategy; libdeflate at 1 to 3, ISA-L's igzip at its levels 1-3.
constexpr int kFastZlibLevel = 1;
constexpr int kRunLengthLevel = 6;  // Z_RLE looks for runs alone at any level but 0
constexpr int kFastLibdeflateLevels[] = {1, 2, 3};
constexpr uint32_t kIsalLevels[] = {1, 2, 3};
// Indexed by level, not by position in kIsalLevels. Entry 0 keeps the index straight, and a new
// level needs an entry here as well.
constexpr uint32_t kIsalLevelBuffer[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};

// The steady clock is used because adjustments of the system time do not disturb it.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Builds the byte stream a PNG deflates: each row becomes one filter-type byte followed by its
// filtered bytes. An RGB row of 100 pixels takes 300 bytes in and 301 out, hence the two different
// strides.
std::vector<uint8_t> FilterAll(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t bpp,
                               int bits) {
    const size_t rowBytes = size_t{width} * bpp;
    std::vector<uint8_t> out(height * (rowBytes + 1));
    std::vector<uint8_t> zeros(rowBytes), scratch;
    for (uint32_t y = 0; y < height; ++y) {
        // PNG treats the row above the first as all zeros, so the filters that look upwards need a
        // real row of zeros there. Later rows refer to the unfiltered pixels above, not to
        // filtered output.
        const uint8_t* above = y == 0 ? zeros.data() : &pixels[(y - 1) * rowBytes];
        FilterPngRow(bits, bpp, {above, rowBytes}, {&pixels[y * rowBytes], rowBytes}, &out[y * (rowBytes + 1)],
                     scratch);
    }
    return out;
}

// Compresses everything in one call and returns just the size; the output is thrown away. Set-up
// and allocation happen inside, so Measure's times include them, as they do for the other
// deflaters.
size_t ZlibSize(const std::vector<uint8_t>& data, int strategy, int memLevel, int level = kLevel) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, memLevel, strategy);
    // The bound depends on the window and memory settings, so it is asked for after deflateInit2.
    // With that much room a single deflate call with Z_FINISH can complete the stream.
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// The zlib container is chosen so that the size is comparable with ZlibSize, header and checksum
// included. The bound makes the output buffer large enough for data that does not compress.
size_t LibdeflateSize(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    const size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return n;
}

size_t IsalSize(const std::vector<uint8_t>& data, uint32_t level) {
    std::vector<uint8_t> levelBuffer(kIsalLevelBuffer[level]);
    // Room for data that grows when compressed: 8000 bytes of input get 8000 + 1000 + 1024 =
    // 10024.
    std::vector<uint8_t> out(data.size() + data.size() / 8 + 1024);
    isal_zstream z;
    // Has to come before the assignments below, because it resets the stream's fields to their
    // defaults.
    isal_deflate_init(&z);
    z.level = level;
    z.level_buf = levelBuffer.data();
    z.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
    // Asks for a zlib header and trailer, matching the other two deflaters. All input is given at
    // once, which is why end_of_stream can be set before the only call.
    z.gzip_flag = IGZIP_ZLIB;
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uint32_t>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uint32_t>(out.size());
    // A successful return code does not prove that the stream is finished, since a full output
    // buffer also ends the call. The state is checked too, and 0 stands for an unfinished stream.
    if (isal_deflate(&z) != COMP_OK || z.internal_state.state != ZSTATE_END) return 0;
    return z.total_out;
}

// One line per picture, filter and deflater: deflated bytes and seconds.
// `only`, when not empty, names the filters and deflaters to measure.
int Measure(const std::string& only, int count, char** paths) {
    const auto wanted = [&only](const std::string& name) {
        // Commas around both strings force whole names to match: "avg" is not found in
        // ",adaptive-no-avg,". A line needs its filter and its deflater both named, so
        // "paeth,zlib-rle" measures one combination, while "paeth" alone yields no lines.
        return only.empty() || ("," + only + ",").find("," + name + ",") != std::string::npos;
    };
    printf("picture\tkind\tfilter\tdeflater\tbytes\tfilter_s\tdeflate_s\n");
    for (int i = 0; i < count; ++i) {
        Photo photo;
        if (!LoadPhoto(paths[i], &photo)) return 1;
        const std::vector<uint8_t> grey = Grey(photo.rgb);
        for (const bool isGrey : {false, true}) {
            const std::vector<uint8_t>& pixels = isGrey ? grey : photo.rgb;
            for (const FilterChoice& f : kFilterChoices) {
                if (!wanted(f.name)) continue;
                auto start = std::chrono::steady_clock::now();
                // Each filter runs once per picture and kind, and all deflaters share the result.
                // The same filter time is therefore repeated on each of their lines and must not
                // be summed over them.
                const std::vector<uint8_t> filtered = FilterAll(pixels, photo.width, photo.height, isGrey ? 1 : 3, f.bits);
                const double filterSeconds = Seconds(start);
                for (const auto& s : kStrategies) {
                    if (!wanted(std::string("zlib-") + s.name)) continue;
                    start = std::chrono::steady_clock::now();
                    const size_t n = ZlibSize(filtered, s.strategy, s.memLevel);
                    // Seconds(start) is evaluated before printf runs, so printing is not part of
                    // the deflate time.
                    printf("%s\t%s\t%s\tzlib-%s\t%zu\t%.3f\t%.3f\n", photo.name.c_str(), isGrey ? "grey" : "rgb", f.name,
                           s.name, n, filterSeconds, Seconds(start));
                }
                for (const int level : kLibdeflateLevels) {
                    if (!wanted("libdeflate-" + std::to_string(level))) continue;
                    start = std::chrono::steady_clock::now();
                    const size_t n = LibdeflateSize(filtered, level);
                    printf("%s\t%s\t%s\tlibdeflate-%d\t%zu\t%.3f\t%.3f\n", photo.name.c_str(), isGrey ? "grey" : "rgb",
                           f.name, level, n, filterSeconds, Seconds(start));
                }
                // Times and prints one deflater passed as a callable. The name is checked first,
                // so an unwanted deflater costs nothing; `start` is the variable shared with the
                // loops above and is reset for each measurement.
                const auto line = [&](const std::string& deflater, const auto& deflate) {
                    if (!wanted(deflater)) return;
                    start = std::chrono::steady_clock::now();
                    const size_t n = deflate();
                    printf("%s\t%s\t%s\t%s\t%zu\t%.3f\t%.3f\n", photo.name.c_str(), isGrey ? "grey" : "rgb", f.name,
                           deflater.c_str(), n, filterSeconds, Seconds(start));
                };
                line("zlib-1-filtered-mem9", [&] { return ZlibSize(filtered, Z_FILTERED, 9, kFastZlibLevel); });
                line("zlib-rle", [&] { return ZlibSize(filtered, Z_RLE, 9, kRunLengthLevel); });
                for (const int level : kFastLibdeflateLevels) {
                    line("libdeflate-" + std::to_string(level), [&] { return LibdeflateSize(filtered, level); });
                }
                for (const uint32_t level : kIsalLevels) {
                    line("isal-" + std::to_string(level), [&] { return IsalSize(filtered, level); });
                }
                // Output to a file or pipe is buffered in blocks, so flushing after each filter
                // lets a long run be followed and keeps finished lines if it is interrupted.
                fflush(stdout);
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // The argument count guarantees at least one photograph after the fixed arguments; otherwise
    // control falls through to the usage text.
    if (mode == "write" && argc > 3) return Write(argv[2], argc - 3, argv + 3);
    if (mode == "mosaic" && argc > 4) return Mosaic(argv[2], argv[3], argc - 4, argv + 4);
    if (mode == "tiles" && argc > 5) {
        return Tiles(argv[2], static_cast<uint32_t>(atoi(argv[3])), static_cast<uint32_t>(atoi(argv[4])), argc - 5,
                     argv + 5);
    }
    // Tested before the plain form, which would take "--only" and the list of names for paths of
    // photographs.
    if (mode == "measure" && argc > 3 && strcmp(argv[2], "--only") == 0) return Measure(argv[3], argc - 4, argv + 4);
    if (mode == "measure" && argc > 2) return Measure("", argc - 2, argv + 2);
    fprintf(stderr,
            "usage: photo_set write DIR JPEG...\n"
            "       photo_set mosaic OUT.tga GREY.tga JPEG...\n"
            "       photo_set tiles DIR COUNT SIDE JPEG...\n"
            "       photo_set measure [--only NAME,...] JPEG...\n");
    return 1;
}
