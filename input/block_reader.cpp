// The refill of the block reader.
#include "input/block_reader.h"

void TgaResetReader(TgaProc* proc) {
    proc->blockCount = kBlockSize;
    proc->blockEnd = 0;
    proc->readPtr = proc->block;
    proc->bytesLeft = -1;
}

void TgaReadBlockAt(HostStream* stream, TgaProc* proc, uint32_t position) {
    HostIo* io = stream->io;
    io->ioSeek(io, kSeekFromStart, position);
    proc->blockEnd = position + kBlockSize;
    uint32_t count = 0;
    io->ioRead(io, proc->block, kBlockSize, &count);
    // Only the low 16 bits count. A host that claims more than it was asked
    // for still cannot make us hand out bytes from beyond the block.
    auto kept = static_cast<int16_t>(count);
    if (kept > static_cast<int16_t>(kBlockSize)) kept = kBlockSize;
    proc->blockCount = kept;
}

uint8_t TgaFillBlock(HostStream* stream, TgaProc* proc) {
    // A short block is the stream's last, so the next byte is past the end.
    if (proc->blockCount < static_cast<int16_t>(kBlockSize)) return kPastEndByte;
    TgaReadBlockAt(stream, proc, proc->blockEnd);
    if (proc->blockCount <= 0) return kPastEndByte;
    proc->bytesLeft = static_cast<int16_t>(proc->blockCount - 1);
    proc->readPtr = proc->block + 1;
    return proc->block[0];
}
