// Encoders of the converted picture: PNG through libpng, and PGM/PPM/PAM.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/tgaconv/encode/memory_account.h"
#include "tools/tgaconv/encode/picture.h"
#include "tools/tgaconv/exit_status.h"

class PictureWriter : public PictureSink {
public:
    // Writes what the format needs after the last row; false when the output failed.
    virtual bool finish() = 0;
    // Why begin() turned the picture down when the format cannot hold it
    // (alpha for JPEG, a size beyond WebP's): the input is refused, not the output.
    virtual std::string refusal() const { return {}; }
};

// PngSettings::filters and zlibStrategy when the colour type chooses them.
constexpr int kPngFilterByColour = 0;
constexpr int kZlibStrategyByColour = -1;
struct PngSettings {
    int zlibLevel = 0;
    // PNG_FILTER_* bits: one filter, or several to choose among per row;
    // kPngFilterByColour for the default of each colour type.
    int filters = kPngFilterByColour;
    int zlibStrategy = kZlibStrategyByColour;  // or Z_DEFAULT_STRATEGY, Z_FILTERED, ...
    // --fast: ISA-L's igzip at its level 1 in place of zlib, or zlib's
    // run-length strategy on pictures of a few MB of rows (zlibLevel and
    // zlibStrategy then unused).
    bool fast = false;
    // --best: the picture in the least colour type that keeps its pixels,
    // every band deflated by each trial (png_writer.cpp), the smallest kept.
    bool best = false;
    // Threads that deflate one picture; pictures under about 1 MB of rows
    // take one whatever this says.
    unsigned threads = 1;
};

PngSettings DefaultPngSettings();
// none, sub, up, avg, paeth, adaptive (or all: the best of the five per
// row); false for another name.
bool PngFilterNamed(const std::string& name, int* filters);
// The filters a picture of this colour gets under kPngFilterByColour.
int DefaultPngFilters(PictureColour colour);
int DefaultZlibStrategy(PictureColour colour);

// Both write to `out`, which stays open and owned by the caller. The PNG
// writer takes what it holds (bands in flight, a picture held whole) from
// `memory` as it begins; `memory` outlives it. Without one it has a budget
// of kConvertMemoryBudget to itself.
std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings, MemoryAccount& memory);
std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings);
// Grey as PGM (P5), palette and RGB as PPM (P6), grey with alpha as PAM (P7).
std::unique_ptr<PictureWriter> MakePnmWriter(FILE* out);
