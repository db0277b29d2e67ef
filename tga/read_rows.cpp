// VwStreamRead: decodes rows into the row buffer and hands each to the host.
#include <cstring>
#include <type_traits>

#include "filter/exports.h"
#include "filter/output_calls.h"
#include "tga/byte_sources.h"
#include "tga/header_fields.h"
#include "tga/widen5.h"

namespace {

constexpr uint8_t kDepth16 = 16;
constexpr uint8_t kDepth24 = 24;
constexpr uint8_t kDepth32 = 32;
constexpr uint32_t kDeliveredPixelBytes = 3;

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
template <typename Source>
void TgaReadByteRows(HostStream* stream, TgaProc* proc) {
    while (proc->save.rowsDone < proc->header.imageHeight) {
        Source::Bytes(stream, proc, proc->rowBuf, proc->rowBytes);
        if (DeliverRow(proc)) return;
    }
}

// Stored direct-colour pixels to delivered ones, for pixels known to be in the block.
template <uint8_t Depth>
void ConvertPixels(const uint8_t* src, uint8_t* out, uint32_t count) {
    if constexpr (Depth == kDepth24) {
        memcpy(out, src, count * kDeliveredPixelBytes);
    } else {
        for (uint32_t i = 0; i < count; ++i, out += kDeliveredPixelBytes) {
            if constexpr (Depth == kDepth16) {
                PutWidened(out, LittleWord(src[0], src[1]));
                src += 2;
            } else {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
                src += 4;  // the fourth byte is dropped
            }
        }
    }
}

// Direct colour, 3 bytes per pixel in the file's blue, green, red order.
// The end of the data is looked for before every pixel, so a pixel once
// begun is completed with 0xFF bytes and a partly built row is dropped.
template <typename Source, uint8_t Depth>
void TgaReadDirectRows(HostStream* stream, TgaProc* proc) {
    while (proc->save.rowsDone < proc->header.imageHeight) {
        uint8_t* out = proc->rowBuf;
        uint32_t p = 0;
        while (p < proc->header.imageWidth) {
            if constexpr (std::is_same_v<Source, BlockSource>) {
                // Pixels that lie whole in the block pass the end test: they
                // are converted straight from the block, as one run.
                constexpr uint32_t kStored = Depth / kBitsPerByte;
                if (proc->bytesLeft >= static_cast<int16_t>(kStored)) {
                    const uint32_t whole = static_cast<uint32_t>(proc->bytesLeft) / kStored;
                    const uint32_t rest = proc->header.imageWidth - p;
                    const uint32_t run = whole < rest ? whole : rest;
                    ConvertPixels<Depth>(proc->readPtr, out, run);
                    proc->readPtr += run * kStored;
                    proc->bytesLeft = static_cast<int16_t>(proc->bytesLeft - run * kStored);
                    out += run * kDeliveredPixelBytes;
                    p += run;
                    continue;
                }
            }
            if (proc->bytesLeft < 0) {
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

template <typename Source>
bool ReadDirect(HostStream* stream, TgaProc* proc) {
    switch (proc->pixelDepth) {
        case kDepth16: TgaReadDirectRows<Source, kDepth16>(stream, proc); return true;
        case kDepth24: TgaReadDirectRows<Source, kDepth24>(stream, proc); return true;
        case kDepth32: TgaReadDirectRows<Source, kDepth32>(stream, proc); return true;
        default: return false;
    }
}

}  // namespace

extern "C" int32_t VwStreamRead(HostStream* stream, TgaProc* proc) {
    const ImageKind kind = ImageKindOf(proc->imageType);
    // A record whose open failed has no row buffer to decode into.
    if (kind == ImageKind::Refused || proc->rowBufHandle == nullptr) {
        SoBoundary(proc, BoundaryEnd);
        return kReadNotDeliverable;
    }
    // No row will ever come of these: say so at once, so the host does not wait.
    if (proc->header.imageHeight == 0) {
        SoBoundary(proc, BoundaryEnd);
        return kReadDelivered;
    }
    if (proc->rleFlag != 0) TgaUnitCheck(proc);

    if (kind != ImageKind::DirectColour) {
        if (proc->rleFlag != 0) {
            TgaReadByteRows<UnitSource>(stream, proc);
        } else {
            TgaReadByteRows<BlockSource>(stream, proc);
        }
        return kReadDelivered;
    }
    const bool known = proc->rleFlag != 0 ? ReadDirect<UnitSource>(stream, proc)
                                          : ReadDirect<BlockSource>(stream, proc);
    if (!known) SoBoundary(proc, BoundaryEnd);
    return kReadDelivered;
}
