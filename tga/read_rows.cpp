// VwStreamRead: decodes rows into the row buffer and hands each to the host.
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
        uint8_t* row = proc->rowBuf;
        for (uint32_t i = 0; i < proc->rowBytes; ++i) row[i] = Source::Byte(stream, proc);
        if (DeliverRow(proc)) return;
    }
}

// Direct colour, 3 bytes per pixel in the file's blue, green, red order.
// The end of the data is looked for before every pixel, so a pixel once
// begun is completed with 0xFF bytes and a partly built row is dropped.
template <typename Source, uint8_t Depth>
void TgaReadDirectRows(HostStream* stream, TgaProc* proc) {
    while (proc->save.rowsDone < proc->header.imageHeight) {
        uint8_t* out = proc->rowBuf;
        for (uint32_t p = 0; p < proc->header.imageWidth; ++p, out += kDeliveredPixelBytes) {
            if (proc->bytesLeft < 0) {
                SoBoundary(proc, BoundaryEnd);
                return;
            }
            if constexpr (Depth == kDepth16) {
                const uint16_t v = Source::Word(stream, proc);
                out[0] = Widen5Low(v);
                out[1] = Widen5Mid(v);
                out[2] = Widen5High(v);
            } else {
                out[0] = Source::Byte(stream, proc);
                out[1] = Source::Byte(stream, proc);
                out[2] = Source::Byte(stream, proc);
                if constexpr (Depth == kDepth32) Source::Byte(stream, proc);
            }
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
