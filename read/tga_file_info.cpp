/*
 * Collects the image ID, then finds the footer from the end of the file and follows its two
 * offsets to the extension area and the developer directory. Ranges taken from the file are tested
 * with Fits before they are read or kept, against a limit that stops where the footer starts. A
 * part that fails the test is dropped with a line in `damage`, and what was already gathered is
 * still returned. The last functions turn stored text and ID bytes into something that can be
 * shown.
 */
#include "read/tga_file_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/little_endian.h"
#include "read/stream_read.h"
#include "text/text_escape.h"

namespace {

using namespace tga_ext;

// Types above this, 4, have no enumerator; the raw byte stays in the extension, but attributes()
// answers none for it.
constexpr uint8_t kHighestAttributes = static_cast<uint8_t>(TgaAttributes::Premultiplied);

// The size of `out` is the request, so size it first; a short read counts as failure, and an empty
// `out` succeeds.
bool ReadAll(HostStreamBase& stream, uint64_t position, std::vector<uint8_t>& out) {
    return ReadStreamAt(stream, position, out.data(), out.size()) == out.size();
}

// A field that fills its whole length has no NUL, so the search is bounded and the length serves
// as the end. "Ann  " followed by a NUL and leftover bytes gives "Ann".
std::string Text(const uint8_t* p, size_t length) {
    const auto* end = static_cast<const uint8_t*>(memchr(p, 0, length));
    std::string s(reinterpret_cast<const char*>(p), end != nullptr ? static_cast<size_t>(end - p) : length);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Whether `length` bytes from `offset` lie within the first `limit` bytes.
bool Fits(uint64_t offset, uint64_t length, uint64_t limit) { return offset <= limit && length <= limit - offset; }

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
// comparison. Empty text counts as ASCII.
bool Ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Needs all kTgaExtensionBytes bytes at `e`, as it checks no bounds. The three area offsets come
// out as stored and must go through CheckAreas before use.
TgaExtension ParseExtension(const uint8_t* e) {
    TgaExtension x;
    x.author = Text(e + kAuthorAt, kAuthorBytes);
    for (size_t i = 0; i < x.comments.size(); ++i) x.comments[i] = Text(e + kCommentAt + i * kCommentBytes, kCommentBytes);
    TgaDateTime t{LoadLe16(e + kDateAt), LoadLe16(e + kDateAt + 2), LoadLe16(e + kDateAt + 4),
                  LoadLe16(e + kDateAt + 6), LoadLe16(e + kDateAt + 8), LoadLe16(e + kDateAt + 10)};
    // The OR is 0 only when all six words are, so a stamp with just a year is kept; the values are
    // not checked for range.
    if (t.month | t.day | t.year | t.hour | t.minute | t.second) x.stamp = t;
    x.jobName = Text(e + kJobNameAt, kJobNameBytes);
    const std::array<uint16_t, 3> job{LoadLe16(e + kJobTimeAt), LoadLe16(e + kJobTimeAt + 2), LoadLe16(e + kJobTimeAt + 4)};
    if (job[0] | job[1] | job[2]) x.jobTime = job;
    x.software = Text(e + kSoftwareAt, kSoftwareBytes);
    x.softwareVersion = LoadLe16(e + kVersionAt);
    x.softwareLetter = static_cast<char>(e[kVersionLetterAt]);
    x.keyColour = LoadLe32(e + kKeyColourAt);
    x.pixelAspect = {LoadLe16(e + kAspectAt), LoadLe16(e + kAspectAt + 2)};
    x.gamma = {LoadLe16(e + kGammaAt), LoadLe16(e + kGammaAt + 2)};
    x.colourCorrectionOffset = LoadLe32(e + kColourCorrectionAt);
    x.postageStampOffset = LoadLe32(e + kPostageStampAt);
    x.scanLineOffset = LoadLe32(e + kScanLineAt);
    x.attributesType = e[kAttributesAt];
    return x;
}

// Drops every offset of the extension area that points outside the file,
// with a line for each.
void CheckAreas(TgaExtension& x, HostStreamBase& stream, const TgaHeader& h, uint64_t limit,
                std::vector<std::string>& damage) {
    // Offset 0 means the area is absent and adds no line. A bad offset is set to 0 through the
    // reference, so later code sees it as absent too.
    auto check = [&](uint32_t& offset, uint64_t bytes, const char* what) {
        if (offset == 0 || Fits(offset, bytes, limit)) return;
        damage.push_back(std::string(what) + " at " + std::to_string(offset) + " lies outside the file; ignored");
        offset = 0;
    };
    check(x.colourCorrectionOffset, kTgaColourCorrectionBytes, "the colour-correction table");
    check(x.scanLineOffset, uint64_t{h.height} * kTgaScanLineEntryBytes, "the scan-line table");
    // Only the stamp's size bytes can be checked at first; its pixel data can be measured once
    // they have been read.
    check(x.postageStampOffset, kTgaStampSizeBytes, "the postage stamp");
    if (x.postageStampOffset == 0) return;
    std::vector<uint8_t> size(kTgaStampSizeBytes);
    if (!ReadAll(stream, x.postageStampOffset, size)) return;
    // Stamp pixels are counted at the picture's own depth: 64 x 64 at 3 bytes is 12288 bytes after
    // the size bytes.
    const uint64_t bytes = uint64_t{size[0]} * size[1] * h.pixelBytes();
    if (!Fits(uint64_t{x.postageStampOffset} + kTgaStampSizeBytes, bytes, limit)) {
        damage.push_back("the postage stamp of " + std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                         " pixels does not fit in the file; ignored");
        x.postageStampOffset = 0;
        return;
    }
    x.postageStampSize = std::array<uint8_t, 2>{size[0], size[1]};
}

}  // namespace

// Version 150 with letter b gives "1.50b", and 5 gives "0.05". The largest word, 65535, gives
// "655.35", well within the buffer. A letter outside ASCII is left out.
std::string TgaExtension::softwareVersionText() const {
    if (softwareVersion == 0) return "";
    char text[16];
    snprintf(text, sizeof text, "%u.%02u", softwareVersion / 100u, softwareVersion % 100u);
    std::string s = text;
    if (softwareLetter != ' ' && softwareLetter != '\0' && static_cast<unsigned char>(softwareLetter) < 0x80) {
        s += softwareLetter;
    }
    return s;
}

// None covers both a missing extension and an unknown type, and differs from NoAlpha, which is a
// stored 0. The range test comes before the cast, so the result is always a named value.
std::optional<TgaAttributes> TgaFileInfo::attributes() const {
    if (!extension || extension->attributesType > kHighestAttributes) return std::nullopt;
    return static_cast<TgaAttributes>(extension->attributesType);
}

TgaFileInfo ReadTgaFileInfo(HostStreamBase& stream, const TgaHeader& h, std::optional<uint64_t> fileSize) {
    TgaFileInfo info;
    info.id.resize(h.idLength);
    // The first resize makes room and this one trims to what came, so a truncated ID keeps the
    // bytes that were there.
    info.id.resize(ReadStreamAt(stream, kTgaHeaderBytes, info.id.data(), info.id.size()));
    if (info.id.size() < h.idLength) info.damage.push_back("the image ID field is cut short by the end of the file");
    // The footer is found only by counting back from the end, so an unknown size, or one too small
    // for header and footer, ends the work here.
    if (!fileSize || *fileSize < kTgaHeaderBytes + kTgaFooterBytes) return info;

    std::vector<uint8_t> footer(kTgaFooterBytes);
    const uint64_t footerAt = *fileSize - kTgaFooterBytes;
    // A file of exactly 4 GiB still passes, since its last byte has the highest 32-bit position.
    if (*fileSize > kStreamPositionLimit) {
        info.damage.push_back("the footer lies past 4 GiB, beyond the stream's 32-bit positions; not read");
        return info;
    }
    if (!ReadAll(stream, footerAt, footer)) return info;
    // A missing signature is no damage: the file is simply taken as one without a TGA 2.0 footer,
    // and `tga2` stays false.
    if (memcmp(footer.data() + kTgaFooterSignatureAt, kTgaSignature, kTgaSignatureBytes) != 0) return info;
    info.tga2 = true;
    // Everything the footer points to lies after the header and before the footer.
    const uint64_t limit = footerAt;
    const uint32_t extensionAt = LoadLe32(footer.data() + kTgaFooterExtensionAt);
    const uint32_t directoryAt = LoadLe32(footer.data() + kTgaFooterDirectoryAt);

    if (extensionAt != 0) {
        std::vector<uint8_t> area(kTgaExtensionBytes);
        // The order of these tests matters: the range is checked before the read, and the size
        // word means something only after it.
        if (extensionAt < kTgaHeaderBytes || !Fits(extensionAt, kTgaExtensionBytes, limit)) {
            info.damage.push_back("the extension area at " + std::to_string(extensionAt) +
                                  " does not fit in the file; ignored");
        } else if (!ReadAll(stream, extensionAt, area)) {
            info.damage.push_back("the extension area cannot be read; ignored");
        } else if (const uint16_t size = LoadLe16(area.data() + kSizeAt); size != kTgaExtensionBytes) {
            info.damage.push_back("the extension area's size word is " + std::to_string(size) + ", not " +
                                  std::to_string(kTgaExtensionBytes) + "; ignored");
        } else {
            info.extension = ParseExtension(area.data());
            // Moved only after parsing, which reads from it. This copy keeps the offsets as
            // stored, while CheckAreas below may clear those in the parsed extension.
            info.extensionArea = std::move(area);
            // An unknown type costs only the attributes; the rest of the extension stays in use.
            if (info.extension->attributesType > kHighestAttributes) {
                info.damage.push_back("unknown attributes type " + std::to_string(info.extension->attributesType) +
                                      "; ignored");
            }
            CheckAreas(*info.extension, stream, h, limit, info.damage);
        }
    }
    if (directoryAt != 0) {
        std::vector<uint8_t> count(kTgaDeveloperCountBytes);
        if (directoryAt < kTgaHeaderBytes || !Fits(directoryAt, kTgaDeveloperCountBytes, limit) ||
            !ReadAll(stream, directoryAt, count)) {
            info.damage.push_back("the developer directory at " + std::to_string(directoryAt) +
                                  " does not fit in the file; ignored");
            // The directory is the last part read, so returning here loses nothing else.
            return info;
        }
        const uint64_t entries = LoadLe16(count.data());
        // Checked before the table is allocated, so a false count cannot ask for more memory than
        // the file has bytes for.
        if (!Fits(uint64_t{directoryAt} + kTgaDeveloperCountBytes, entries * kTgaDeveloperEntryBytes, limit)) {
            info.damage.push_back("the developer directory's " + std::to_string(entries) +
                                  " entries do not fit in the file; ignored");
            return info;
        }
        std::vector<uint8_t> table(entries * kTgaDeveloperEntryBytes);
        if (!ReadAll(stream, uint64_t{directoryAt} + kTgaDeveloperCountBytes, table)) return info;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* p = table.data() + i * kTgaDeveloperEntryBytes;
            // An entry is a 16-bit tag, a 32-bit offset at byte 2 and a 32-bit size at byte 6, all
            // little-endian.
            const TgaDeveloperTag tag{LoadLe16(p), LoadLe32(p + 2), LoadLe32(p + 6)};
            if (!Fits(tag.offset, tag.size, limit)) {
                info.damage.push_back("developer tag " + std::to_string(tag.tag) + " lies outside the file; ignored");
                // A bad tag drops only itself; the ones after it are still examined.
                continue;
            }
            info.developerTags.push_back(tag);
        }
    }
    return info;
}

// Bytes 41 00 give "A", but 01 00 gives "0100": the hex form keeps the trailing NULs that the text
// form drops. An empty or all-NUL field counts as text and gives an empty string.
std::string IdFieldText(const std::vector<uint8_t>& id, bool* isText) {
    size_t length = id.size();
    while (length > 0 && id[length - 1] == 0) --length;
    const bool text = std::all_of(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(length),
                                  [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
    if (isText != nullptr) *isText = text;
    if (text) return std::string(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(length));
    std::string hex;
    for (const uint8_t b : id) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

// A lone byte E9 is not valid UTF-8 and so counts as Latin-1, while the pair C3 A9 is taken as
// UTF-8.
bool TextIsLatin1(const std::string& stored) { return Ascii(stored) || !IsUtf8(stored); }

std::string TextAsUtf8(const std::string& stored) {
    // ASCII reads the same in both encodings, so only Latin-1 text with high bytes needs
    // converting.
    if (!TextIsLatin1(stored) || Ascii(stored)) return stored;
    return Latin1AsUtf8(stored);
}
