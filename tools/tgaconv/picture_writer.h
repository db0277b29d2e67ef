// Encoders of the converted picture: PNG through libpng, and PGM/PPM/PAM.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/tgaconv/convert.h"

class PictureWriter : public ImageSink {
public:
    // Writes what the format needs after the last row; false when the output failed.
    virtual bool finish() = 0;
};

struct PngSettings {
    int zlibLevel = 0;
    int filters = 0;       // PNG_FILTER_* bits: the row filters libpng may choose from
    int zlibStrategy = 0;  // Z_DEFAULT_STRATEGY, Z_FILTERED, ...
};

PngSettings DefaultPngSettings();
// none, sub, up, avg, paeth, all (libpng picks per row); false for another name.
bool PngFilterNamed(const std::string& name, int* filters);

// Both write to `out`, which stays open and owned by the caller.
std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings);
// Grey as PGM (P5), palette and RGB as PPM (P6), grey with alpha as PAM (P7).
std::unique_ptr<PictureWriter> MakePnmWriter(FILE* out);
