// The row loops a byte at a time, every byte through TgaGetByte or
// TgaUnitByte: the reference that VwStreamRead's span paths must match in
// every delivered byte, every host call and every byte of the save area.
// Only the tests' build of the filter's code has it (TGA_REFERENCE_PATHS);
// the library leaves it out.
#pragma once

#include <cstdint>

#include "filter/tga_proc.h"
#include "host/stream.h"

int32_t TgaStreamReadByteAtATime(HostStream* stream, TgaProc* proc);
