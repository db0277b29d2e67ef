// A host that keeps the whole image: every delivered row is copied to its place.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "read/decoder.h"

class ImageSink final : public RowSink {
public:
    // A warm image is touched once here, so that decoding into it meets no
    // page for the first time; a cold one is left as the allocator gives it,
    // as a host that allocates an image for every decode has it.
    enum class Memory { Warm, Cold };

    ImageSink(uint64_t bytes, Memory memory) : image_(std::make_unique_for_overwrite<uint8_t[]>(bytes)) {
        if (memory == Memory::Warm) memset(image_.get(), 0, bytes);
    }
    void row(uint32_t index, std::span<const uint8_t> bytes) override {
        memcpy(image_.get() + static_cast<size_t>(index) * bytes.size(), bytes.data(), bytes.size());
    }
    const uint8_t* data() const { return image_.get(); }

private:
    std::unique_ptr<uint8_t[]> image_;
};
