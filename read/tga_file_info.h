// What a TGA file says of itself beyond the header: the image ID field, and
// in a TGA 2.0 file the footer's extension area and developer directory.
// Every offset and size is checked against the file; an area that does not
// fit is reported as damaged and then ignored, never trusted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/tga2_layout.h"
#include "read/host_stream.h"
#include "read/tga_header.h"

// Attributes types of the extension area: what the fourth byte of a 32-bit
// pixel (the top bit of a 16-bit one) means.
enum class TgaAttributes : uint8_t {
    NoAlpha = 0,
    UndefinedIgnore = 1,
    UndefinedRetain = 2,
    Alpha = 3,
    Premultiplied = 4,
};

struct TgaDateTime {
    uint16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
};

struct TgaRatio {
    uint16_t numerator = 0, denominator = 0;
    bool set() const { return denominator != 0; }
    double value() const { return static_cast<double>(numerator) / denominator; }
};

struct TgaExtension {
    // Text fields as stored, up to their first NUL, trailing spaces dropped.
    std::string author;
    std::array<std::string, tga_ext::kCommentLines> comments;
    std::optional<TgaDateTime> stamp;          // none when all six words are 0
    std::string jobName;
    std::optional<std::array<uint16_t, tga_ext::kJobTimeWords>> jobTime;  // hours, minutes, seconds
    std::string software;
    uint16_t softwareVersion = 0;              // times 100; 0: none
    char softwareLetter = ' ';
    uint32_t keyColour = 0;                    // A, R, G, B from the top byte down
    TgaRatio pixelAspect;
    TgaRatio gamma;
    uint32_t colourCorrectionOffset = 0;       // 0 when none, or when damaged
    uint32_t postageStampOffset = 0;
    uint32_t scanLineOffset = 0;
    uint8_t attributesType = 0;
    std::optional<std::array<uint8_t, 2>> postageStampSize;  // width, height

    // "1.5b": the version and its letter; empty when none.
    std::string softwareVersionText() const;
};

struct TgaDeveloperTag {
    uint16_t tag = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct TgaFileInfo {
    std::vector<uint8_t> id;                   // the image ID field as stored
    bool tga2 = false;                         // the footer's signature is there
    std::optional<TgaExtension> extension;     // present and sound
    // The extension area as stored, when present and sound: the postage
    // stamp's file carries a copy of it.
    std::vector<uint8_t> extensionArea;
    std::vector<TgaDeveloperTag> developerTags;  // those that fit in the file
    std::vector<std::string> damage;           // one line per area ignored

    // The attributes type when the extension area says one, else none.
    std::optional<TgaAttributes> attributes() const;
};

// Reads the ID field, the footer and what it points to; `fileSize` bounds
// every area (without it only the ID field is read).
TgaFileInfo ReadTgaFileInfo(HostStreamBase& stream, const TgaHeader& header, std::optional<uint64_t> fileSize);

// The ID field as text when every byte is printable ASCII (trailing NULs
// dropped), else as hex digits; `isText` says which.
std::string IdFieldText(const std::vector<uint8_t>& id, bool* isText);

// Stored text as UTF-8: already UTF-8 when it decodes as such, else Latin-1.
std::string TextAsUtf8(const std::string& stored);
// Whether the stored text is Latin-1 as it stands (ASCII, or not UTF-8).
bool TextIsLatin1(const std::string& stored);
