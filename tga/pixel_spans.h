// Direct-colour pixels a span at a time: stored pixels that lie in memory
// converted in one loop, and one pixel repeated as a pattern.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "input/block_reader.h"
#include "tga/header_fields.h"
#include "tga/pixel_spans_avx2.h"
#include "tga/small_copy.h"
#include "tga/span_loops.h"
#include "tga/unit_decoder.h"
#include "tga/widen5.h"

// Words are loaded and stored as the machine holds them: low byte first.
static_assert(std::endian::native == std::endian::little);

constexpr uint32_t kDeliveredPixelBytes = 3;
constexpr uint32_t kTripleMask = 0xFFFFFF;

inline uint32_t LoadWord32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void StoreWord32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof(v)); }

// The low three bytes of `v`: a delivered pixel that must not touch the next byte.
inline void StoreTriple(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// A stored pixel as delivered, in the low three bytes.
template <uint8_t Depth>
uint32_t DeliveredWord(const uint8_t* src) {
    if constexpr (Depth == kDepth16) {
        return WidenedWord(LittleWord(src[0], src[1]));
    } else {
        return src[0] | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16;
    }
}

// `count` stored pixels at `src` to delivered ones at `out`, with the vector
// loops where `loops` allows them. Only the pixels' own bytes of `out` are
// written.
template <uint8_t Depth>
void ConvertPixels(const uint8_t* src, uint8_t* out, uint32_t count, SpanLoops loops) {
    if constexpr (Depth != kDepth24) {
        if (count >= kVectorSpanPixels && loops == SpanLoops::Avx2) {
            const uint32_t done = Depth == kDepth32 ? TgaConvert32Avx2(src, out, count)
                                                    : TgaConvert16Avx2(src, out, count);
            src += done * (Depth / kBitsPerByte);
            out += done * kDeliveredPixelBytes;
            count -= done;
        }
    }
    if constexpr (Depth == kDepth24) {
        CopyBytes(out, src, count * kDeliveredPixelBytes);
    } else if constexpr (Depth == kDepth32) {
        // Four pixels are three words once every fourth byte is dropped.
        constexpr uint32_t kGroup = 4;
        for (; count >= kGroup; count -= kGroup, src += 16, out += 12) {
            const uint32_t a = LoadWord32(src), b = LoadWord32(src + 4);
            const uint32_t c = LoadWord32(src + 8), d = LoadWord32(src + 12);
            StoreWord32(out, (a & kTripleMask) | b << 24);
            StoreWord32(out + 4, (b >> 8 & 0xFFFF) | c << 16);
            StoreWord32(out + 8, (c >> 16 & 0xFF) | d << 8);
        }
        for (; count != 0; --count, src += 4, out += kDeliveredPixelBytes) StoreTriple(out, LoadWord32(src));
    } else {
        if (count == 0) return;
        // Each four-byte store spills one byte into the next pixel, which
        // that pixel then overwrites; the last one is stored exactly.
        for (; count > 1; --count, src += 2, out += kDeliveredPixelBytes) {
            StoreWord32(out, DeliveredWord<Depth>(src));
        }
        StoreTriple(out, DeliveredWord<Depth>(src));
    }
}

// `count` copies of the delivered pixel in the low three bytes of `pixel`.
inline void FillPixels(uint8_t* out, uint32_t pixel, uint32_t count) {
    constexpr uint32_t kShortRun = 8;
    if (count == 0) return;
    if (count <= kShortRun) {
        for (; count > 1; --count, out += kDeliveredPixelBytes) StoreWord32(out, pixel);
        StoreTriple(out, pixel);
        return;
    }
    StoreTriple(out, pixel);
    RepeatPrefix(out, kDeliveredPixelBytes, count * kDeliveredPixelBytes);
}

// Short runs and spans are written whole, as eight pixels, where the row
// has room: the bytes past the packet's own belong to pixels of the same row
// still to come, which overwrite them before the row is handed over.
constexpr uint32_t kShortPixels = 8;
// Bytes a short write may touch, and bytes a short conversion may read.
constexpr uint32_t kShortWriteBytes = 32;
constexpr uint32_t kShortReadBytes = 32;
// Pixels left in the row that make room for a short write.
constexpr uint32_t kShortRoomPixels = (kShortWriteBytes + kDeliveredPixelBytes - 1) / kDeliveredPixelBytes;

inline void FillShortPixels(uint8_t* out, uint32_t pixel) {
    for (uint32_t i = 0; i < kShortPixels; ++i) StoreWord32(out + i * kDeliveredPixelBytes, pixel);
}

template <uint8_t Depth>
void ConvertShortPixels(const uint8_t* src, uint8_t* out) {
    if constexpr (Depth == kDepth24) {
        memcpy(out, src, kShortWriteBytes);
    } else if constexpr (Depth == kDepth32) {
        // Eight pixels are too few for the vector loops on any processor.
        static_assert(kShortPixels < kVectorSpanPixels);
        ConvertPixels<Depth>(src, out, kShortPixels, SpanLoops::Scalar);
    } else {
        for (uint32_t i = 0; i < kShortPixels; ++i) {
            StoreWord32(out + i * kDeliveredPixelBytes, DeliveredWord<Depth>(src + i * 2));
        }
    }
}
