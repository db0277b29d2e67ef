// Finding what tgaconv reads: the inputs and the filter library.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tgaconv/exit_status.h"
#include "tga_read.h"

struct InputLimits {
    uint64_t maxPixels = kConvertMaxPixels;
    bool force = false;  // spool what a header we would refuse announces, too
};

// An input as the reader reads it: positioned reads of a descriptor.
class OpenedInput {
public:
    OpenedInput() = default;
    OpenedInput(OpenedInput&& other) noexcept;
    OpenedInput& operator=(OpenedInput&& other) noexcept;
    ~OpenedInput();

    bool open() const { return fd_ >= 0; }
    // The stream for tga_read_open_io, with this object as its user.
    static const tga_io kIo;
    int64_t read(void* buffer, size_t size);
    int seek(uint64_t offset);
    int size(uint64_t* bytes) const;

    // Why there is no input, or why it stops after the header.
    std::string error;
    // False when copying stopped after a header we refuse: the input holds
    // the header alone, and its length is not told.
    bool whole = true;

private:
    friend OpenedInput OpenInput(const std::string& name, const InputLimits& limits);
    friend class InputSpool;
    int fd_ = -1;
    uint64_t position_ = 0;
};

// A file, or for "-" standard input, used in place when it is a regular
// file. A pipe, a device or a socket is copied to an unnamed temporary file
// in $TMPDIR (the filter seeks), no further than the largest file its
// header allows within `limits`. Opening never waits for a writer.
OpenedInput OpenInput(const std::string& name, const InputLimits& limits);

// A reader of what the input says of itself, no pixel: closed with it.
struct InfoReader {
    tga_reader* reader = nullptr;
    InfoReader() = default;
    InfoReader(const InfoReader&) = delete;
    InfoReader& operator=(const InfoReader&) = delete;
    ~InfoReader() { tga_read_close(reader); }
};
// Opens `reader` over `in` for its header and TGA 2.0 fields alone, with
// `name` for its JSON record.
void ReadInfo(OpenedInput& in, const std::string& name, InfoReader& reader);

// "image of W x H pixels is over the limit of N (--max-pixels)"
std::string OverPixelLimitReason(uint32_t width, uint32_t height, uint64_t maxPixels);

// The filter library: `explicit` when given, else $TGACONV_FILTER, else
// beside the program where the build and the install put it.
std::string FilterPath(const std::string& explicitPath);
