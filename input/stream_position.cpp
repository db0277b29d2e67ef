// VwStreamTell and VwStreamSeek: recording and restoring the reading position.
#include "filter/exports.h"
#include "filter/tga_proc.h"
#include "input/block_reader.h"

namespace {

constexpr uint32_t kBlockOffsetMask = kBlockSize - 1;

uint32_t BlockStart(const BlockReader* reader) { return reader->blockEnd - kBlockSize; }

// Points the reader at `offset` in the block; past the valid bytes
// bytesLeft comes out 0 or negative and the next byte is the end's 0xFF.
void PlaceInBlock(BlockReader* reader, uint32_t offset) {
    reader->bytesLeft = static_cast<int16_t>(reader->blockCount - static_cast<int32_t>(offset));
    reader->readPtr = reader->block + offset;
}

}  // namespace

extern "C" int32_t VwStreamTell(HostStream* /*stream*/, TgaProc* proc) {
    const BlockReader* const reader = &proc->reader;
    // Every 0xFF handed out past the end counts as one byte, by the negative bytesLeft.
    proc->save.savedPos = BlockStart(reader) + static_cast<uint32_t>(reader->blockCount) -
                          static_cast<uint32_t>(reader->bytesLeft);
    return 0;
}

extern "C" int32_t VwStreamSeek(HostStream* stream, TgaProc* proc) {
    BlockReader* const reader = &proc->reader;
    if (reader->blockCount <= 0) return kStreamFailed;
    const uint32_t pos = proc->save.savedPos;
    const uint32_t inBlock = pos - BlockStart(reader);
    if (inBlock < static_cast<uint32_t>(reader->blockCount)) {
        PlaceInBlock(reader, inBlock);
        return kStreamOk;
    }
    const uint32_t base = pos & ~kBlockOffsetMask;
    TgaReadBlockAt(stream, reader, base);
    if (reader->blockCount <= 0) return kStreamFailed;
    PlaceInBlock(reader, pos - base);
    return kStreamOk;
}
