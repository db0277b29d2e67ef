// VwStreamOpen and VwStreamClose: the header, the image header record and the row buffer.
#include <cstring>

#include "filter/exports.h"
#include "filter/tga_proc.h"
#include "input/block_reader.h"
#include "tga/header_fields.h"
#include "tga/span_loops.h"

namespace {

// imageFlags by image kind, before ImageBottomUp.
constexpr uint32_t kKindFlags[] = {0, ImagePalette, ImageDirectRgb, ImageGrey};

void FillFilterInfo(FilterInfo* info) {
    info->kind = kFilterInfoKind;
    info->flags = kFilterInfoFlags;
    strcpy(info->formatName, TgaId.formatName);
}

// Leaves rowBufHandle as it came: a refusal before the allocation still goes through
// VwStreamClose, which frees a non-null handle, so the record must arrive with that field null.
void ResetInstance(TgaProc* proc) {
    proc->spanLoops = SpanLoops::Scalar;
    proc->save.rowsDone = 0;
    TgaResetReader(&proc->reader);
    memset(&proc->header, 0, sizeof(proc->header));
    proc->header.headerSize = kImageHeaderSize;
    proc->header.bandRows = 1;
}

// The calls follow the byte order of the file's header, each moving the reader on, so none may be
// dropped or swapped.
void ReadHeader(HostStream* stream, TgaProc* proc) {
    BlockReader* const reader = &proc->reader;
    proc->idLength = TgaFillBlock(stream, reader);
    proc->colourMapType = TgaGetByte(stream, reader);
    proc->imageType = TgaGetByte(stream, reader);
    proc->mapFirstEntry = TgaGetWord(stream, reader);
    proc->mapLength = TgaGetWord(stream, reader);
    proc->mapEntryBits = StoredBits(TgaGetByte(stream, reader));
    // Both origin words are read only to step past them; without that the width would come from
    // the wrong bytes.
    TgaGetWord(stream, reader);  // x origin
    TgaGetWord(stream, reader);  // y origin
    proc->header.imageWidth = TgaGetWord(stream, reader);
    proc->header.bandWidth = proc->header.imageWidth;
    proc->header.imageHeight = TgaGetWord(stream, reader);
    proc->pixelDepth = StoredBits(TgaGetByte(stream, reader));
    proc->descriptor = TgaGetByte(stream, reader);
}

int32_t Refuse(HostStream* stream, TgaProc* proc, int32_t answer) {
    VwStreamClose(stream, proc);
    return answer;
}

}  // namespace

extern "C" int32_t VwStreamOpen(HostStream* stream, uint16_t fileId, void* /*unused*/,
                                FilterInfo* info, TgaProc* proc) {
    // A foreign id is turned away before info or proc is touched.
    if (fileId != kTgaFileId) return kOpenNotTga;
    FillFilterInfo(info);
    ResetInstance(proc);
    ReadHeader(stream, proc);

    // Type 10, for example, gives DirectColour here and, as 10 & 8 is not zero, rleFlag 1 below.
    const ImageTypeKind kind = ImageTypeKindOf(proc->imageType);
    if (kind == ImageTypeKind::Refused) return Refuse(stream, proc, kOpenBadImageType);
    ImageSectionHeader& header = proc->header;
    header.imageFlags = kKindFlags[static_cast<uint8_t>(kind)];
    header.bitsPerPixel = kind == ImageTypeKind::DirectColour ? kDirectBitsPerPixel : proc->pixelDepth;
    proc->rleFlag = (proc->imageType & kImageTypeRleBit) != 0 ? 1 : 0;
    if ((proc->descriptor & kDescriptorTopFirst) == 0) header.imageFlags |= ImageBottomUp;
    header.planeCount = 1;

    if (TgaVectorLoopsMayPay(kind, proc->pixelDepth, header.imageWidth, header.imageHeight)) {
        proc->spanLoops = TgaChooseSpanLoops();
    }

    // The division comes first and drops the remainder: direct colour 640 wide gives 24 / 8 * 640
    // = 1920 bytes, while a mapped or grey depth below 8 gives 0 and is refused, as is a width of
    // 0.
    proc->rowBytes = header.bitsPerPixel / kBitsPerByte * header.imageWidth;
    if (proc->rowBytes == 0) return Refuse(stream, proc, kOpenNoRowBytes);
    proc->rowBufHandle = SYSNativeAlloc(proc->rowBytes);
    if (proc->rowBufHandle == nullptr) return Refuse(stream, proc, kOpenNoMemory);
    proc->rowBuf = static_cast<uint8_t*>(SYSNativeLock(proc->rowBufHandle));
    if (proc->rowBuf == nullptr) return Refuse(stream, proc, kOpenNoMemory);

    // The decoder starts with a packet header and delivery with the first row.
    memset(&proc->save, 0, sizeof(proc->save));
    return kOpenOk;
}

// Clearing the handle makes a second close do nothing, such as one after a refused open, and
// VwStreamRead takes a null handle as a sign that there is no row buffer.
extern "C" void VwStreamClose(HostStream* /*stream*/, TgaProc* proc) {
    if (proc->rowBufHandle == nullptr) return;
    SYSNativeUnlock(proc->rowBufHandle);
    SYSNativeFree(proc->rowBufHandle);
    proc->rowBufHandle = nullptr;
}
