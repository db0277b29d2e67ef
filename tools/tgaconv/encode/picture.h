// The picture the encoders write, as the reader delivers it: its layout
// (the pixel format, the palette), what the file says of itself, and the
// rows top-down through a sink.
#pragma once

#include <cstdint>
#include <span>

#include "format/pixel_layout.h"
#include "tools/tgaconv/encode/picture_metadata.h"

// The layout with what the file says of itself, for the output's ancillary
// chunks.
struct PictureLayout : PixelLayout {
    PictureMetadata metadata;
};

// Receives the layout once, then every row top-down, each valid during its
// call. A false answer means the output failed: conversion stops.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual bool begin(const PictureLayout& layout) = 0;
    virtual bool row(uint32_t y, std::span<const uint8_t> bytes) = 0;
};
