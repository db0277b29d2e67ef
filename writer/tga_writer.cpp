/*
 * Serialises a picture held top row first and left to right into TGA bytes: header, ID, colour
 * map, then the pixels, raw or packed. WriteTga makes the base file, and StoredPixels applies the
 * orientation flags before any packing. Both forms of WriteTga2 append to that result; the second
 * adds developer fields, their directory, a postage stamp and the extension area. Each offset is
 * the size of the output just before its part is appended, so the footer, which carries offsets,
 * comes last.
 */
#include "writer/tga_writer.h"

#include <algorithm>
#include <cstring>

#include "format/little_endian.h"
#include "format/rle_packet.h"
#include "format/tga2_layout.h"

namespace {

bool SamePixel(const uint8_t* a, const uint8_t* b, size_t n) { return memcmp(a, b, n) == 0; }

// The pixels of the picture in stored order.
std::vector<uint8_t> StoredPixels(const TgaPicture& p) {
    // `pixels` must hold width times height whole pixels: the copies below read that much without
    // looking at its size.
    const size_t pixelBytes = p.header().pixelBytes();
    const size_t rowBytes = pixelBytes * p.width;
    std::vector<uint8_t> out(rowBytes * p.height);
    // With a zero width the loop would still run for each row, on pointers that may be null.
    if (out.empty()) return out;
    for (size_t y = 0; y < p.height; ++y) {
        // For a bottom-up picture of 16 rows, stored row 0 is picture row 15.
        const size_t from = p.bottomUp ? p.height - 1 - y : y;
        const uint8_t* src = p.pixels.data() + from * rowBytes;
        uint8_t* dst = out.data() + y * rowBytes;
        if (!p.rightToLeft) {
            memcpy(dst, src, rowBytes);
            continue;
        }
        // Whole pixels change places, the bytes within each keeping their order: in a row of 24,
        // stored column 0 is picture column 23.
        for (size_t x = 0; x < p.width; ++x) {
            memcpy(dst + x * pixelBytes, src + (p.width - 1 - x) * pixelBytes, pixelBytes);
        }
    }
    return out;
}

}  // namespace

TgaHeader TgaPicture::header() const {
    TgaHeader h;
    h.idLength = static_cast<uint8_t>(id.size());
    h.colourMapType = colourMapType;
    h.imageType = imageType;
    h.mapFirstEntry = mapFirstEntry;
    h.mapEntryBits = mapEntryBits;
    // The entry count comes from the map's size: 96 bytes of 3-byte entries make 32. The test for
    // zero keeps an unset entry size from dividing by zero.
    if (colourMapType != 0 && h.mapEntryBytes() != 0) {
        h.mapLength = static_cast<uint16_t>(map.size() / h.mapEntryBytes());
    }
    h.xOrigin = xOrigin;
    h.yOrigin = yOrigin;
    h.width = width;
    h.height = height;
    h.pixelDepth = pixelDepth;
    // The descriptor's row bit is set for top to bottom, the reverse of `bottomUp`.
    h.descriptor = static_cast<uint8_t>((alphaBits & kTgaAlphaBitsMask) | (rightToLeft ? kTgaRightToLeft : 0) |
                                        (bottomUp ? 0 : kTgaTopToBottom));
    return h;
}

// Greedy packing: each position is first measured for a run, and only a pixel unlike its
// successor, or the last one, starts a raw packet. One-byte pixels 5 5 5 1 2 7 7 give a run of
// three 5s, a raw packet of 1 2 and a run of two 7s. `pixelBytes` must not be 0, and trailing
// bytes short of a whole pixel are left out.
void AppendRlePackets(std::span<const uint8_t> pixels, size_t pixelBytes, std::vector<uint8_t>& out) {
    const size_t count = pixels.size() / pixelBytes;
    const uint8_t* base = pixels.data();
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < kTgaMaxPacketPixels &&
               SamePixel(base + i * pixelBytes, base + (i + run) * pixelBytes, pixelBytes)) {
            ++run;
        }
        if (run >= 2) {
            out.push_back(TgaPacketByte(true, run));
            out.insert(out.end(), base + i * pixelBytes, base + (i + 1) * pixelBytes);
            i += run;
            continue;
        }
        // A raw packet up to the next pair of equal pixels.
        size_t raw = 1;
        // Looks one pixel ahead, so a pair is left for a run packet of its own. The last pixel has
        // no successor to compare and simply joins the raw packet.
        while (i + raw < count && raw < kTgaMaxPacketPixels &&
               !(i + raw + 1 < count &&
                 SamePixel(base + (i + raw) * pixelBytes, base + (i + raw + 1) * pixelBytes, pixelBytes))) {
            ++raw;
        }
        out.push_back(TgaPacketByte(false, raw));
        out.insert(out.end(), base + i * pixelBytes, base + (i + raw) * pixelBytes);
        i += raw;
    }
}

