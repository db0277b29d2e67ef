/*
 * Runs stb_image decodes whose allocations go either to malloc or to a pool of kept blocks. The
 * library's allocation macros lead to three hooks, which consult a thread-local pointer that
 * KeptScope sets for the length of one decode. Each decode function wraps the returned pixels in a
 * unique_ptr, so they are released through the same hooks on every return path.
 */
#include "bench/stb_baseline.h"

#include <cstdlib>
#include <cstring>

namespace {

// The kept memory of the decode running on this thread, if any.
thread_local StbKeptMemory* t_kept = nullptr;

void* StbMalloc(size_t bytes) { return t_kept != nullptr ? t_kept->take(bytes) : malloc(bytes); }
// A block must go back to the source it came from, so t_kept may not change between an allocation
// and its release.
void StbFree(void* block) {
    if (t_kept != nullptr) {
        t_kept->give(block);
    } else {
        free(block);
    }
}
void* StbRealloc(void* block, size_t bytes) {
    return t_kept != nullptr ? t_kept->resize(block, bytes) : realloc(block, bytes);
}

// Sets the kept memory for one decode.
class KeptScope {
public:
    explicit KeptScope(StbKeptMemory* kept) { t_kept = kept; }
    // Resets to null rather than to an earlier value, so scopes must not be nested on one thread.
    ~KeptScope() { t_kept = nullptr; }
    KeptScope(const KeptScope&) = delete;
    KeptScope& operator=(const KeptScope&) = delete;
};

}  // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_ONLY_JPEG
// These must be defined before the include below, because the implementation picks up its
// allocator there.
#define STBI_MALLOC(bytes) StbMalloc(bytes)
#define STBI_FREE(block) StbFree(block)
#define STBI_REALLOC(block, bytes) StbRealloc(block, bytes)
#include <stb/stb_image.h>

#include <fstream>
#include <iterator>

StbKeptMemory::StbKeptMemory() = default;
StbKeptMemory::~StbKeptMemory() = default;

void* StbKeptMemory::take(size_t bytes) {
    // First fit: a larger free block is handed out whole, with its old contents.
    for (Block& b : blocks_) {
        if (!b.used && b.size >= bytes) {
            b.used = true;
            return b.bytes.get();
        }
    }
    Block b;
    b.bytes = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    // Touched once now, so that no decode meets a page for the first time.
    memset(b.bytes.get(), 0, bytes);
    b.size = bytes;
    b.used = true;
    blocks_.push_back(std::move(b));
    // Growing blocks_ moves only the owning pointers, so addresses already handed out stay valid.
    return blocks_.back().bytes.get();
}

StbKeptMemory::Block* StbKeptMemory::find(void* block) {
    for (Block& b : blocks_) {
        if (b.bytes.get() == block) return &b;
    }
    return nullptr;
}

void StbKeptMemory::give(void* block) {
    // The memory stays allocated for a later take; a pointer that no block holds is ignored.
    if (Block* b = find(block)) b->used = false;
}

void* StbKeptMemory::resize(void* block, size_t bytes) {
    Block* b = block != nullptr ? find(block) : nullptr;
    if (b == nullptr) return take(bytes);
    if (b->size >= bytes) return block;
    const size_t old = b->size;
    // Releasing first cannot bring the same block back, since take skips it as smaller than bytes.
    // Its contents therefore survive until the copy.
    b->used = false;
    // take may grow blocks_, so the old block is found again after it.
    void* grown = take(bytes);
    memcpy(grown, find(block)->bytes.get(), old);
    return grown;
}

uint64_t StbDecode(std::span<const uint8_t> file, StbKeptMemory* kept) {
    // Declared before pixels and so destroyed after it: the pixels return to kept while the hooks
    // still point there.
    const KeptScope scope(kept);
    int width = 0, height = 0, components = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &components, 0),
        &stbi_image_free);
    if (pixels == nullptr) return 0;
    return static_cast<uint64_t>(width) * height * components;
}

uint64_t StbLoadFile(const char* path, int channels, StbKeptMemory* kept) {
    const KeptScope scope(kept);
    int width = 0, height = 0, components = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load(path, &width, &height, &components, channels), &stbi_image_free);
    if (pixels == nullptr) return 0;
    // Counts the requested channels, as components reports what the file holds: a 10 x 10 grey
    // file loaded with 4 channels gives 400.
    return static_cast<uint64_t>(width) * height * channels;
}

RgbImage StbDecodeJpegFile(const std::string& path) {
    constexpr int kRgb = 3;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, which the check below turns into an empty
    // image.
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    RgbImage image;
    if (file.empty()) return image;
    int width = 0, height = 0, components = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &components, kRgb),
        &stbi_image_free);
    if (pixels == nullptr) return image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    // Copied out because pixels frees the decoder's buffer on return.
    image.rgb.assign(pixels.get(), pixels.get() + static_cast<size_t>(width) * height * kRgb);
    return image;
}
