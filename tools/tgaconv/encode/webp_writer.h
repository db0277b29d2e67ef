// WebP through libwebp: lossless by default (every pixel exact, alpha and
// the colour under transparent pixels kept), lossy at a quality.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/tgaconv/encode/picture_writer.h"

// libwebp's lossless presets run 0 (fastest) to 9 (smallest); 1 is about
// twice as fast as 2 for 1-2% more bytes, and 5 times as fast as 6.
constexpr int kDefaultWebpLosslessLevel = 1;

struct WebpSettings {
    std::optional<int> quality;  // 0-100: lossy; none: lossless
    int losslessLevel = kDefaultWebpLosslessLevel;
    // More than one: libwebp may use a second thread on the picture.
    unsigned threads = 1;
};

std::unique_ptr<PictureWriter> MakeWebpWriter(FILE* out, const WebpSettings& settings);