std::vector<uint8_t> WriteTga(const TgaPicture& p) {
    const TgaHeader h = p.header();
    std::vector<uint8_t> out(kTgaHeaderBytes);
    EncodeTgaHeader(h, out.data());
    out.insert(out.end(), p.id.begin(), p.id.begin() + std::min<size_t>(p.id.size(), UINT8_MAX));
    if (p.colourMapType != 0) out.insert(out.end(), p.map.begin(), p.map.end());

    const std::vector<uint8_t> stored = StoredPixels(p);
    if (!h.runLength()) {
        out.insert(out.end(), stored.begin(), stored.end());
        return out;
    }
    const size_t pixelBytes = h.pixelBytes();
    // Packed as one sequence, a run may carry on from the end of one row into the next; otherwise
    // each row is packed alone and begins with a new packet.
    if (p.packetsCrossRows) {
        AppendRlePackets(stored, pixelBytes, out);
        return out;
    }
    const size_t rowBytes = pixelBytes * p.width;
    for (size_t y = 0; y < p.height; ++y) {
        AppendRlePackets(std::span(stored).subspan(y * rowBytes, rowBytes), pixelBytes, out);
    }
    return out;
}

namespace {

// `room` bytes at `at`: the text cut to leave its NUL (the area is zeroed).
void PutText(uint8_t* at, const std::string& text, size_t room) {
    memcpy(at, text.data(), std::min(text.size(), room - 1));
}

template <size_t N>
void PutWords(uint8_t* at, const std::array<uint16_t, N>& words) {
    for (size_t i = 0; i < N; ++i) StoreLe16(at + 2 * i, words[i]);
}

// The extension area, its offsets to tables we never write left 0.
void PutExtension(std::vector<uint8_t>& out, const TgaExtensionArea& a, uint32_t stampAt) {
    using namespace tga_ext;
    const size_t at = out.size();
    out.resize(at + kTgaExtensionBytes);
    // Taken only after the resize, which may move the buffer.
    uint8_t* e = out.data() + at;
    // Written as the caller gave it, not derived from the bytes appended, so the two can differ.
    StoreLe16(e + kSizeAt, a.sizeWord);
    PutText(e + kAuthorAt, a.author, kAuthorBytes);
    // Each comment line has its own field and its own NUL, so a long line is cut rather than
    // running into the next.
    for (size_t i = 0; i < a.comments.size(); ++i) PutText(e + kCommentAt + i * kCommentBytes, a.comments[i], kCommentBytes);
    PutWords(e + kDateAt, a.stamp);
    PutText(e + kJobNameAt, a.jobName, kJobNameBytes);
    PutWords(e + kJobTimeAt, a.jobTime);
    PutText(e + kSoftwareAt, a.software, kSoftwareBytes);
    StoreLe16(e + kVersionAt, a.softwareVersion);
    e[kVersionLetterAt] = static_cast<uint8_t>(a.softwareLetter);
    StoreLe32(e + kKeyColourAt, a.keyColour);
    PutWords(e + kAspectAt, a.pixelAspect);
    PutWords(e + kGammaAt, a.gamma);
    StoreLe32(e + kPostageStampAt, stampAt);
    e[kAttributesAt] = a.attributesType;
}

}  // namespace

std::vector<uint8_t> WriteTga2(const TgaPicture& picture) {
    std::vector<uint8_t> out = WriteTga(picture);
    // Zero offsets mean that there is neither an extension area nor a developer directory.
    AppendTgaFooter(out, 0, 0);
    return out;
}

std::vector<uint8_t> WriteTga2(const TgaPicture& picture, const TgaExtensionArea& a) {
    std::vector<uint8_t> out = WriteTga(picture);
    std::vector<uint32_t> fieldAt;
    for (const auto& [tag, data] : a.developerFields) {
        // Noted before the data goes in, and in field order, so that `fieldAt[i]` is the start of
        // field i when the directory is written.
        fieldAt.push_back(static_cast<uint32_t>(out.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    uint32_t directoryAt = 0;
    if (!a.developerFields.empty()) {
        directoryAt = static_cast<uint32_t>(out.size());
        // A count, then ten bytes for each field: tag, offset and size. Three fields make a
        // directory of 32 bytes.
        AppendLe16(out, static_cast<uint16_t>(a.developerFields.size()));
        for (size_t i = 0; i < a.developerFields.size(); ++i) {
            AppendLe16(out, a.developerFields[i].first);
            AppendLe32(out, fieldAt[i]);
            AppendLe32(out, static_cast<uint32_t>(a.developerFields[i].second.size()));
        }
    }
    // Stays 0 without a stamp, and the extension area then records that there is none.
    uint32_t stampAt = 0;
    if (!a.postageStamp.empty()) {
        stampAt = static_cast<uint32_t>(out.size());
        out.insert(out.end(), a.postageStamp.begin(), a.postageStamp.end());
    }
    // Read before PutExtension makes the output longer; the stamp is already in place, as the area
    // stores its offset.
    const auto extensionAt = static_cast<uint32_t>(out.size());
    PutExtension(out, a, stampAt);
    AppendTgaFooter(out, extensionAt, directoryAt);
    return out;
}
