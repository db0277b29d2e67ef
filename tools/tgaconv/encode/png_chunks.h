// A PNG file's chunks through libpng: the signature and every chunk before
// the image data from the picture's layout, then IDAT and IEND as given.
// libpng reports errors by longjmp: each call into it sits in a function of
// its own, with nothing in its frame that needs destroying. Memory running
// out in libpng is thrown as std::bad_alloc once we are back in our own
// code, so that it is told apart from a failed write.
#pragma once

#include <png.h>

#include <cstdio>
#include <span>
#include <vector>

#include "tools/tgaconv/encode/picture.h"

class PngChunks {
public:
    explicit PngChunks(FILE* out);
    ~PngChunks();
    PngChunks(const PngChunks&) = delete;
    PngChunks& operator=(const PngChunks&) = delete;

    // The signature, IHDR, PLTE and tRNS, texts, tIME, gAMA and pHYs.
    bool begin(const PictureLayout& layout);
    // Image data, cut into chunks of at most 1 GiB.
    bool idat(std::span<const uint8_t> bytes);
    // IEND, then the file flushed; false when the output failed.
    bool end();

private:
    bool writeHeader(const PictureLayout& layout, const png_color* palette, int entries, std::vector<png_text>& texts);
    void setMetadata(const PictureMetadata& m, std::vector<png_text>& texts);
    bool writeChunkOnce(const png_byte* name, std::span<const uint8_t> bytes);
    bool writeChunk(const png_byte* name, std::span<const uint8_t> bytes);
    // After a call into libpng failed: memory running out is thrown.
    bool failed() const;
    static png_voidp Allocate(png_structp png, png_alloc_size_t size);
    static void Free(png_structp png, png_voidp p);

    FILE* out_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool outOfMemory_ = false;  // an allocation of libpng's failed
};
