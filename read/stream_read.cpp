/*
 * Seeks and reads through the host's I/O object, cutting a request at 4 GiB before its position is
 * narrowed to 32 bits.
 */
#include "read/stream_read.h"

#include <algorithm>

size_t ReadStreamAt(HostStreamBase& stream, uint64_t position, uint8_t* dest, size_t wanted) {
    if (position >= kStreamPositionLimit) return 0;
    wanted = std::min<uint64_t>(wanted, kStreamPositionLimit - position);
    HostIo* io = stream.handle()->io;
    if (io->ioSeek(io, kSeekFromStart, static_cast<uint32_t>(position)) != 0) return 0;
    uint32_t count = 0;
    io->ioRead(io, dest, static_cast<int32_t>(wanted), &count);
    // Never answers more than was asked for, whatever count the host reports.
    return std::min<size_t>(count, wanted);
}
