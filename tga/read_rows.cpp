// VwStreamRead: decodes rows into the row buffer and hands each to the host.
#include "tga/reference_rows.h"

#include <type_traits>

#include "filter/exports.h"
#include "filter/output_calls.h"
#include "tga/byte_sources.h"
#include "tga/header_fields.h"
#include "tga/pixel_spans.h"

namespace {

// The span paths take whole packets and runs of pixels at once; the byte
// path is the reference they are held to.
enum class RowPath { ByteAtATime, Spans };

// After a finished row: true when the call is to end here.
bool DeliverRow(TgaProc* proc) {
    ++proc->save.rowsDone;
    SoScanLine(proc);
    if (proc->save.rowsDone >= proc->header.imageHeight) {
        SoBoundary(proc, BoundaryEnd);
        return true;
    }
    return SoBoundary(proc, BoundaryRow) != 0;
}

// Grey-scale and colour-mapped rows are the stored bytes. The end of the data
// is not looked for: past it every byte is 0xFF.
template <RowPath Path, typename Source>
void TgaReadByteRows(HostStream* stream, TgaProc* proc) {
    while (proc->save.rowsDone < proc->header.imageHeight) {
        if constexpr (Path == RowPath::Spans) {
            Source::Bytes(stream, proc, proc->rowBuf, proc->rowBytes);
        } else {
            for (uint32_t i = 0; i < proc->rowBytes; ++i) proc->rowBuf[i] = Source::Byte(stream, proc);
        }
        if (DeliverRow(proc)) return;
    }
}

// Plain pixels that lie whole in the block pass the end test: they are
// converted straight from the block, as one run. Answers the pixels taken.
template <uint8_t Depth>
uint32_t BlockPixels(TgaProc* proc, uint8_t* out, uint32_t rest) {
    constexpr uint32_t kStored = Depth / kBitsPerByte;
    if (proc->reader.bytesLeft < static_cast<int16_t>(kStored)) return 0;
    const uint32_t whole = static_cast<uint32_t>(proc->reader.bytesLeft) / kStored;
    const uint32_t run = whole < rest ? whole : rest;
    ConvertPixels<Depth>(proc->reader.readPtr, out, run, proc->spanLoops);
    proc->reader.readPtr += run * kStored;
    proc->reader.bytesLeft = static_cast<int16_t>(proc->reader.bytesLeft - run * kStored);
    return run;
}

// Run-length pixels a unit at a time: the repeats of a one-pixel unit as a
// pattern, what is left of a raw unit as one span, packet after packet up to
// the end of the row. Answers the pixels taken; where it stops short the
// byte path takes the next pixel.
template <uint8_t Depth>
uint32_t UnitPixels(HostStream* stream, TgaProc* proc, uint8_t* out, uint32_t rest) {
    constexpr uint32_t kStored = Depth / kBitsPerByte;
    UnitCursor c = LoadCursor(proc);
    // Packets of these depths hold whole pixels; only a save area from
    // elsewhere can leave a unit that does not.
    if (c.unitsLeft != 0 && (c.unitSize % kStored != 0 || c.unitPos % kStored != 0)) return 0;
    const uint8_t* unit = proc->save.unitBuf;
    uint32_t done = 0;
    // The end test before each pixel: past the data the byte path reports it.
    while (done < rest && c.bytesLeft >= 0) {
        if (c.unitsLeft == 0) {
            done += WholePixelPackets<Depth>(proc, c, out, rest - done);
            if (done == rest) break;
        }
        uint32_t limit = rest - done;
        if (c.unitsLeft == 0) {
            TgaUnitStartAt<kStored>(stream, proc, c);
            // A packet that ran past the data still gives this pixel.
            if (c.bytesLeft < 0) limit = 1;
        }
        const bool room = limit >= kShortRoomPixels;
        uint32_t taken;
        if (c.unitSize == kStored) {
            taken = c.unitsLeft < limit ? c.unitsLeft : limit;
            if (room && taken <= kShortPixels) {
                FillShortPixels(out, DeliveredWord<Depth>(unit));
            } else {
                FillPixels(out, DeliveredWord<Depth>(unit), taken);
            }
            c.unitsLeft -= taken;
        } else {
            const uint32_t inUnit = (c.unitSize - c.unitPos) / kStored;
            taken = inUnit < limit ? inUnit : limit;
            if (room && taken <= kShortPixels && c.unitPos + kShortReadBytes <= kUnitBufSize) {
                ConvertShortPixels<Depth>(unit + c.unitPos, out);
            } else {
                ConvertPixels<Depth>(unit + c.unitPos, out, taken, proc->spanLoops);
            }
            AdvanceCursor(c, taken * kStored);
        }
        out += taken * kDeliveredPixelBytes;
        done += taken;
    }
    StoreCursor(proc, c);
    return done;
}

// Direct colour, 3 bytes per pixel in the file's blue, green, red order.
// The end of the data is looked for before every pixel, so a pixel once
// begun is completed with 0xFF bytes and a partly built row is dropped.
template <RowPath Path, typename Source, uint8_t Depth>
void TgaReadDirectRows(HostStream* stream, TgaProc* proc) {
    while (proc->save.rowsDone < proc->header.imageHeight) {
        uint8_t* out = proc->rowBuf;
        uint32_t p = 0;
        while (p < proc->header.imageWidth) {
            if constexpr (Path == RowPath::Spans) {
                const uint32_t rest = proc->header.imageWidth - p;
                uint32_t taken;
                if constexpr (std::is_same_v<Source, BlockSource>) {
                    taken = BlockPixels<Depth>(proc, out, rest);
                } else {
                    taken = UnitPixels<Depth>(stream, proc, out, rest);
                }
                if (taken != 0) {
                    out += taken * kDeliveredPixelBytes;
                    p += taken;
                    continue;
                }
            }
            if (proc->reader.bytesLeft < 0) {
                SoBoundary(proc, BoundaryEnd);
                return;
            }
            if constexpr (Depth == kDepth16) {
                PutWidened(out, Source::Word(stream, proc));
            } else {
                out[0] = Source::Byte(stream, proc);
                out[1] = Source::Byte(stream, proc);
                out[2] = Source::Byte(stream, proc);
                if constexpr (Depth == kDepth32) Source::Byte(stream, proc);
            }
            out += kDeliveredPixelBytes;
            ++p;
        }
        if (DeliverRow(proc)) return;
    }
}

template <RowPath Path, typename Source>
bool ReadDirect(HostStream* stream, TgaProc* proc) {
    switch (proc->pixelDepth) {
        case kDepth16: TgaReadDirectRows<Path, Source, kDepth16>(stream, proc); return true;
        case kDepth24: TgaReadDirectRows<Path, Source, kDepth24>(stream, proc); return true;
        case kDepth32: TgaReadDirectRows<Path, Source, kDepth32>(stream, proc); return true;
        default: return false;
    }
}

template <RowPath Path>
int32_t StreamRead(HostStream* stream, TgaProc* proc) {
    using Unit = UnitSource<Path == RowPath::Spans ? BodyRead::OneMove : BodyRead::ByteAtATime>;
    const ImageTypeKind kind = ImageTypeKindOf(proc->imageType);
    // A record whose open failed has no row buffer to decode into.
    if (kind == ImageTypeKind::Refused || proc->rowBufHandle == nullptr) {
        SoBoundary(proc, BoundaryEnd);
        return kReadNotDeliverable;
    }
    // No row will ever come of these: say so at once, so the host does not wait.
    if (proc->header.imageHeight == 0) {
        SoBoundary(proc, BoundaryEnd);
        return kReadDelivered;
    }
    if (proc->rleFlag != 0) TgaUnitCheck(proc);

    if (kind != ImageTypeKind::DirectColour) {
        if (proc->rleFlag != 0) {
            TgaReadByteRows<Path, Unit>(stream, proc);
        } else {
            TgaReadByteRows<Path, BlockSource>(stream, proc);
        }
        return kReadDelivered;
    }
    const bool known = proc->rleFlag != 0 ? ReadDirect<Path, Unit>(stream, proc)
                                          : ReadDirect<Path, BlockSource>(stream, proc);
    if (!known) SoBoundary(proc, BoundaryEnd);
    return kReadDelivered;
}

}  // namespace

extern "C" int32_t VwStreamRead(HostStream* stream, TgaProc* proc) {
    return StreamRead<RowPath::Spans>(stream, proc);
}

#if TGA_REFERENCE_PATHS
int32_t TgaStreamReadByteAtATime(HostStream* stream, TgaProc* proc) {
    return StreamRead<RowPath::ByteAtATime>(stream, proc);
}
#endif
