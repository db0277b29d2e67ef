// Deterministic pictures for the benchmark: photograph-like content (smooth
// areas, noise and edges, so run-length packets are short) and flat artwork
// with lines of text (long runs), in every kind the filter delivers.
#pragma once

#include <cstdint>

#include "writer/tga_writer.h"

// Synthetic pictures made here, and the real photograph of real_photograph.h.
enum class Content { Photograph, FlatArtwork, RealPhotograph };

struct BenchKind {
    const char* name;
    uint8_t imageType;   // one of the six TGA image types
    uint8_t pixelDepth;  // as declared in the file
    Content content;
};

// Stored top row first, so that no decoder has to turn the image over.
// Empty pixels for a real photograph that is not installed.
TgaPicture GeneratePicture(const BenchKind& kind, uint16_t width, uint16_t height, uint64_t seed);

// Bytes of a decoded image as the filter delivers it: 3 per pixel for direct
// colour, the stored bytes otherwise.
uint64_t DeliveredBytes(const BenchKind& kind, uint32_t width, uint32_t height);
