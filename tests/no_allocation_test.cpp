// Reading allocates nothing and calls the host only per block: one seek and
// one read of 4096 bytes for each block the data needs. This program counts
// every heap allocation of the process while a read call runs, so it holds
// the filter alone to that: through the sanitizer's allocator hooks where
// that allocator runs, else by standing in front of the C library's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TGA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TGA_UNDER_ASAN 1
#endif
#endif
#if defined(TGA_UNDER_ASAN)
// The sanitizer runtime's own; g++ ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                        void (*onFree)(const volatile void*));
#endif

#include "tests/support/harness.h"
#include "tests/support/traced_stream.h"
#include "writer/tga_writer.h"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_allocations{0};

void Count() {
    if (g_armed.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

#if defined(TGA_UNDER_ASAN)

void OnAllocation(const volatile void*, size_t) { Count(); }
void OnRelease(const volatile void*) {}
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnRelease);

}  // namespace

#else

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
MallocFn g_malloc = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;
FreeFn g_free = nullptr;

// dlsym may allocate while it looks the real routines up: those few early
// requests are served from here and never freed.
alignas(std::max_align_t) unsigned char g_early[4096];
size_t g_earlyUsed = 0;
bool g_resolving = false;

void* Early(size_t n) {
    const size_t step = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (g_earlyUsed + step > sizeof(g_early)) return nullptr;
    void* p = g_early + g_earlyUsed;
    g_earlyUsed += step;
    return p;  // static storage: already zero
}

bool IsEarly(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= g_early && b < g_early + sizeof(g_early);
}

bool Resolve() {
    if (g_free != nullptr) return true;
    if (g_resolving) return false;
    g_resolving = true;
    g_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    g_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    g_resolving = false;
    return true;
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    if (!Resolve()) return Early(n);
    Count();
    return g_malloc(n);
}
void* calloc(size_t count, size_t n) {
    if (!Resolve()) return Early(count * n);
    Count();
    return g_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    if (!Resolve()) return nullptr;
    Count();
    if (IsEarly(p)) {
        void* moved = g_malloc(n);
        if (moved != nullptr) memcpy(moved, p, n < sizeof(g_early) ? n : sizeof(g_early));
        return moved;
    }
    return g_realloc(p, n);
}
void free(void* p) {
    if (p == nullptr || IsEarly(p)) return;
    if (Resolve()) g_free(p);
}
}

#endif

