// The run-length decoder: packets in, the bytes of an uncompressed image out.
// Its whole state lives in the save area, so a restored save area and position
// resume in the middle of a unit.
#pragma once

#include <cstdint>
#include <cstring>

#include "filter/tga_proc.h"
#include "host/stream.h"
#include "tga/header_fields.h"
#include "tga/small_copy.h"

// How a packet's body comes from the block reader: a byte per call, the
// reference, built for the tests only (TGA_REFERENCE_PATHS); or, where the
// body lies in the block, in one move. Both leave the reader, the unit and
// all of unitBuf the same.
enum class BodyRead { ByteAtATime, OneMove };

constexpr uint8_t kRunPacketBit = 0x80;
constexpr uint8_t kPacketCountMask = 0x7F;

// The bytes of a unit of `pixels` pixels: a run packet's unit is one pixel,
// a raw packet's all `count` of them. The product comes before the
// division, so 3 pixels of 12 bits make 4 bytes; a unit has at least 1.
constexpr uint32_t UnitBytes(uint32_t pixels, uint8_t pixelDepth) {
    const uint32_t bytes = pixels * pixelDepth / kBitsPerByte;
    return bytes == 0 ? 1 : bytes;
}
static_assert(UnitBytes(3, 12) == 4 && UnitBytes(1, 4) == 1 && UnitBytes(128, 255) == 4080);

// Reads the next packet whole and makes its body the current unit.
template <BodyRead Body>
void TgaUnitStart(HostStream* stream, TgaProc* proc);

// The decoder's and the reader's state held in locals while a span path
// runs: stores into the row may alias the record, so the compiler would
// otherwise reload every field after each of them.
struct UnitCursor {
    uint32_t unitsLeft;
    uint32_t unitSize;
    uint32_t unitPos;
    const uint8_t* readPtr;
    int32_t bytesLeft;
};

inline UnitCursor LoadCursor(const TgaProc* proc) {
    return {proc->save.unitsLeft, proc->save.unitSize, proc->save.unitPos, proc->reader.readPtr,
            proc->reader.bytesLeft};
}

// `bytes` more of the unit handed out; at its end the unit has been handed
// out once more.
inline void AdvanceCursor(UnitCursor& c, uint32_t bytes) {
    c.unitPos += bytes;
    if (c.unitPos == c.unitSize) {
        --c.unitsLeft;
        c.unitPos = 0;
    }
}

inline void StoreCursor(TgaProc* proc, const UnitCursor& c) {
    proc->save.unitsLeft = static_cast<uint16_t>(c.unitsLeft);
    proc->save.unitSize = static_cast<uint16_t>(c.unitSize);
    proc->save.unitPos = static_cast<uint16_t>(c.unitPos);
    proc->reader.readPtr = c.readPtr;
    proc->reader.bytesLeft = static_cast<int16_t>(c.bytesLeft);
}

// TgaUnitStart<OneMove> for the common packet, header and body in the
// block, without leaving the caller; anything else goes through the record.
// `PixelBytes` is the size of a run unit when the caller knows it, else 0.
template <uint32_t PixelBytes>
inline void TgaUnitStartAt(HostStream* stream, TgaProc* proc, UnitCursor& c) {
    if (c.bytesLeft > 0) {
        const uint8_t header = *c.readPtr;
        const bool run = (header & kRunPacketBit) != 0;
        const uint32_t count = (header & kPacketCountMask) + 1u;
        // UnitBytes, written out: through the call g++ builds this loop
        // with more instructions per packet (1.3% more on 8-bit files).
        uint32_t size;
        if constexpr (PixelBytes != 0) {
            static_assert(UnitBytes(1, PixelBytes * kBitsPerByte) == PixelBytes);
            size = (run ? 1u : count) * PixelBytes;
        } else {
            size = (run ? 1u : count) * proc->pixelDepth / kBitsPerByte;
            if (size == 0) size = 1;
        }
        if (size <= kUnitBufSize && static_cast<uint32_t>(c.bytesLeft) > size) {
            const uint8_t* body = c.readPtr + 1;
            if (PixelBytes != 0 && run) {
                memcpy(proc->save.unitBuf, body, PixelBytes);
            } else {
                CopyBytes(proc->save.unitBuf, body, size);
            }
            c.unitsLeft = run ? count : 1u;
            c.unitSize = size;
            c.unitPos = 0;
            c.readPtr = body + size;
            c.bytesLeft -= static_cast<int32_t>(1 + size);
            return;
        }
    }
    StoreCursor(proc, c);
    TgaUnitStart<BodyRead::OneMove>(stream, proc);
    c = LoadCursor(proc);
}

