// A host that keeps the whole image: every delivered row is copied to its place.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "client/decoder.h"

class ImageSink final : public RowSink {
public:
    explicit ImageSink(uint64_t bytes) : image_(bytes, 0) {}
    void row(uint32_t index, std::span<const uint8_t> bytes) override {
        memcpy(image_.data() + static_cast<size_t>(index) * bytes.size(), bytes.data(), bytes.size());
    }
    const uint8_t* data() const { return image_.data(); }

private:
    std::vector<uint8_t> image_;
};