namespace {

constexpr uint32_t kBlock = 4096;

struct Kind {
    const char* name;
    uint8_t imageType;
    uint8_t pixelDepth;
};

constexpr Kind kKinds[] = {
    {"plain grey 8", kTgaGreyScale, 8},          {"plain colour-mapped 8", kTgaColourMapped, 8},
    {"plain 15", kTgaDirectColour, 15},          {"plain 16", kTgaDirectColour, 16},
    {"plain 24", kTgaDirectColour, 24},          {"plain 32", kTgaDirectColour, 32},
    {"run-length grey 8", kTgaRleGreyScale, 8},  {"run-length colour-mapped 8", kTgaRleColourMapped, 8},
    {"run-length 16", kTgaRleDirectColour, 16},  {"run-length 24", kTgaRleDirectColour, 24},
    {"run-length 32", kTgaRleDirectColour, 32},
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// Pixels with runs of random length, so that run-length files mix both packets.
TgaPicture Picture(const Kind& kind, uint32_t seed) {
    std::mt19937 random(seed);
    TgaPicture p;
    p.imageType = kind.imageType;
    p.pixelDepth = kind.pixelDepth;
    p.width = 517;
    p.height = 61;
    p.id.assign(37, 'i');
    const uint32_t bytes = (kind.pixelDepth + 7u) / 8u;
    if ((kind.imageType & ~kTgaRleBit) == kTgaColourMapped) {
        p.colourMapType = 1;
        p.mapEntryBits = 24;
        p.map.assign(256 * 3, 0x40);
    }
    std::vector<uint8_t> pixel(bytes);
    while (p.pixels.size() < size_t{p.width} * p.height * bytes) {
        for (auto& b : pixel) b = static_cast<uint8_t>(random());
        const uint32_t repeats = random() % 3 == 0 ? 1 + random() % 40 : 1;
        for (uint32_t i = 0; i < repeats && p.pixels.size() < size_t{p.width} * p.height * bytes; ++i) {
            p.pixels.insert(p.pixels.end(), pixel.begin(), pixel.end());
        }
    }
    return p;
}

// A host that keeps the whole image and stops the read call every few rows.
struct Host {
    std::vector<uint8_t> image;
    uint32_t rowBytes = 0;
    uint32_t rows = 0;
    bool ended = false;

    static void OnScanLine(const uint8_t* row, void* self, void*) {
        Host* h = static_cast<Host*>(self);
        memcpy(h->image.data() + size_t{h->rows++} * h->rowBytes, row, h->rowBytes);
    }
    static int16_t OnBoundary(int32_t code, int32_t, void* self, void*) {
        Host* h = static_cast<Host*>(self);
        if (code == BoundaryEnd) h->ended = true;
        return h->rows % 7 == 0 ? 1 : 0;
    }
};

struct Reading {
    uint32_t firstBlock = 0;  // the reader's block ends here when reading begins
    uint32_t readCalls = 0;
    uint32_t rows = 0;
    bool ended = false;
    uint64_t allocations = 0;
    uint64_t hostAllocations = 0;
    uint64_t ioReads = 0, ioSeeks = 0;
};

// Open, section start, then read calls until the end, each counted.
Reading ReadAll(TracedBufferStream& stream, uint32_t height) {
    Reading r;
    auto instance = FilterInstance::Create(Filter());
    if (instance == nullptr) return r;
    Host host;
    instance->install(SoRtnScanLineId, &Host::OnScanLine);
    instance->install(SoRtnBoundaryId, &Host::OnBoundary);
    Filter().setUser()(&host, nullptr, instance->proc());
    FilterInfo info{};
    if (Filter().streamOpen()(stream.handle(), kTgaFileId, nullptr, &info, instance->proc()) != kOpenOk) return r;
    if (Filter().streamSection()(stream.handle(), instance->proc()) != kStreamOk) return r;
    host.rowBytes = instance->proc()->rowBytes;
    host.image.assign(size_t{host.rowBytes} * height, 0);
    r.firstBlock = instance->proc()->reader.blockEnd;
    stream.clearCalls();
    const uint64_t reads = stream.readCalls(), seeks = stream.seekCalls();
    StandInMemStats before{};
    StandInMemGetStats(&before);
    g_allocations = 0;
    while (!host.ended && r.readCalls <= height) {
        g_armed = true;
        Filter().streamRead()(stream.handle(), instance->proc());
        g_armed = false;
        ++r.readCalls;
    }
    StandInMemStats after{};
    StandInMemGetStats(&after);
    r.allocations = g_allocations;
    r.hostAllocations = after.allocCalls - before.allocCalls;
    r.ioReads = stream.readCalls() - reads;
    r.ioSeeks = stream.seekCalls() - seeks;
    r.rows = host.rows;
    r.ended = host.ended;
    return r;
}

class ReadingCosts : public ::testing::TestWithParam<Kind> {};

TEST_P(ReadingCosts, NoAllocationAndOneSeekAndReadPerBlock) {
    const TgaPicture picture = Picture(GetParam(), 7);
    TracedBufferStream stream(WriteTga(picture));
    const uint64_t fileSize = *stream.size();

    // The call log itself allocates, so it is off while allocations count.
    const Reading counted = ReadAll(stream, picture.height);
    EXPECT_TRUE(counted.ended);
    EXPECT_EQ(counted.rows, picture.height);
    EXPECT_GT(counted.readCalls, 1u) << "the boundary was to stop the read calls";
    EXPECT_EQ(counted.allocations, 0u) << "heap allocations while reading";
    EXPECT_EQ(counted.hostAllocations, 0u) << "host memory allocated while reading";

    const uint64_t blocks =
        fileSize > counted.firstBlock ? (fileSize - counted.firstBlock + kBlock - 1) / kBlock : 0;
    EXPECT_EQ(counted.ioReads, blocks);
    EXPECT_EQ(counted.ioSeeks, blocks);

    stream.setLogging(true);
    const Reading logged = ReadAll(stream, picture.height);
    std::vector<StreamCall> expected;
    for (uint64_t b = 0; b < blocks; ++b) {
        const auto at = static_cast<uint32_t>(logged.firstBlock + b * kBlock);
        expected.push_back(SeekCall(at));
        expected.push_back(ReadCall(at, static_cast<uint32_t>(std::min<uint64_t>(kBlock, fileSize - at))));
    }
    EXPECT_EQ(stream.calls(), expected) << "the host was called beyond one seek and one read per block";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ReadingCosts, ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(AllocationCounter, SeesAnAllocationWhileArmed) {
    g_allocations = 0;
    g_armed = true;
    void* volatile p = malloc(64);
    g_armed = false;
    free(p);
    EXPECT_EQ(g_allocations.load(), 1u);
}

}  // namespace
