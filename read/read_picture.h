// One TGA file to one top-down picture, in process: the header read and
// judged by us, the pixels decoded by the loaded filter, rows turned upright
// and mirrored as the header says, and handed to a sink in output order.
// Whatever the input, the work and the memory are bounded by the options.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "read/decoder.h"
#include "read/filter_library.h"
#include "read/host_stream.h"
#include "read/tga_header.h"
#include "read/alpha_rules.h"
#include "format/pixel_layout.h"

// How the reading of a picture ended: every row as stored; every row with
// those the data lacks filled; nothing delivered; or stopped because the
// output failed.
enum class ReadOutcome { Ok, Incomplete, Refused, OutputFailed };

// The limits of a reader whose caller names none. A reader shares its
// process with its caller's work: a smaller budget than a converter's.
constexpr uint64_t kReadMaxPixels = uint64_t{1} << 28;
constexpr uint64_t kReadMemoryBudget = uint64_t{32} << 20;

struct ReadOptions {
    uint64_t maxPixels = kReadMaxPixels;
    // Bytes a bottom-up image may take in memory before it is decoded in bands.
    uint64_t memoryBudget = kReadMemoryBudget;
    // Skip the header plausibility test (the filter still refuses what it cannot open).
    bool force = false;
    AlphaMode alpha = AlphaMode::Auto;
    // Convert the file's postage stamp in place of its image.
    bool thumbnail = false;
    // Called now and then with work done and work in all (rows decoded).
    std::function<void(uint64_t done, uint64_t total)> progress;
    // Files converting at once in this process; their threads share the cores.
    unsigned concurrentJobs = 1;
};

// Receives the layout once, then every row top-down, each valid during its
// call. A false answer means the output failed: conversion stops.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    virtual bool begin(const PixelLayout& layout) = 0;
    virtual bool row(uint32_t y, std::span<const uint8_t> bytes) = 0;
};

struct ReadReport {
    ReadOutcome status = ReadOutcome::Ok;
    std::string error;                  // one line, no file name; empty when the output is whole
    std::vector<std::string> warnings;  // one line each, no file name
    std::optional<TgaHeader> header;    // as we read it, when there were 18 bytes
    // The first row, in stored order, whose data the file does not hold.
    std::optional<uint32_t> firstMissingRow;
    uint64_t outOfPalette = 0;          // pixels whose index has no palette entry
    bool banded = false;                // decoded in bands from checkpoints
    std::string alpha;                  // what became of the alpha, and why
    bool alphaCarried = false;          // the pixels or map entries have alpha bits to judge
    // Of a refusal: over a limit (--max-pixels, 32-bit positions), of a type
    // or depth not converted, or what the filter answered.
    bool overLimit = false;
    bool unsupported = false;
    DecodeErrorCode decodeError = DecodeErrorCode::None;
};

ReadReport ReadPicture(const FilterLibrary& library, HostStreamBase& stream, const ReadOptions& options,
                       ImageSink& sink);

// The first 18 bytes as the filter will see them: missing bytes read 0xFF.
// None when the stream holds no byte at all; `present` gets how many it holds.
std::optional<TgaHeader> ReadStreamHeader(HostStreamBase& stream, size_t* present = nullptr);
// "header cut short: 10 of 18 bytes"
std::string ShortHeaderReason(size_t present);
// "image of W x H pixels is over the limit of N (--max-pixels)"
std::string OverPixelLimitReason(const TgaHeader& header, uint64_t maxPixels);

struct TgaFileInfo;

// The header in words, one field a line, and as one JSON object; `fileSize`
// is shown when known. Of a header cut short at `present` bytes only the
// fields those bytes hold are shown; with `file`, also the ID field, the
// TGA 2.0 fields and the areas found damaged.
std::string HeaderText(const TgaHeader& header, std::optional<uint64_t> fileSize, size_t present = kTgaHeaderBytes,
                       const TgaFileInfo* file = nullptr);
std::string HeaderJson(const TgaHeader& header, std::optional<uint64_t> fileSize, const std::string& name,
                       size_t present = kTgaHeaderBytes, const TgaFileInfo* file = nullptr);
