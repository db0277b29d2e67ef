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

// Two pixels, and two bytes of the next, in each word store.
inline void FillShortPixels(uint8_t* out, uint32_t pixel) {
    constexpr uint32_t kPairBytes = 2 * kDeliveredPixelBytes;
    constexpr uint32_t kPixelBytes = kShortPixels * kDeliveredPixelBytes;
    static_assert(kPixelBytes % kPairBytes == 0 && kPixelBytes - kPairBytes + sizeof(uint64_t) <= kShortWriteBytes);
    const uint64_t pattern = (pixel & kTripleMask) * RepeatFactor(kDeliveredPixelBytes);
    for (uint32_t at = 0; at < kPixelBytes; at += kPairBytes) memcpy(out + at, &pattern, sizeof(pattern));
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

// Packets that lie whole in the block and whole in the row's `rest` pixels
// go straight from the block to the row and, as TgaUnitStartAt leaves it,
// to unitBuf: a raw body is not read back out of unitBuf just after being
// written there. Each ends its packet, so the cursor is left as the unit
// path leaves it. Stops at the first packet that does not fit, or when the
// room for short writes runs out; answers the pixels taken.
template <uint8_t Depth>
uint32_t WholePixelPackets(TgaProc* proc, UnitCursor& c, uint8_t*& out, uint32_t rest) {
    constexpr uint32_t kStored = Depth / kBitsPerByte;
    static_assert((kPacketCountMask + 1u) * kStored <= kUnitBufSize);
    static_assert(kStored <= sizeof(uint32_t) && kShortPixels * kStored <= kShortReadBytes);
    uint8_t* unit = proc->save.unitBuf;
    uint32_t done = 0;
    // Each packet reads at most its header and kShortReadBytes ahead, or its
    // body when that is longer, and writes at most kShortWriteBytes or its
    // own pixels when those are more.
    while (rest - done >= kShortRoomPixels && c.bytesLeft > static_cast<int32_t>(kShortReadBytes)) {
        const uint8_t header = *c.readPtr;
        const uint32_t count = (header & kPacketCountMask) + 1u;
        if (count > rest - done) break;
        const uint8_t* body = c.readPtr + 1;
        uint32_t size;
        if ((header & kRunPacketBit) != 0) {
            size = kStored;
            memcpy(unit, body, kStored);
            // The block holds a whole word here: one load for the pixel.
            const uint32_t pixel = Depth == kDepth16 ? DeliveredWord<Depth>(body) : LoadWord32(body) & kTripleMask;
            if (count <= kShortPixels) {
                FillShortPixels(out, pixel);
            } else {
                FillPixels(out, pixel, count);
            }
        } else {
            size = count * kStored;
            if (static_cast<uint32_t>(c.bytesLeft) <= size) break;
            CopyBytes(unit, body, size);
            if (count <= kShortPixels) {
                ConvertShortPixels<Depth>(body, out);
            } else {
                ConvertPixels<Depth>(body, out, count, proc->spanLoops);
            }
        }
        EndWholePacket(c, body, size);
        out += count * kDeliveredPixelBytes;
        done += count;
    }
    return done;
}
