// What the output keeps of what a TGA 2.0 file says of itself, in the terms
// of a PNG: text chunks, the time of the last change, gamma and the pixel
// aspect ratio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tga_read.h"

struct PictureText {
    std::string key;    // a PNG keyword: Latin-1, 1 to 79 bytes
    std::string text;   // Latin-1 as stored when `latin1`, else UTF-8
    bool latin1 = true; // tEXt; otherwise iTXt
};

struct PictureTime {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct PictureMetadata {
    std::vector<PictureText> texts;
    std::optional<PictureTime> modified;
    std::optional<double> fileGamma;  // PNG's sense: 1 / the display gamma
    // Pixels per unit across and down, of unit 0 (the aspect ratio only).
    std::optional<std::pair<uint32_t, uint32_t>> pixelsPerUnit;

    bool empty() const { return texts.empty() && !modified && !fileGamma && !pixelsPerUnit; }
};

// Author, Comment (the four lines), Software (with its version) and Job Name
// as text, of no control character but newline; the date stamp when it is
// a real calendar date (of any year: the format's own samples say 1990); gamma from 1/6250 up to 10;
// the aspect ratio when both its terms are set. Nothing without an extension area.
PictureMetadata MetadataOf(const tga_info& file);
