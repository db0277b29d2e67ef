// The kinds of file the benchmark decodes, one per line of its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "bench/picture_generator.h"
#include "bench/real_photograph.h"

inline constexpr BenchKind kKinds[] = {
    {"raw grey 8-bit", kTgaGreyScale, 8, Content::Photograph},
    {"raw colour-mapped 8-bit", kTgaColourMapped, 8, Content::Photograph},
    {"raw 24-bit", kTgaDirectColour, 24, Content::Photograph},
    {"raw 32-bit", kTgaDirectColour, 32, Content::Photograph},
    {"raw 16-bit", kTgaDirectColour, 16, Content::Photograph},
    {"run-length 24-bit, synthetic photograph", kTgaRleDirectColour, 24, Content::Photograph},
    {"run-length 32-bit, synthetic photograph", kTgaRleDirectColour, 32, Content::Photograph},
    {"run-length grey 8-bit, synthetic photograph", kTgaRleGreyScale, 8, Content::Photograph},
    {"run-length colour-mapped 8-bit, synthetic photograph", kTgaRleColourMapped, 8, Content::Photograph},
    {"run-length 24-bit, flat artwork", kTgaRleDirectColour, 24, Content::FlatArtwork},
    {"run-length 32-bit, flat artwork", kTgaRleDirectColour, 32, Content::FlatArtwork},
    {"run-length grey 8-bit, flat artwork", kTgaRleGreyScale, 8, Content::FlatArtwork},
    {"run-length colour-mapped 8-bit, flat artwork", kTgaRleColourMapped, 8, Content::FlatArtwork},
    {"run-length 24-bit, real photograph", kTgaRleDirectColour, 24, Content::RealPhotograph},
};

// False for the real photograph where its package is not installed.
inline bool KindAvailable(const BenchKind& kind) {
    return kind.content != Content::RealPhotograph || std::filesystem::exists(kRealPhotographPath);
}

// Where stb_image's output differs from ours, so does its work: the
// table says so beside each kind.
inline const char* StbDoesBesides(const BenchKind& kind) {
    switch (kind.imageType & ~kTgaRleBit) {
        case kTgaColourMapped: return "expands to RGB";
        case kTgaDirectColour: return kind.pixelDepth == 32 ? "keeps alpha, swaps red and blue" : "swaps red and blue";
        default: return "nothing";
    }
}
inline bool StbDoesTheSame(const BenchKind& kind) {
    return (kind.imageType & ~kTgaRleBit) != kTgaColourMapped && (kind.imageType & ~kTgaRleBit) != kTgaDirectColour;
}

// The file of kind `k`, `size` pixels square, the same on every run; empty
// for a kind that is not available.
inline std::vector<uint8_t> BenchFile(size_t k, uint16_t size) {
    constexpr uint64_t kSeed = 20261224;
    const TgaPicture picture = GeneratePicture(kKinds[k], size, size, kSeed + k);
    if (picture.pixels.empty()) return {};
    return WriteTga(picture);
}
