#include "tests/support/tga_file.h"

namespace {
void PutWord(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

std::vector<uint8_t> TgaFile::bytes() const {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(id.size()));
    out.push_back(colourMapType);
    out.push_back(imageType);
    PutWord(out, mapFirstEntry);
    PutWord(out, mapLength);
    out.push_back(mapEntryBits);
    PutWord(out, xOrigin);
    PutWord(out, yOrigin);
    PutWord(out, width);
    PutWord(out, height);
    out.push_back(pixelDepth);
    out.push_back(descriptor);
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> RunPacket(uint8_t count, const std::vector<uint8_t>& pixel) {
    std::vector<uint8_t> out{static_cast<uint8_t>(0x80 | (count - 1))};
    out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

std::vector<uint8_t> RawPacket(const std::vector<uint8_t>& pixels, size_t pixelBytes) {
    std::vector<uint8_t> out{static_cast<uint8_t>(pixels.size() / pixelBytes - 1)};
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<uint8_t> Ramp(size_t n, uint8_t first) {
    std::vector<uint8_t> out(n);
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
