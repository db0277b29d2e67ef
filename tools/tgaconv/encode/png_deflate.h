// The ways a PNG's rows become its image data: each takes the rows as
// delivered, filters them and writes one zlib stream as IDAT chunks.
// png_writer.cpp chooses among them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tools/tgaconv/encode/parallel_deflate.h"

// How every row is filtered, on whichever thread.
struct PngRows {
    int filters = 0;  // PNG_FILTER_* bits, with kPngChooseByEntropy
    uint32_t pixelBytes = 0;
    uint64_t rowBytes = 0;
    uint32_t height = 0;

    uint64_t filteredBytes() const { return (rowBytes + 1) * height; }
};

// Receives the zlib stream in pieces, in order, each written as IDAT; false
// stops the stream.
using IdatOutput = std::function<bool(std::span<const uint8_t>)>;

class PngDeflate {
public:
    virtual ~PngDeflate() = default;
    // The next row, unfiltered.
    virtual bool row(std::span<const uint8_t> bytes) = 0;
    // After the last row: the rest of the stream.
    virtual bool finish() = 0;
};

// What deflates the rows held on this thread: ISA-L's igzip at its level 1,
// the whole picture at once or in bands of `bandRows` rows primed with the
// band before; or in bands of `bandRows` rows, each starting afresh, by
// the ways of `engine` (libdeflate at `libdeflateLevel`, the long-match
// deflate, the run-length deflate: see DeflateEngine).
struct HeldPlan {
    bool igzip = false;
    DeflateEngine engine = DeflateEngine::LibdeflateOrRuns;
    int libdeflateLevel = 6;
    uint32_t bandRows = UINT32_MAX;
};

// The filtered rows held, and deflated when the last row is in or a band is full.
std::unique_ptr<PngDeflate> MakeHeldPngDeflate(const PngRows& rows, HeldPlan plan, IdatOutput output);
// Each row filtered and handed to zlib as it comes; nullptr when zlib refused the settings.
std::unique_ptr<PngDeflate> MakeStreamPngDeflate(const PngRows& rows, int level, int strategy, IdatOutput output);

// Bands of `bandRows` rows, filtered and deflated on a pool of `threads`, at
// most `inFlight` held at once.
struct BandPlan {
    uint32_t bandRows = 1;
    unsigned threads = 1;
    unsigned inFlight = 1;
    int level = 6;
    int strategy = 0;
    DeflateEngine engine = DeflateEngine::Zlib;
    // DeflateEngine::Trials: the runner-up filtering of each band goes to
    // level 12 too (ParallelDeflate::addTrials).
    bool trialRunnerUp = false;
};
std::unique_ptr<PngDeflate> MakeBandPngDeflate(const PngRows& rows, const BandPlan& plan, IdatOutput output);
