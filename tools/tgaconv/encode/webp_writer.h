// WebP through libwebp: lossless by default (every pixel exact, alpha and
// the colour under transparent pixels kept), lossy at a quality.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/tgaconv/encode/picture_writer.h"

struct WebpSettings {
    std::optional<int> quality;  // 0-100: lossy; none: lossless
    // More than one: libwebp may use a second thread on the picture.
    unsigned threads = 1;
};

std::unique_ptr<PictureWriter> MakeWebpWriter(FILE* out, const WebpSettings& settings);
