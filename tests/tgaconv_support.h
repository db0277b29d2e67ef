// What the suites of tgaconv share: running the built program, a scratch
// folder, files in and out, and PNG files read back with libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "read/read_picture.h"
#include "tools/tgaconv/exit_status.h"
#include "writer/tga_writer.h"

struct ProgramRun {
    int status = -1;  // the exit status, or -1 when the program did not exit
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs a shell command line; its standard output and error are captured.
ProgramRun Shell(const std::string& command);
// Each argument in single quotes, separated by spaces.
std::string Quoted(std::initializer_list<std::string> arguments);
// tgaconv with these arguments: a command line's words, or each one quoted.
ProgramRun Tgaconv(const std::string& arguments);
ProgramRun Tgaconv(std::initializer_list<std::string> arguments);

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// A PNG decoded to 8-bit samples: palettes expanded to RGB.
struct PngImage {
    uint32_t width = 0, height = 0;
    uint32_t channels = 0;      // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    bool palette = false;       // stored as a palette
    std::vector<uint8_t> pixels;  // top-down
    std::string error;          // set when the file is no PNG
};
PngImage ReadPng(const std::string& path);

// What tgaconv must make of a picture our writer encoded, as ReadPng gives
// it: grey 1, grey with alpha 2, colour with alpha 4 (32-bit pixels or map
// entries, 16-bit ones with one alpha bit, unless every alpha is alike and
// so taken as opaque), everything else 3 channels.
PngImage ExpectedImage(const TgaPicture& picture);

// A bottom-up 24-bit picture of varied pixels, run-length encoded when `rle`.
TgaPicture Pattern24(uint16_t width, uint16_t height, bool rle, bool bottomUp = true);

// Keeps the converted picture; notes rows that come out of order or short.
struct KeptPicture : ImageSink {
    PixelLayout layout;
    std::vector<uint8_t> pixels;
    uint32_t rows = 0;
    bool outOfOrder = false;

    bool begin(const PixelLayout& l) override;
    bool row(uint32_t y, std::span<const uint8_t> bytes) override;
};

struct Converted {
    ReadReport report;
    KeptPicture picture;
};

// The conversion in process, through the filter loaded as the tests load it.
Converted ConvertInMemory(std::vector<uint8_t> file, uint64_t memoryBudget);

// Folder of the committed samples.
std::string SamplesDir();
