// JPEG through libjpeg-turbo. JPEG holds no alpha: a picture with a pixel
// less than opaque is turned down unless a background colour is given to
// composite it onto.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "tools/tgaconv/encode/picture_writer.h"

constexpr int kDefaultJpegQuality = 90;

struct JpegSettings {
    int quality = kDefaultJpegQuality;
    std::optional<uint32_t> background;  // 0xRRGGBB
};

std::unique_ptr<PictureWriter> MakeJpegWriter(FILE* out, const JpegSettings& settings);
