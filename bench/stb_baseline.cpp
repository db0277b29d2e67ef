#include "bench/stb_baseline.h"

#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb/stb_image.h>

uint64_t StbDecode(std::span<const uint8_t> file) {
    int width = 0, height = 0, components = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &components, 0),
        &stbi_image_free);
    if (pixels == nullptr) return 0;
    return static_cast<uint64_t>(width) * height * components;
}
