// Encoders of the converted picture: PNG through libpng, and PGM/PPM/PAM.
#pragma once

#include <cstdio>
#include <memory>

#include "tools/tgaconv/convert.h"

class PictureWriter : public ImageSink {
public:
    // Writes what the format needs after the last row; false when the output failed.
    virtual bool finish() = 0;
};

struct PngSettings {
    int zlibLevel = 6;
    // PNG row filters to try (PNG_FILTER_* bits); one filter costs the least time.
    int filters = 0;
};

PngSettings DefaultPngSettings();

// Both write to `out`, which stays open and owned by the caller.
std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings);
// Grey as PGM (P5), palette and RGB as PPM (P6), grey with alpha as PAM (P7).
std::unique_ptr<PictureWriter> MakePnmWriter(FILE* out);
