// The vector loops of raw 32-bit and 16-bit spans. Only these functions are
// built for AVX2, so the library still loads and runs on processors without
// it; they are called only where open found the processor able to
// (TgaProc::spanLoops).
#include "tga/pixel_spans_avx2.h"

#include <immintrin.h>

#include "tga/header_fields.h"
#include "tga/widen5.h"

namespace {

constexpr uint32_t kGroupPixels = 8;
constexpr uint32_t kGroupStoredBytes32 = 32;
constexpr uint32_t kGroupDeliveredBytes = 24;
constexpr uint32_t kHalfGroupBytes = 16;

// A 5-bit field widened by one multiply and one shift, as the vector lanes
// do it: the same value as the table, checked for every field value.
constexpr uint16_t kWidenMultiplier = 1053;
constexpr unsigned kWidenShift = 7;
constexpr bool WidenByMultiplyIsTheTable() {
    for (unsigned x = 0; x <= kFiveBitMask; ++x) {
        if (((x * kWidenMultiplier) >> kWidenShift) != kWiden5[x]) return false;
    }
    return true;
}
static_assert(WidenByMultiplyIsTheTable());
// The product of the largest field stays within a 16-bit lane.
static_assert(kFiveBitMask * kWidenMultiplier <= UINT16_MAX);

// Within each 128-bit lane, four pixels of four bytes to twelve bytes at
// the lane's start: every fourth byte dropped.
__attribute__((target("avx2"))) inline __m256i DropFourthBytes(__m256i pixels) {
    constexpr char kZero = -1;
    const __m256i inLane = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, kZero, kZero, kZero, kZero,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, kZero, kZero, kZero, kZero);
    // The two lanes' twelve bytes brought together: the delivered pixels in
    // the low 24 bytes.
    const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, inLane), joinLanes);
}

// The low 24 bytes of `v`, exactly.
__attribute__((target("avx2"))) inline void StoreGroup(uint8_t* out, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kHalfGroupBytes), _mm256_extracti128_si256(v, 1));
}

// 32 bytes at once, where the next group overwrites the 8 past the group.
__attribute__((target("avx2"))) inline void StoreGroupSpilling(uint8_t* out, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

// Eight widened fields, one per 16-bit lane, of the field at `shift`.
__attribute__((target("avx2"))) inline __m256i WidenField(__m256i words, int shift) {
    const __m256i field = _mm256_and_si256(_mm256_srl_epi16(words, _mm_cvtsi32_si128(shift)),
                                           _mm256_set1_epi16(static_cast<short>(kFiveBitMask)));
    return _mm256_srli_epi16(_mm256_mullo_epi16(field, _mm256_set1_epi16(kWidenMultiplier)), kWidenShift);
}

}  // namespace

__attribute__((target("avx2"))) uint32_t TgaConvert32Avx2(const uint8_t* src, uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    // Every group but the last of the run may spill into its successor.
    for (; count - done >= 2 * kGroupPixels; done += kGroupPixels) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        StoreGroupSpilling(out, DropFourthBytes(pixels));
        src += kGroupStoredBytes32;
        out += kGroupDeliveredBytes;
    }
    if (count - done >= kGroupPixels) {
        StoreGroup(out, DropFourthBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src))));
        done += kGroupPixels;
    }
    return done;
}

__attribute__((target("avx2"))) uint32_t TgaConvert16Avx2(const uint8_t* src, uint8_t* out, uint32_t count) {
    constexpr uint32_t kStepPixels = 2 * kGroupPixels;
    constexpr uint32_t kStepStoredBytes = 32;
    uint32_t done = 0;
    for (; count - done >= kStepPixels; done += kStepPixels) {
        __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        // Quarters 0, 2, 1, 3: the lanes then hold pixels 0-3 and 8-11, 4-7
        // and 12-15, so that the in-lane interleaves below give pixels 0-7
        // and 8-15 in order.
        words = _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i low = WidenField(words, 0);
        const __m256i mid = WidenField(words, kGreenShift);
        const __m256i high = WidenField(words, kRedShift);
        const __m256i lowMid = _mm256_or_si256(low, _mm256_slli_epi16(mid, kBitsPerByte));
        const __m256i first = DropFourthBytes(_mm256_unpacklo_epi16(lowMid, high));
        const __m256i second = DropFourthBytes(_mm256_unpackhi_epi16(lowMid, high));
        StoreGroupSpilling(out, first);
        // The step's second group ends the span's bytes when no step follows.
        if (count - done >= 2 * kStepPixels) {
            StoreGroupSpilling(out + kGroupDeliveredBytes, second);
        } else {
            StoreGroup(out + kGroupDeliveredBytes, second);
        }
        src += kStepStoredBytes;
        out += 2 * kGroupDeliveredBytes;
    }
    return done;
}