// A save area may come back from the host as anything: a unit that could
// index outside unitBuf counts as no unit in progress.
void TgaUnitCheck(TgaProc* proc);

// The unit has been handed out once more.
inline void TgaUnitStep(TgaSave& save) {
    --save.unitsLeft;
    save.unitPos = 0;
}

template <BodyRead Body = BodyRead::ByteAtATime>
inline uint8_t TgaUnitByte(HostStream* stream, TgaProc* proc) {
    TgaSave& save = proc->save;
    if (save.unitsLeft == 0) [[unlikely]] TgaUnitStart<Body>(stream, proc);
    const uint8_t byte = save.unitBuf[save.unitPos++];
    if (save.unitPos == save.unitSize) TgaUnitStep(save);
    return byte;
}

// Repeats the first `filled` bytes at `dest` until `total` are there. Each
// move doubles what is there, so a long run takes few moves.
inline void RepeatPrefix(uint8_t* dest, uint32_t filled, uint32_t total) {
    while (filled < total) {
        const uint32_t take = filled < total - filled ? filled : total - filled;
        CopyBytes(dest + filled, dest, take);
        filled += take;
    }
}

// `count` copies of the `size` bytes at `unit`, one after another.
inline void FillPattern(uint8_t* dest, const uint8_t* unit, uint32_t size, uint32_t count) {
    if (size == 1) {
        FillBytes(dest, unit[0], count);
        return;
    }
    if (count == 0) return;
    CopyBytes(dest, unit, size);
    RepeatPrefix(dest, size, size * count);
}

// A packet taken whole from the block, its unit of `size` bytes at `body`
// copied to unitBuf by the caller: the cursor as the unit path leaves it at
// the packet's end, the packet's header and body read.
inline void EndWholePacket(UnitCursor& c, const uint8_t* body, uint32_t size) {
    c.unitSize = size;
    c.unitPos = 0;
    c.readPtr = body + size;
    c.bytesLeft -= static_cast<int32_t>(1 + size);
}

