// Where a TGA 2.0 file keeps what it says of itself: the footer in its last
// 26 bytes, the extension area the footer points to, and the developer
// directory. Offsets are in bytes from the start of each area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/little_endian.h"

// The footer: the extension area's offset, the developer directory's, then
// the signature with its NUL.
constexpr size_t kTgaFooterBytes = 26;
constexpr size_t kTgaFooterExtensionAt = 0;
constexpr size_t kTgaFooterDirectoryAt = 4;
constexpr size_t kTgaFooterSignatureAt = 8;
constexpr char kTgaSignature[] = "TRUEVISION-XFILE.";
constexpr size_t kTgaSignatureBytes = sizeof kTgaSignature;  // with its NUL
static_assert(kTgaFooterSignatureAt + kTgaSignatureBytes == kTgaFooterBytes);

// The footer, at the end of `out`; an offset of 0 points to nothing.
inline void AppendTgaFooter(std::vector<uint8_t>& out, uint32_t extensionAt, uint32_t directoryAt) {
    const size_t at = out.size();
    out.resize(at + kTgaFooterBytes);
    StoreLe32(out.data() + at + kTgaFooterExtensionAt, extensionAt);
    StoreLe32(out.data() + at + kTgaFooterDirectoryAt, directoryAt);
    memcpy(out.data() + at + kTgaFooterSignatureAt, kTgaSignature, kTgaSignatureBytes);
}

// The extension area, whose first word holds its own size. Texts are
// NUL-terminated within their room.
constexpr size_t kTgaExtensionBytes = 495;
namespace tga_ext {
constexpr size_t kSizeAt = 0;
constexpr size_t kAuthorAt = 2, kAuthorBytes = 41;
constexpr size_t kCommentAt = 43, kCommentBytes = 81, kCommentLines = 4;
constexpr size_t kDateAt = 367;         // month, day, year, hour, minute, second
constexpr size_t kDateWords = 6;
constexpr size_t kJobNameAt = 379, kJobNameBytes = 41;
constexpr size_t kJobTimeAt = 420;      // hours, minutes, seconds
constexpr size_t kJobTimeWords = 3;
constexpr size_t kSoftwareAt = 426, kSoftwareBytes = 41;
constexpr size_t kVersionAt = 467;      // times 100
constexpr size_t kVersionLetterAt = 469;
constexpr size_t kKeyColourAt = 470;
constexpr size_t kAspectAt = 474;       // numerator, denominator
constexpr size_t kGammaAt = 478;        // numerator, denominator
// Three offsets into the file: the colour-correction table, the postage
// stamp and the scan-line table.
constexpr size_t kColourCorrectionAt = 482;
constexpr size_t kPostageStampAt = 486;
constexpr size_t kScanLineAt = 490;
constexpr size_t kAttributesAt = 494;

static_assert(kAuthorAt == kSizeAt + 2 && kCommentAt == kAuthorAt + kAuthorBytes);
static_assert(kDateAt == kCommentAt + kCommentLines * kCommentBytes && kJobNameAt == kDateAt + 2 * kDateWords);
static_assert(kJobTimeAt == kJobNameAt + kJobNameBytes && kSoftwareAt == kJobTimeAt + 2 * kJobTimeWords);
static_assert(kVersionAt == kSoftwareAt + kSoftwareBytes && kVersionLetterAt == kVersionAt + 2);
static_assert(kKeyColourAt == kVersionLetterAt + 1 && kAspectAt == kKeyColourAt + 4 && kGammaAt == kAspectAt + 4);
static_assert(kColourCorrectionAt == kGammaAt + 4 && kPostageStampAt == kColourCorrectionAt + 4 &&
              kScanLineAt == kPostageStampAt + 4 && kAttributesAt == kScanLineAt + 4);
static_assert(kAttributesAt + 1 == kTgaExtensionBytes);
}  // namespace tga_ext

// The areas the extension area points to.
constexpr size_t kTgaColourCorrectionBytes = 256 * 4 * 2;  // 256 entries of four 16-bit words
constexpr size_t kTgaStampSizeBytes = 2;                   // width, height; then the pixels
constexpr size_t kTgaScanLineEntryBytes = 4;               // one offset a row
// The developer directory: a count word, then a tag, offset and size each.
constexpr size_t kTgaDeveloperCountBytes = 2;
constexpr size_t kTgaDeveloperEntryBytes = 10;
