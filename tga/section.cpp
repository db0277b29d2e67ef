// VwStreamSection: section start, the image ID field and the colour map.
#include "filter/exports.h"
#include "filter/output_calls.h"
#include "filter/tga_proc.h"
#include "input/block_reader.h"
#include "tga/header_fields.h"
#include "tga/widen5.h"

namespace {

constexpr uint8_t kPlaceholder = 0xFF;
constexpr uint8_t kEntryBits24 = 24;
constexpr uint8_t kEntryBits32 = 32;

uint32_t MapEntryBytes(const TgaProc* proc) { return (proc->mapEntryBits + 1u) / kBitsPerByte; }

void SkipIdField(HostStream* stream, TgaProc* proc) {
    for (unsigned i = 0; i < proc->idLength; ++i) TgaGetByte(stream, &proc->reader);
}

// A direct-colour image does not need its colour map: one block read at the
// image data instead of reading through the map. Unlike a refill this reads
// even after a short block and consumes nothing of the new one.
int32_t StepOverColourMap(HostStream* stream, TgaProc* proc) {
    const uint32_t position = kTgaHeaderSize + proc->idLength + MapEntryBytes(proc) * proc->mapLength;
    BlockReader* const reader = &proc->reader;
    TgaReadBlockAt(stream, reader, position);
    if (reader->blockCount <= 0) return kStreamFailed;
    reader->bytesLeft = reader->blockCount;
    reader->readPtr = reader->block;
    return kStreamOk;
}

// Entries of 24 and 32 bits are blue, green, red (then a dropped byte);
// 16-bit entries are one low-byte-first value with red in the top field.
void DeliverMapEntry(HostStream* stream, TgaProc* proc) {
    switch (proc->mapEntryBits) {
        case kEntryBits24:
        case kEntryBits32: {
            const uint8_t blue = TgaGetByte(stream, &proc->reader);
            const uint8_t green = TgaGetByte(stream, &proc->reader);
            const uint8_t red = TgaGetByte(stream, &proc->reader);
            if (proc->mapEntryBits == kEntryBits32) TgaGetByte(stream, &proc->reader);
            SoPaletteEntry(proc, red, green, blue);
            return;
        }
        case kBits16: {
            const uint16_t v = TgaGetWord(stream, &proc->reader);
            SoPaletteEntry(proc, Widen5High(v), Widen5Mid(v), Widen5Low(v));
            return;
        }
        default:
            // An entry size we cannot decode: nothing of it is consumed.
            SoPaletteEntry(proc, kPlaceholder, kPlaceholder, kPlaceholder);
            return;
    }
}

// Indices below the first entry get placeholders so that an index names its entry.
void DeliverPalette(HostStream* stream, TgaProc* proc) {
    SoPaletteBegin(proc);
    for (unsigned i = 0; i < proc->mapFirstEntry; ++i) {
        SoPaletteEntry(proc, kPlaceholder, kPlaceholder, kPlaceholder);
    }
    for (unsigned i = 0; i < proc->mapLength; ++i) DeliverMapEntry(stream, proc);
    SoPaletteEnd(proc);
}

}  // namespace

extern "C" int32_t VwStreamSection(HostStream* stream, TgaProc* proc) {
    SoSectionStart(proc);
    SoImageHeader(proc);
    if (proc->colourMapType == 0) {
        SkipIdField(stream, proc);
        return kStreamOk;
    }
    if ((proc->header.imageFlags & ImageDirectRgb) != 0) return StepOverColourMap(stream, proc);
    SkipIdField(stream, proc);
    DeliverPalette(stream, proc);
    return kStreamOk;
}
