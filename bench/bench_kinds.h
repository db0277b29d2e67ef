// The kinds of file the benchmark decodes, one per line of its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/picture_generator.h"

inline constexpr BenchKind kKinds[] = {
    {"raw grey 8-bit", kTgaGreyScale, 8, Content::Photograph},
    {"raw colour-mapped 8-bit", kTgaColourMapped, 8, Content::Photograph},
    {"raw 24-bit", kTgaDirectColour, 24, Content::Photograph},
    {"raw 32-bit", kTgaDirectColour, 32, Content::Photograph},
    {"raw 16-bit", kTgaDirectColour, 16, Content::Photograph},
    {"run-length 24-bit, photograph", kTgaRleDirectColour, 24, Content::Photograph},
    {"run-length 32-bit, photograph", kTgaRleDirectColour, 32, Content::Photograph},
    {"run-length grey 8-bit, photograph", kTgaRleGreyScale, 8, Content::Photograph},
    {"run-length colour-mapped 8-bit, photograph", kTgaRleColourMapped, 8, Content::Photograph},
    {"run-length 24-bit, flat artwork", kTgaRleDirectColour, 24, Content::FlatArtwork},
    {"run-length 32-bit, flat artwork", kTgaRleDirectColour, 32, Content::FlatArtwork},
    {"run-length grey 8-bit, flat artwork", kTgaRleGreyScale, 8, Content::FlatArtwork},
    {"run-length colour-mapped 8-bit, flat artwork", kTgaRleColourMapped, 8, Content::FlatArtwork},
};

// The file of kind `k`, `size` pixels square, the same on every run.
inline std::vector<uint8_t> BenchFile(size_t k, uint16_t size) {
    constexpr uint64_t kSeed = 20261224;
    return WriteTga(GeneratePicture(kKinds[k], size, size, kSeed + k));
}
