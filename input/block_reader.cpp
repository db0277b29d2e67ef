// The refill of the block reader.
#include "input/block_reader.h"

void TgaResetReader(BlockReader* reader) {
    reader->blockCount = kBlockSize;
    reader->blockEnd = 0;
    reader->readPtr = reader->block;
    reader->bytesLeft = -1;
}

void TgaReadBlockAt(HostStream* stream, BlockReader* reader, uint32_t position) {
    HostIo* io = stream->io;
    io->ioSeek(io, kSeekFromStart, position);
    reader->blockEnd = position + kBlockSize;
    uint32_t count = 0;
    io->ioRead(io, reader->block, kBlockSize, &count);
    // Only the low 16 bits count. A host that claims more than it was asked
    // for still cannot make us hand out bytes from beyond the block.
    auto kept = static_cast<int16_t>(count);
    if (kept > static_cast<int16_t>(kBlockSize)) kept = kBlockSize;
    reader->blockCount = kept;
}

uint8_t TgaFillBlock(HostStream* stream, BlockReader* reader) {
    // A short block is the stream's last, so the next byte is past the end.
    if (reader->blockCount < static_cast<int16_t>(kBlockSize)) return kPastEndByte;
    TgaReadBlockAt(stream, reader, reader->blockEnd);
    if (reader->blockCount <= 0) return kPastEndByte;
    reader->bytesLeft = static_cast<int16_t>(reader->blockCount - 1);
    reader->readPtr = reader->block + 1;
    return reader->block[0];
}
