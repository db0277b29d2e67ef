/*
 * Turns rows of grey, BGR or BGRA pixels into RGBA one 16-byte vector at a time and answers how
 * many pixels it did, so the caller finishes the tail from there. The BGR and BGRA entry points
 * share one scheme: a plain loop, or, when streaming is asked for and the row allows it, one plain
 * vector up to a 16-byte boundary and then streamed stores. Streamed stores are weakly ordered, so
 * StoreFence must follow the last of them. The SSSE3 functions may run only where HaveSsse3 says
 * yes, since nothing in them asks again.
 */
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
constexpr uint32_t kPixelsOfVector = 4;  // 4-byte pixels in a vector
// Blue, green, red, alpha to red, green, blue, alpha in a word: bytes 0 and
// 2 trade places.
constexpr uint32_t kKeptBytes = 0xFF00FF00u;
constexpr uint32_t kLowByte = 0xFFu;
constexpr int kTwoBytes = 16;

}  // namespace

// __get_cpuid answers 0 when the processor lacks the leaf, and that counts as no SSSE3.
bool HaveSsse3() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(kFeatureLeaf, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
}

namespace {

// Pixels before `out` meets a vector's alignment, which streamed stores
// need: 0 to 3 for 4-byte pixels, or none at all when a pixel is not
// 4-aligned (then the stores stay plain).
uint32_t PixelsToAlignment(const uint8_t* out) {
    // An address ending in 4 is 12 bytes short of the boundary, so 3 pixels; one ending in 0 gives
    // 0 thanks to the second modulo.
    const auto at = reinterpret_cast<uintptr_t>(out);
    return (kLane - at % kLane) % kLane / kRgbaBytes;
}

// The head is made of whole 4-byte pixels, so an address off a multiple of 4 can never be brought
// to a 16-byte boundary.
bool StreamableTo(const uint8_t* out) { return reinterpret_cast<uintptr_t>(out) % kRgbaBytes == 0; }

// The streamed form faults unless `out` is 16-byte aligned; the plain form takes any address.
template <bool Streamed>
__attribute__((target("ssse3"))) void Put(uint8_t* out, __m128i v) {
    if constexpr (Streamed) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
}

// Each shuffle index names the source byte for its place, so 2, 1, 0 reverses the first pixel;
// kZero clears the alpha byte, which the OR then sets to 0xFF. Loads 16 bytes though only 12 are
// used.
__attribute__((target("ssse3"))) __m128i BgrVector(const uint8_t* src) {
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, kZero, 5, 4, 3, kZero, 8, 7, 6, kZero, 11, 10, 9, kZero);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), shuffle), opaque);
}

template <bool Streamed>
__attribute__((target("ssse3"))) uint32_t BgrLoop(const uint8_t* src, uint8_t* out, uint32_t x, uint32_t count) {
    // Five pixels left are 15 bytes, one less than the load, hence the room for six while stepping
    // by four. With `count` 10 it runs at x = 0 and x = 4 and answers 8, leaving two pixels.
    for (; x + kBgrLoadPixels <= count; x += kPixelsOfBgr, src += kPixelsOfBgr * kBgrBytes, out += kLane) {
        Put<Streamed>(out, BgrVector(src));
    }
    return x;
}

// Bytes 10 20 30 40 load as the word 0x40302010: the mask keeps 0x40002000, the shifts give 0x30
// and 0x100000, and together they store as 30 20 10 40.
__attribute__((target("sse2"))) __m128i BgraVector(const uint8_t* src) {
    const __m128i kept = _mm_set1_epi32(static_cast<int>(kKeptBytes));
    const __m128i low = _mm_set1_epi32(static_cast<int>(kLowByte));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    return _mm_or_si128(_mm_and_si128(v, kept),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, kTwoBytes), low),
                                     _mm_slli_epi32(_mm_and_si128(v, low), kTwoBytes)));
}

// Chooses the store itself rather than through Put, which is built for SSSE3, while this path must
// run with SSE2 alone.
template <bool Streamed>
__attribute__((target("sse2"))) uint32_t BgraLoop(const uint8_t* src, uint8_t* out, uint32_t x, uint32_t count) {
    for (; x + kPixelsOfVector <= count; x += kPixelsOfVector, src += kLane, out += kLane) {
        if constexpr (Streamed) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), BgraVector(src));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), BgraVector(src));
        }
    }
    return x;
}

}  // namespace

__attribute__((target("ssse3"))) uint32_t BgrToRgbaSsse3(const uint8_t* src, uint8_t* out, uint32_t count,
                                                         bool streamed) {
    // With ten pixels and a head of at most 3, the first plain load stays inside the row and at
    // least one streamed vector follows.
    if (!streamed || !StreamableTo(out) || count < kBgrLoadPixels + kPixelsOfBgr) {
        return BgrLoop<false>(src, out, 0, count);
    }
    // One plain vector up to the alignment (it writes a pixel or more past
    // it, which the streamed ones write again), then streamed ones.
    const uint32_t head = PixelsToAlignment(out);
    // The source moves on by 3 bytes for each head pixel and the output by 4; starting the count
    // at `head` keeps the answer measured from the row's first pixel.
    if (head != 0) Put<false>(out, BgrVector(src));
    return BgrLoop<true>(src + head * kBgrBytes, out + head * kRgbaBytes, head, count);
}

__attribute__((target("sse2"))) uint32_t BgraToRgbaSse2(const uint8_t* src, uint8_t* out, uint32_t count,
                                                        bool streamed) {
    // Eight pixels leave room for a head of up to 3 and one whole vector after it.
    if (!streamed || !StreamableTo(out) || count < 2 * kPixelsOfVector) return BgraLoop<false>(src, out, 0, count);
    const uint32_t head = PixelsToAlignment(out);
    if (head != 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), BgraVector(src));
    return BgraLoop<true>(src + head * kRgbaBytes, out + head * kRgbaBytes, head, count);
}

void StoreFence() { _mm_sfence(); }

// One load of 16 grey bytes makes four output vectors, each mask repeating four of the bytes three
// times. It reads exactly the pixels it converts, so 20 pixels give 16 done and 4 left.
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

// On other processors the loops answer 0 pixels, which leaves the whole row to the caller.
bool HaveSsse3() { return false; }
uint32_t BgrToRgbaSsse3(const uint8_t*, uint8_t*, uint32_t, bool) { return 0; }
uint32_t BgraToRgbaSse2(const uint8_t*, uint8_t*, uint32_t, bool) { return 0; }
void StoreFence() {}
uint32_t GreyToRgbaSsse3(const uint8_t*, uint8_t*, uint32_t) { return 0; }

#endif
