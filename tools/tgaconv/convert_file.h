// One input to one picture through libtga-read: the reader opened over the
// input, the rows pulled top-down into the encoder, the reader's answers
// turned into tgaconv's statuses and messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/tgaconv/encode/memory_account.h"
#include "tools/tgaconv/encode/picture.h"
#include "tools/tgaconv/exit_status.h"
#include "tools/tgaconv/input_files.h"

struct ConvertSettings {
    uint64_t maxPixels = kConvertMaxPixels;
    // Bytes the conversion may hold: what the sink takes of them as it
    // begins (see MemoryAccount), and what a bottom-up image may take of
    // the rest before it is decoded in bands.
    uint64_t memoryBudget = kConvertMemoryBudget;
    // Skip the header plausibility test (the filter still refuses what it cannot open).
    bool force = false;
    tga_alpha_mode alpha = TGA_ALPHA_AUTO;
    // Keep none of what the file says of itself (text, time, gamma, aspect).
    bool strip = false;
    // Convert the file's postage stamp in place of its image.
    bool thumbnail = false;
    // Called now and then with work done and work in all (rows decoded).
    std::function<void(uint64_t done, uint64_t total)> progress;
    // Files converting at once in this process; their threads share the cores.
    unsigned concurrentJobs = 1;
};

// auto, keep, drop; false for another name.
bool AlphaModeNamed(const std::string& name, tga_alpha_mode* mode);

struct ConvertResult {
    ExitStatus status = ExitStatus::Ok;
    std::string error;                  // one line, no file name; empty when the output is whole
    std::vector<std::string> warnings;  // one line each, no file name
    // The header as stored, once the picture could be opened.
    uint32_t width = 0, height = 0;
    uint8_t imageType = 0, pixelDepth = 0;
    bool banded = false;                // decoded in bands from checkpoints
    std::string alpha;                  // what became of the alpha, and why
    bool alphaCarried = false;          // the pixels or map entries have alpha bits to judge

    int exitStatus() const { return static_cast<int>(status); }
};

// Throws std::bad_alloc where memory ran out. `memory` is the account the
// sink takes its part from as it begins (an account of
// settings.memoryBudget); the decode gets what it leaves. Without one the
// decode has settings.memoryBudget to itself.
ConvertResult ConvertInput(OpenedInput& in, const std::string& filterPath, const ConvertSettings& settings,
                           PictureSink& sink, MemoryAccount& memory);
ConvertResult ConvertInput(OpenedInput& in, const std::string& filterPath, const ConvertSettings& settings,
                           PictureSink& sink);

// The filter can be loaded from `path`; else `error` says why.
bool FilterLoads(const std::string& path, std::string* error);
