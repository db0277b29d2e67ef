// The two byte sources of the row loops, chosen once per read call:
// the block reader for plain images, the run-length decoder for encoded ones.
#pragma once

#include <cstdint>

#include "filter/tga_proc.h"
#include "input/block_reader.h"
#include "tga/unit_decoder.h"

struct BlockSource {
    static uint8_t Byte(HostStream* stream, TgaProc* proc) { return TgaGetByte(stream, &proc->reader); }
    static uint16_t Word(HostStream* stream, TgaProc* proc) { return TgaGetWord(stream, &proc->reader); }
    static void Bytes(HostStream* stream, TgaProc* proc, uint8_t* dest, uint32_t n) {
        TgaGetBytes(stream, &proc->reader, dest, n);
    }
};

template <BodyRead Body>
struct UnitSource {
    static uint8_t Byte(HostStream* stream, TgaProc* proc) { return TgaUnitByte<Body>(stream, proc); }
    // Low byte first, as stored.
    static uint16_t Word(HostStream* stream, TgaProc* proc) {
        const uint8_t low = TgaUnitByte<Body>(stream, proc);
        return LittleWord(low, TgaUnitByte<Body>(stream, proc));
    }
    static void Bytes(HostStream* stream, TgaProc* proc, uint8_t* dest, uint32_t n) {
        TgaUnitBytes(stream, proc, dest, n);
    }
};
