/*
 * Assembles TGA files and run-length packets as byte vectors, so that a test states the very bytes
 * a reader will get. RunPacket, RawPacket, Ramp and Cat make image data, ImageFile puts it into a
 * TgaFile, and bytes() lays that out in file order. The sizes of map and data are not compared
 * with the header fields, so a file that contradicts its own header can be described too.
 */
#include "tests/support/tga_file.h"

#include <algorithm>

#include "format/rle_packet.h"
#include "read/tga_header.h"

std::vector<uint8_t> TgaFile::bytes() const {
    TgaHeader h;
    // An ID may have at most 255 bytes, the most this one-byte field can state.
    h.idLength = static_cast<uint8_t>(id.size());
    h.colourMapType = colourMapType;
    h.imageType = imageType;
    h.mapFirstEntry = mapFirstEntry;
    h.mapLength = mapLength;
    h.mapEntryBits = mapEntryBits;
    h.xOrigin = xOrigin;
    h.yOrigin = yOrigin;
    h.width = width;
    h.height = height;
    h.pixelDepth = pixelDepth;
    h.descriptor = descriptor;
    std::vector<uint8_t> out(kTgaHeaderBytes + id.size() + map.size() + data.size());
    EncodeTgaHeader(h, out.data());
    auto at = out.begin() + kTgaHeaderBytes;
    at = std::copy(id.begin(), id.end(), at);
    at = std::copy(map.begin(), map.end(), at);
    std::copy(data.begin(), data.end(), at);
    return out;
}

std::vector<uint8_t> RunPacket(uint8_t count, const std::vector<uint8_t>& pixel) {
    std::vector<uint8_t> out(kTgaPacketHeaderBytes + pixel.size());
    out[0] = TgaPacketByte(true, count);
    std::copy(pixel.begin(), pixel.end(), out.begin() + kTgaPacketHeaderBytes);
    return out;
}

std::vector<uint8_t> RawPacket(const std::vector<uint8_t>& pixels, size_t pixelBytes) {
    std::vector<uint8_t> out(kTgaPacketHeaderBytes + pixels.size());
    // Counted in pixels, not bytes: 6 bytes at 3 a pixel make a packet of 2. pixelBytes must not
    // be 0.
    out[0] = TgaPacketByte(false, pixels.size() / pixelBytes);
    std::copy(pixels.begin(), pixels.end(), out.begin() + kTgaPacketHeaderBytes);
    return out;
}

std::vector<uint8_t> Ramp(size_t n, uint8_t first) {
    std::vector<uint8_t> out(n);
    // The cast wraps the sum: from 254 on, four bytes are 254, 255, 0, 1.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

TgaFile ImageFile(uint8_t imageType, uint8_t pixelDepth, uint16_t width, uint16_t height,
                  std::vector<uint8_t> data, uint8_t descriptor) {
    TgaFile file;
    file.imageType = imageType;
    file.pixelDepth = pixelDepth;
    file.width = width;
    file.height = height;
    file.descriptor = descriptor;
    file.data = std::move(data);
    return file;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
