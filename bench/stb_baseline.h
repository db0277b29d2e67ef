// stb_image, the peer we measure against: decoding a TGA file from memory,
// with its allocations served cold (malloc, as it ships) or from kept blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Blocks kept from one decode to the next: stb_image asks for the same
// sizes every time, so after the first decode every request is served from
// memory already touched, as a host's kept image is.
class StbKeptMemory {
public:
    StbKeptMemory();
    ~StbKeptMemory();
    StbKeptMemory(const StbKeptMemory&) = delete;
    StbKeptMemory& operator=(const StbKeptMemory&) = delete;

    void* take(size_t bytes);
    void give(void* block);
    void* resize(void* block, size_t bytes);

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        bool used = false;
    };
    Block* find(void* block);
    std::vector<Block> blocks_;
};

// Decodes `file` in the components it stores (no conversion asked for) and
// answers the number of decoded bytes, 0 when it failed. With `kept`, every
// allocation of the decode comes from it; without, from malloc.
uint64_t StbDecode(std::span<const uint8_t> file, StbKeptMemory* kept);

// The file at `path` decoded as stbi_load(path, ..., channels) decodes it;
// answers the number of decoded bytes, 0 when it failed.
uint64_t StbLoadFile(const char* path, int channels, StbKeptMemory* kept);

// A JPEG file decoded to RGB, top row first; empty when it cannot be read.
struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
RgbImage StbDecodeJpegFile(const std::string& path);