// Packets of a known pixel size, 1 to 4 bytes, that lie whole in the block
// and whole in what the caller wants go straight from the block: the body
// to `dest` and, as TgaUnitStartAt leaves it, to unitBuf. Each ends its
// packet, so the cursor is left as the unit path leaves it. Stops at the
// first packet that does not fit, or when the room for moves of kSmallMove
// bytes runs out.
template <uint32_t PixelBytes>
inline void WholePackets(TgaProc* proc, UnitCursor& c, uint8_t*& dest, uint32_t& n) {
    static_assert(PixelBytes >= 1 && PixelBytes <= sizeof(uint32_t));
    constexpr uint32_t kMaxPacketBytes = (kPacketCountMask + 1u) * PixelBytes;
    static_assert(kMaxPacketBytes <= kUnitBufSize);
    uint8_t* unit = proc->save.unitBuf;
    // Each packet reads at most its header and kSmallMove bytes ahead, or
    // its body when that is longer; it writes at most kSmallMove to `dest`
    // or its bytes when those are more.
    while (c.unitsLeft == 0 && n >= kSmallMove && c.bytesLeft > static_cast<int32_t>(kSmallMove)) {
        const uint8_t header = *c.readPtr;
        const uint32_t count = (header & kPacketCountMask) + 1u;
        const uint32_t bytes = count * PixelBytes;
        if (bytes > n) return;
        const uint8_t* body = c.readPtr + 1;
        uint32_t size;
        if ((header & kRunPacketBit) != 0) {
            size = PixelBytes;
            memcpy(unit, body, PixelBytes);
            if constexpr (PixelBytes == 1) {
                if (bytes <= kSmallMove) {
                    FillSmallMove(dest, body[0]);
                } else {
                    FillBytes(dest, body[0], bytes);
                }
            } else {
                if (bytes <= kSmallMove) {
                    FillSmallPattern<PixelBytes>(dest, body);
                } else {
                    FillPattern(dest, body, PixelBytes, count);
                }
            }
        } else {
            size = bytes;
            if (static_cast<uint32_t>(c.bytesLeft) <= size) return;
            CopyBytes(unit, body, size);
            if (size <= kSmallMove) {
                memcpy(dest, body, kSmallMove);
            } else {
                memcpy(dest, body, size);
            }
        }
        EndWholePacket(c, body, size);
        dest += bytes;
        n -= bytes;
    }
}

// The same as `n` calls of TgaUnitByte: the repeats of a unit as a pattern,
// what is left of a unit as one run.
template <uint32_t PixelBytes>
inline void TgaUnitBytesOf(HostStream* stream, TgaProc* proc, uint8_t* dest, uint32_t n) {
    UnitCursor c = LoadCursor(proc);
    const uint8_t* unit = proc->save.unitBuf;
    while (n != 0) {
        if constexpr (PixelBytes != 0) {
            WholePackets<PixelBytes>(proc, c, dest, n);
            if (n == 0) break;
        }
        if (c.unitsLeft == 0) TgaUnitStartAt<PixelBytes>(stream, proc, c);
        // Where the row has room, short runs and spans are written whole:
        // the bytes past their own are the row's next, written again later.
        const bool room = n >= kSmallMove;
        if (c.unitPos == 0 && n >= c.unitSize) {
            const uint32_t whole = c.unitSize == 1 ? n : n / c.unitSize;
            const uint32_t repeats = whole < c.unitsLeft ? whole : c.unitsLeft;
            if (room && c.unitSize == 1 && repeats <= kSmallMove) {
                FillSmallMove(dest, unit[0]);
            } else {
                FillPattern(dest, unit, c.unitSize, repeats);
            }
            c.unitsLeft -= repeats;
            dest += repeats * c.unitSize;
            n -= repeats * c.unitSize;
            continue;
        }
        const uint32_t left = c.unitSize - c.unitPos;
        const uint32_t take = n < left ? n : left;
        if (room && take <= kSmallMove && c.unitPos + kSmallMove <= kUnitBufSize) {
            memcpy(dest, unit + c.unitPos, kSmallMove);
        } else {
            CopyBytes(dest, unit + c.unitPos, take);
        }
        AdvanceCursor(c, take);
        dest += take;
        n -= take;
    }
    StoreCursor(proc, c);
}

// Whole pixels of 1 to 4 bytes have a path of their own; other depths take
// the unit path alone.
inline void TgaUnitBytes(HostStream* stream, TgaProc* proc, uint8_t* dest, uint32_t n) {
    switch (proc->pixelDepth) {
        case 1 * kBitsPerByte: TgaUnitBytesOf<1>(stream, proc, dest, n); return;
        case 2 * kBitsPerByte: TgaUnitBytesOf<2>(stream, proc, dest, n); return;
        case 3 * kBitsPerByte: TgaUnitBytesOf<3>(stream, proc, dest, n); return;
        case 4 * kBitsPerByte: TgaUnitBytesOf<4>(stream, proc, dest, n); return;
        default: TgaUnitBytesOf<0>(stream, proc, dest, n); return;
    }
}
