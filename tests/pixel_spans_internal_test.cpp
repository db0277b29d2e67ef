// The conversions of raw 32-bit and 16-bit spans, vector and scalar, against
// a pixel-at-a-time reference: every 16-bit value, and spans of every length
// around the vector groups at every offset, with guard bytes on both sides
// of the output so that a store past the span shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tga/pixel_spans.h"
#include "tga/pixel_spans_avx2.h"
#include "tga/widen5.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

bool ProcessorHasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

// The delivered bytes of `count` stored pixels, one pixel at a time.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& stored, uint8_t depth, uint32_t count) {
    std::vector<uint8_t> out(count * kDeliveredPixelBytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* o = out.data() + i * kDeliveredPixelBytes;
        if (depth == kDepth16) {
            PutWidened(o, LittleWord(stored[i * 2], stored[i * 2 + 1]));
        } else {
            for (uint32_t b = 0; b < kDeliveredPixelBytes; ++b) o[b] = stored[i * 4 + b];
        }
    }
    return out;
}

using Convert = void (*)(const uint8_t*, uint8_t*, uint32_t);

template <uint8_t Depth, SpanLoops Loops>
void Dispatched(const uint8_t* src, uint8_t* out, uint32_t count) {
    ConvertPixels<Depth>(src, out, count, Loops);
}

// The vector loop for its whole groups, the scalar loop for the rest.
template <uint8_t Depth>
void VectorThenScalar(const uint8_t* src, uint8_t* out, uint32_t count) {
    const uint32_t done = Depth == kDepth32 ? TgaConvert32Avx2(src, out, count) : TgaConvert16Avx2(src, out, count);
    constexpr uint32_t kGroupPixels = 8;
    ASSERT_EQ(done % kGroupPixels, 0u);
    ASSERT_LE(done, count);
    ConvertPixels<Depth>(src + done * (Depth / kBitsPerByte), out + done * kDeliveredPixelBytes, count - done,
                         SpanLoops::Scalar);
}

struct Case {
    const char* name;
    uint8_t depth;
    Convert convert;
    bool vector;  // calls the vector loops whatever the processor
};

const Case kCases[] = {
    {"scalar 32-bit", kDepth32, &Dispatched<kDepth32, SpanLoops::Scalar>, false},
    {"scalar 16-bit", kDepth16, &Dispatched<kDepth16, SpanLoops::Scalar>, false},
    {"dispatched AVX2 32-bit", kDepth32, &Dispatched<kDepth32, SpanLoops::Avx2>, true},
    {"dispatched AVX2 16-bit", kDepth16, &Dispatched<kDepth16, SpanLoops::Avx2>, true},
    {"vector 32-bit", kDepth32, &VectorThenScalar<kDepth32>, true},
    {"vector 16-bit", kDepth16, &VectorThenScalar<kDepth16>, true},
};

// Converts `stored` at `srcOffset` into a guarded buffer at `outOffset` and
// checks the span's bytes and the guards.
void Check(const Case& c, const std::vector<uint8_t>& stored, uint32_t count, size_t srcOffset, size_t outOffset) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << count << " pixels, offsets " << srcOffset << " and "
                                    << outOffset);
    // The source copied to its offset, its allocation ending with the
    // span's last byte: AddressSanitizer reports any read past it.
    const size_t storedBytes = count * (c.depth / kBitsPerByte);
    std::vector<uint8_t> src(srcOffset + storedBytes, kGuard);
    std::copy(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(storedBytes), src.begin() + srcOffset);
    const std::vector<uint8_t> expected = Reference(stored, c.depth, count);
    std::vector<uint8_t> out(kGuardBytes + outOffset + expected.size() + kGuardBytes, kGuard);
    uint8_t* span = out.data() + kGuardBytes + outOffset;
    c.convert(src.data() + srcOffset, span, count);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), span));
    for (uint8_t* p = out.data(); p < span; ++p) ASSERT_EQ(*p, kGuard) << "before the span";
    for (uint8_t* p = span + expected.size(); p < out.data() + out.size(); ++p) {
        ASSERT_EQ(*p, kGuard) << "past the span, byte " << (p - span - expected.size());
    }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SpanConversions : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (GetParam().vector && !ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    }
};

INSTANTIATE_TEST_SUITE_P(Loops, SpanConversions, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_P(SpanConversions, EveryLengthAroundTheGroupsAtEveryOffset) {
    constexpr uint32_t kLongest = 80;
    std::mt19937 random(GetParam().depth);
    std::vector<uint8_t> stored(kLongest * 4);
    for (auto& b : stored) b = static_cast<uint8_t>(random());
    for (uint32_t count = 0; count <= kLongest; ++count) {
        for (size_t srcOffset = 0; srcOffset < 4; ++srcOffset) {
            for (size_t outOffset = 0; outOffset < 3; ++outOffset) {
                Check(GetParam(), stored, count, srcOffset, outOffset);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST_P(SpanConversions, EveryStoredValue) {
    constexpr uint32_t kValues = 1u << 16;
    std::vector<uint8_t> stored;
    if (GetParam().depth == kDepth16) {
        for (uint32_t v = 0; v < kValues; ++v) {
            stored.push_back(static_cast<uint8_t>(v));
            stored.push_back(static_cast<uint8_t>(v >> 8));
        }
    } else {
        // Every value of each byte, in every position of the pixel.
        for (uint32_t v = 0; v < kValues; ++v) {
            stored.push_back(static_cast<uint8_t>(v));
            stored.push_back(static_cast<uint8_t>(v >> 8));
            stored.push_back(static_cast<uint8_t>(v * 7));
            stored.push_back(static_cast<uint8_t>(v * 13));
        }
    }
    Check(GetParam(), stored, kValues, 0, 0);
}

}  // namespace
