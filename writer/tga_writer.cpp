#include "writer/tga_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxPacketPixels = 128;
constexpr uint8_t kRunPacket = 0x80;

bool SamePixel(const uint8_t* a, const uint8_t* b, size_t n) { return memcmp(a, b, n) == 0; }

// The pixels of the picture in stored order.
std::vector<uint8_t> StoredPixels(const TgaPicture& p) {
    const size_t pixelBytes = p.header().pixelBytes();
    const size_t rowBytes = pixelBytes * p.width;
    std::vector<uint8_t> out(rowBytes * p.height);
    if (out.empty()) return out;
    for (size_t y = 0; y < p.height; ++y) {
        const size_t from = p.bottomUp ? p.height - 1 - y : y;
        const uint8_t* src = p.pixels.data() + from * rowBytes;
        uint8_t* dst = out.data() + y * rowBytes;
        if (!p.rightToLeft) {
            memcpy(dst, src, rowBytes);
            continue;
        }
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
    if (colourMapType != 0 && h.mapEntryBytes() != 0) {
        h.mapLength = static_cast<uint16_t>(map.size() / h.mapEntryBytes());
    }
    h.xOrigin = xOrigin;
    h.yOrigin = yOrigin;
    h.width = width;
    h.height = height;
    h.pixelDepth = pixelDepth;
    h.descriptor = static_cast<uint8_t>((alphaBits & kTgaAlphaBitsMask) | (rightToLeft ? kTgaRightToLeft : 0) |
                                        (bottomUp ? 0 : kTgaTopToBottom));
    return h;
}

void AppendRlePackets(std::span<const uint8_t> pixels, size_t pixelBytes, std::vector<uint8_t>& out) {
    const size_t count = pixels.size() / pixelBytes;
    const uint8_t* base = pixels.data();
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < kMaxPacketPixels &&
               SamePixel(base + i * pixelBytes, base + (i + run) * pixelBytes, pixelBytes)) {
            ++run;
        }
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(kRunPacket | (run - 1)));
            out.insert(out.end(), base + i * pixelBytes, base + (i + 1) * pixelBytes);
            i += run;
            continue;
        }
        // A raw packet up to the next pair of equal pixels.
        size_t raw = 1;
        while (i + raw < count && raw < kMaxPacketPixels &&
               !(i + raw + 1 < count &&
                 SamePixel(base + (i + raw) * pixelBytes, base + (i + raw + 1) * pixelBytes, pixelBytes))) {
            ++raw;
        }
        out.push_back(static_cast<uint8_t>(raw - 1));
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

constexpr char kTga2Signature[] = "TRUEVISION-XFILE.";  // with its NUL: 18 bytes
constexpr size_t kShortText = 41;
constexpr size_t kCommentText = 81;

void PutWord(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
void PutLong(std::vector<uint8_t>& out, uint32_t v) {
    PutWord(out, static_cast<uint16_t>(v));
    PutWord(out, static_cast<uint16_t>(v >> 16));
}
// `room` bytes: the text cut to leave its NUL, then NULs.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t room) {
    const size_t kept = std::min(text.size(), room - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
    out.insert(out.end(), room - kept, 0);
}

void PutFooter(std::vector<uint8_t>& out, uint32_t extensionAt, uint32_t directoryAt) {
    PutLong(out, extensionAt);
    PutLong(out, directoryAt);
    out.insert(out.end(), kTga2Signature, kTga2Signature + sizeof kTga2Signature);
}

}  // namespace

std::vector<uint8_t> WriteTga2(const TgaPicture& picture) {
    std::vector<uint8_t> out = WriteTga(picture);
    PutFooter(out, 0, 0);
    return out;
}

std::vector<uint8_t> WriteTga2(const TgaPicture& picture, const TgaExtensionArea& a) {
    std::vector<uint8_t> out = WriteTga(picture);
    std::vector<uint32_t> fieldAt;
    for (const auto& [tag, data] : a.developerFields) {
        fieldAt.push_back(static_cast<uint32_t>(out.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    uint32_t directoryAt = 0;
    if (!a.developerFields.empty()) {
        directoryAt = static_cast<uint32_t>(out.size());
        PutWord(out, static_cast<uint16_t>(a.developerFields.size()));
        for (size_t i = 0; i < a.developerFields.size(); ++i) {
            PutWord(out, a.developerFields[i].first);
            PutLong(out, fieldAt[i]);
            PutLong(out, static_cast<uint32_t>(a.developerFields[i].second.size()));
        }
    }
    uint32_t stampAt = 0;
    if (!a.postageStamp.empty()) {
        stampAt = static_cast<uint32_t>(out.size());
        out.insert(out.end(), a.postageStamp.begin(), a.postageStamp.end());
    }
    const auto extensionAt = static_cast<uint32_t>(out.size());
    PutWord(out, a.sizeWord);
    PutText(out, a.author, kShortText);
    for (const std::string& line : a.comments) PutText(out, line, kCommentText);
    for (const uint16_t w : a.stamp) PutWord(out, w);
    PutText(out, a.jobName, kShortText);
    for (const uint16_t w : a.jobTime) PutWord(out, w);
    PutText(out, a.software, kShortText);
    PutWord(out, a.softwareVersion);
    out.push_back(static_cast<uint8_t>(a.softwareLetter));
    PutLong(out, a.keyColour);
    for (const uint16_t w : a.pixelAspect) PutWord(out, w);
    for (const uint16_t w : a.gamma) PutWord(out, w);
    PutLong(out, 0);  // no colour-correction table
    PutLong(out, stampAt);
    PutLong(out, 0);  // no scan-line table
    out.push_back(a.attributesType);
    PutFooter(out, extensionAt, directoryAt);
    return out;
}
