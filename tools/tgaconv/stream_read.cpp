/*
 * Seeks, then reads, through the stream's I/O object; a failed seek answers 0, and the count never
 * exceeds `wanted`.
 */
#include "tools/tgaconv/stream_read.h"

#include <algorithm>

size_t ReadStreamAt(HostStreamBase& stream, uint64_t position, uint8_t* dest, size_t wanted) {
    HostIo* io = stream.handle()->io;
    if (io->ioSeek(io, kSeekFromStart, static_cast<uint32_t>(position)) != 0) return 0;
    uint32_t count = 0;
    io->ioRead(io, dest, static_cast<int32_t>(wanted), &count);
    return std::min<size_t>(count, wanted);
}
