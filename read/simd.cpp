#include "read/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace {

constexpr unsigned kFeatureLeaf = 1;
constexpr uint32_t kLane = 16;       // bytes in a vector
constexpr uint32_t kRgbaBytes = 4;
constexpr uint32_t kBgrBytes = 3;
constexpr uint32_t kPixelsOfBgr = 4;  // of the 16 bytes loaded, 12 are used
constexpr uint32_t kBgrLoadPixels = 6; // 16 bytes need the room of six pixels
constexpr char kZero = static_cast<char>(0x80);  // a shuffle index that gives 0

}  // namespace

bool HaveSsse3() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(kFeatureLeaf, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
}

__attribute__((target("ssse3"))) uint32_t BgrToRgbaSsse3(const uint8_t* src, uint8_t* out, uint32_t count) {
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, kZero, 5, 4, 3, kZero, 8, 7, 6, kZero, 11, 10, 9, kZero);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    uint32_t x = 0;
    for (; x + kBgrLoadPixels <= count; x += kPixelsOfBgr, src += kPixelsOfBgr * kBgrBytes, out += kLane) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), opaque));
    }
    return x;
}

__attribute__((target("ssse3"))) uint32_t GreyToRgbaSsse3(const uint8_t* src, uint8_t* out, uint32_t count) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i spread[4] = {
        _mm_setr_epi8(0, 0, 0, kZero, 1, 1, 1, kZero, 2, 2, 2, kZero, 3, 3, 3, kZero),
        _mm_setr_epi8(4, 4, 4, kZero, 5, 5, 5, kZero, 6, 6, 6, kZero, 7, 7, 7, kZero),
        _mm_setr_epi8(8, 8, 8, kZero, 9, 9, 9, kZero, 10, 10, 10, kZero, 11, 11, 11, kZero),
        _mm_setr_epi8(12, 12, 12, kZero, 13, 13, 13, kZero, 14, 14, 14, kZero, 15, 15, 15, kZero),
    };
    uint32_t x = 0;
    for (; x + kLane <= count; x += kLane, src += kLane, out += kLane * kRgbaBytes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, _mm_or_si128(_mm_shuffle_epi8(v, spread[k]), opaque));
        }
    }
    return x;
}

#else

bool HaveSsse3() { return false; }
uint32_t BgrToRgbaSsse3(const uint8_t*, uint8_t*, uint32_t) { return 0; }
uint32_t GreyToRgbaSsse3(const uint8_t*, uint8_t*, uint32_t) { return 0; }

#endif
