// The PNG writer within what it takes of a conversion's memory account:
// every byte it allocates through operator new is counted here, and the most
// it held at once stays within what it took, and so within the budget,
// whichever way it deflates the picture, and whether or not the decode has
// claimed a whole bottom-up picture first.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include "tools/tgaconv/encode/picture_writer.h"

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

void* Counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const size_t live = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {}
    return p;
}

// Out of line, so that the compiler does not pair this free with a new of its own seeing.
[[gnu::noinline]] void Uncounted(void* p) {
    gLive.fetch_sub(malloc_usable_size(p));
    free(p);
}

}  // namespace

void* operator new(size_t n) { return Counted(malloc(n == 0 ? 1 : n)); }
void operator delete(void* p) noexcept {
    if (p != nullptr) Uncounted(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

// Above the size under which a picture is held whole whatever the budget says.
constexpr uint64_t kBudget = uint64_t{8} << 20;
constexpr uint32_t kWidth = 1024;

struct MemoryCase {
    const char* name;
    PictureColour colour;
    bool fast;
    unsigned threads = 1;
    // The decode's whole picture, as a share of the budget (0: top-down).
    uint64_t flipQuarters = 0;
};

class PngWriterMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(PngWriterMemory, HoldsNoMoreThanItsBudget) {
    const MemoryCase& c = GetParam();
    PictureLayout layout;
    layout.colour = c.colour;
    layout.width = kWidth;
    if (c.colour == PictureColour::Palette) layout.palette.resize(256);
    // Three quarters of the budget in rows: as a whole filtered image it
    // fits, but not beside its deflated copy.
    layout.height = static_cast<uint32_t>(kBudget * 3 / 4 / layout.rowBytes());
    std::mt19937 random(5);
    std::vector<uint8_t> row(layout.rowBytes());
    std::unique_ptr<FILE, int (*)(FILE*)> out(tmpfile(), fclose);
    ASSERT_NE(out, nullptr);
    PngSettings settings = DefaultPngSettings();
    settings.threads = c.threads;
    settings.fast = c.fast;
    MemoryAccount memory(kBudget);
    memory.setFlipWhole(kBudget * c.flipQuarters / 4);
    const size_t before = gLive.load();
    gPeak.store(before);
    {
        const std::unique_ptr<PictureWriter> writer = MakePngWriter(out.get(), settings, memory);
        ASSERT_TRUE(writer->begin(layout));
        for (uint32_t y = 0; y < layout.height; ++y) {
            for (uint8_t& b : row) b = static_cast<uint8_t>(random());
            ASSERT_TRUE(writer->row(y, row));
        }
        ASSERT_TRUE(writer->finish());
    }
    const size_t held = gPeak.load() - before;
    EXPECT_LE(held, memory.taken());
    EXPECT_LE(memory.taken() + memory.left(), kBudget);
}

INSTANTIATE_TEST_SUITE_P(Tgaconv, PngWriterMemory,
                         testing::Values(MemoryCase{"RgbByLibdeflate", PictureColour::Rgb, false},
                                         MemoryCase{"RgbFast", PictureColour::Rgb, true},
                                         MemoryCase{"PaletteByLibdeflate", PictureColour::Palette, false},
                                         MemoryCase{"RgbInBands", PictureColour::Rgb, false, 4},
                                         MemoryCase{"RgbInBandsFast", PictureColour::Rgb, true, 8},
                                         MemoryCase{"RgbFastBesideTheFlip", PictureColour::Rgb, true, 1, 2},
                                         MemoryCase{"RgbInBandsBesideTheFlip", PictureColour::Rgb, false, 8, 3},
                                         MemoryCase{"GreyBesideTheFlip", PictureColour::Grey, false, 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the writer is granted, and so what the decode keeps: the whole
// picture to turn upright comes before the writer's more than enough for
// every thread (by default its least).
TEST(MemoryAccount, TheWholeFlipComesBeforeTheWritersMoreThanEnough) {
    struct Case {
        const char* what;
        uint64_t budget, flip, least, wanted;
        uint64_t granted;
        uint64_t enough = 0;  // as least
    };
    constexpr uint64_t M = uint64_t{1} << 20;
    const Case cases[] = {
        {"top-down: the writer takes all it wants", 256 * M, 0, 4 * M, 129 * M, 129 * M},
        {"top-down, wanting more than there is", 64 * M, 0, 4 * M, 129 * M, 64 * M},
        {"the flip whole, the writer the rest", 256 * M, 192 * M, 4 * M, 129 * M, 64 * M},
        {"the flip whole beside the writer's least", 256 * M, 252 * M, 4 * M, 129 * M, 4 * M},
        {"no room for the flip whole: halves", 256 * M, 768 * M, 4 * M, 129 * M, 128 * M},
        {"no room for the flip whole, the writer wanting less", 256 * M, 768 * M, 4 * M, 8 * M, 8 * M},
        {"the flip whole but for the least: halves", 256 * M, 253 * M, 4 * M, 129 * M, 128 * M},
        {"a budget under the least still converts", 2 * M, 0, 4 * M, 8 * M, 4 * M},
        {"the flip whole beside enough for every thread", 256 * M, 128 * M, 4 * M, 129 * M, 128 * M, 64 * M},
        {"not beside enough for every thread: halves", 256 * M, 192 * M, 4 * M, 129 * M, 128 * M, 66 * M},
        {"halves, and at least the least", 16 * M, 192 * M, 12 * M, 129 * M, 12 * M, 66 * M},
    };
    for (const Case& c : cases) {
        MemoryAccount memory(c.budget);
        memory.setFlipWhole(c.flip);
        EXPECT_EQ(memory.take(c.least, c.wanted, c.enough), c.granted) << c.what;
        EXPECT_EQ(memory.left(), c.budget > c.granted ? c.budget - c.granted : 0) << c.what;
    }
}

}  // namespace
