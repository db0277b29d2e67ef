// Packet start of the run-length decoder.
#include "tga/unit_decoder.h"

#include "input/block_reader.h"
#include "tga/header_fields.h"

template <BodyRead Body>
void TgaUnitStart(HostStream* stream, TgaProc* proc) {
    TgaSave& save = proc->save;
    save.unitPos = 0;
    const uint8_t header = TgaGetByte(stream, &proc->reader);
    const uint32_t count = (header & kPacketCountMask) + 1u;
    uint32_t size;
    if ((header & kRunPacketBit) != 0) {
        save.unitsLeft = static_cast<uint16_t>(count);
        size = UnitBytes(1, proc->pixelDepth);
    } else {
        save.unitsLeft = 1;
        size = UnitBytes(count, proc->pixelDepth);
    }
    // A raw packet of pixels deeper than 32 bits can outgrow unitBuf. Its whole
    // body is still read, so the reader stays on packet boundaries; what does
    // not fit is dropped.
    const uint32_t kept = size < kUnitBufSize ? size : kUnitBufSize;
    save.unitSize = static_cast<uint16_t>(kept);
    if constexpr (Body == BodyRead::OneMove) {
        TgaGetBytes(stream, &proc->reader, save.unitBuf, kept);
    } else {
        for (uint32_t i = 0; i < kept; ++i) save.unitBuf[i] = TgaGetByte(stream, &proc->reader);
    }
    for (uint32_t i = kept; i < size; ++i) TgaGetByte(stream, &proc->reader);
}

template void TgaUnitStart<BodyRead::OneMove>(HostStream*, TgaProc*);
#if TGA_REFERENCE_PATHS
template void TgaUnitStart<BodyRead::ByteAtATime>(HostStream*, TgaProc*);
#endif

void TgaUnitCheck(TgaProc* proc) {
    TgaSave& save = proc->save;
    if (save.unitsLeft == 0) return;
    if (save.unitSize == 0 || save.unitSize > kUnitBufSize || save.unitPos >= save.unitSize) {
        save.unitsLeft = 0;
    }
}
