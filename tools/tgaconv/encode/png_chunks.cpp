/*
 * Writes the front of a PNG from a picture's layout, then appends the image data and the closing
 * chunk to the same stream. begin() turns palette and texts into libpng's arrays and leaves the
 * libpng calls to writeHeader(); idat() and end() share writeChunk(), which cuts the bytes and has
 * writeChunkOnce() write each piece. Chunks go out as they are asked for, so callers keep the
 * order begin(), idat(), end(). An error inside libpng comes back as false, or as std::bad_alloc
 * when Allocate() had set outOfMemory_.
 */
#include "tools/tgaconv/encode/png_chunks.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// The largest IDAT chunk we write.
constexpr size_t kMaxIdatBytes = size_t{1} << 30;

// The fifth byte is the literal's terminating zero; libpng takes four as the chunk type.
constexpr png_byte kIdat[5] = "IDAT";
constexpr png_byte kIend[5] = "IEND";

int PngColourType(PictureColour colour) {
    switch (colour) {
        case PictureColour::Grey: return PNG_COLOR_TYPE_GRAY;
        case PictureColour::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case PictureColour::Palette: return PNG_COLOR_TYPE_PALETTE;
        case PictureColour::Rgb: return PNG_COLOR_TYPE_RGB;
        case PictureColour::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_RGB;
}

// libpng requires that this never returns: the jump makes the latest setjmp return 1, and its
// function answers false.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

}  // namespace

// libpng writes the signature and the chunks before the image data; the
// image data and IEND are ours, since the rows are filtered and deflated
// elsewhere, so png_write_row and png_write_end are never called.
PngChunks::PngChunks(FILE* out) : out_(out) {
    // `this` is the memory pointer through which Allocate() finds the object, already during this
    // call.
    png_ = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning, this, &Allocate, &Free);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
}

// Null goes back to libpng, which raises its own error; throwing here would unwind through C
// frames.
png_voidp PngChunks::Allocate(png_structp png, png_alloc_size_t size) {
    png_voidp p = malloc(size);
    if (p == nullptr) static_cast<PngChunks*>(png_get_mem_ptr(png))->outOfMemory_ = true;
    return p;
}

void PngChunks::Free(png_structp, png_voidp p) { free(p); }

// Returns false so that callers can pass it on as their own answer.
bool PngChunks::failed() const {
    if (outOfMemory_) throw std::bad_alloc();
    return false;
}

PngChunks::~PngChunks() { png_destroy_write_struct(&png_, &info_); }

bool PngChunks::begin(const PictureLayout& layout) {
    // Made without a version check that could fail: only memory fails it.
    if (info_ == nullptr) throw std::bad_alloc();
    std::vector<png_color> palette;
    for (const PaletteColour& c : layout.palette) palette.push_back({c.red, c.green, c.blue});
    // libpng copies the texts when they are set; these outlive that call.
    std::vector<png_text> texts;
    for (const PictureText& t : layout.metadata.texts) {
        png_text text{};
        text.compression = t.latin1 ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char*>(t.key.c_str());
        text.text = const_cast<char*>(t.text.c_str());
        // Only the length field of the chosen chunk type is filled, the other stays 0.
        text.text_length = t.latin1 ? t.text.size() : 0;
        text.itxt_length = t.latin1 ? 0 : t.text.size();
        texts.push_back(text);
    }
    // The vectors live in this frame, so a longjmp into writeHeader() does not skip their
    // destructors.
    return writeHeader(layout, palette.data(), static_cast<int>(palette.size()), texts) || failed();
}

bool PngChunks::idat(std::span<const uint8_t> bytes) { return writeChunk(kIdat, bytes); }

// Buffered bytes may fail only at the flush, and ferror catches an earlier failed write.
bool PngChunks::end() { return writeChunk(kIend, {}) && fflush(out_) == 0 && ferror(out_) == 0; }

bool PngChunks::writeHeader(const PictureLayout& layout, const png_color* palette, int entries,
                            std::vector<png_text>& texts) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, out_);
    png_set_IHDR(png_, info_, layout.width, layout.height, 8, PngColourType(layout.colour), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (layout.colour == PictureColour::Palette) png_set_PLTE(png_, info_, palette, entries);
    // tRNS may be shorter than the palette: PNG takes the entries beyond it as opaque.
    if (layout.colour == PictureColour::Palette && !layout.paletteAlpha.empty()) {
        png_set_tRNS(png_, info_, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()), nullptr);
    }
    setMetadata(layout.metadata, texts);
    png_write_info(png_, info_);
    return true;
}

// Called inside writeHeader's setjmp.
void PngChunks::setMetadata(const PictureMetadata& m, std::vector<png_text>& texts) {
    if (!texts.empty()) png_set_text(png_, info_, texts.data(), static_cast<int>(texts.size()));
    if (m.modified) {
        png_time t{m.modified->year, m.modified->month, m.modified->day,
                   m.modified->hour, m.modified->minute, m.modified->second};
        png_set_tIME(png_, info_, &t);
    }
    // A display gamma of 2.2 arrives as 0.4545 and is stored as 45455.
    if (m.fileGamma) png_set_gAMA(png_, info_, *m.fileGamma);
    if (m.pixelsPerUnit) {
        png_set_pHYs(png_, info_, m.pixelsPerUnit->first, m.pixelsPerUnit->second, PNG_RESOLUTION_UNKNOWN);
    }
}

// Sets the jump target afresh, since the one writeHeader() set ended with its frame.
bool PngChunks::writeChunkOnce(const png_byte* name, std::span<const uint8_t> bytes) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_chunk(png_, name, bytes.data(), bytes.size());
    return true;
}

// The body runs once even for no bytes, which is how IEND gets its empty chunk. 2.5 GiB of image
// data becomes chunks of 1, 1 and 0.5 GiB, which decoders join again.
bool PngChunks::writeChunk(const png_byte* name, std::span<const uint8_t> bytes) {
    do {
        const size_t n = std::min(bytes.size(), kMaxIdatBytes);
        if (!writeChunkOnce(name, bytes.first(n))) return failed();
        bytes = bytes.subspan(n);
    } while (!bytes.empty());
    return true;
}
