// VwStreamTell and VwStreamSeek: recording and restoring the reading position.
#include "filter/exports.h"
#include "input/block_reader.h"

namespace {

constexpr uint32_t kBlockOffsetMask = kBlockSize - 1;

uint32_t BlockStart(const TgaProc* proc) { return proc->blockEnd - kBlockSize; }

// Points the reader at `offset` in the block; past the valid bytes
// bytesLeft comes out 0 or negative and the next byte is the end's 0xFF.
void PlaceInBlock(TgaProc* proc, uint32_t offset) {
    proc->bytesLeft = static_cast<int16_t>(proc->blockCount - static_cast<int32_t>(offset));
    proc->readPtr = proc->block + offset;
}

}  // namespace

extern "C" int32_t VwStreamTell(HostStream* /*stream*/, TgaProc* proc) {
    // Every 0xFF handed out past the end counts as one byte, by the negative bytesLeft.
    proc->save.savedPos = BlockStart(proc) + static_cast<uint32_t>(proc->blockCount) -
                          static_cast<uint32_t>(proc->bytesLeft);
    return 0;
}

extern "C" int32_t VwStreamSeek(HostStream* stream, TgaProc* proc) {
    if (proc->blockCount <= 0) return kStreamFailed;
    const uint32_t pos = proc->save.savedPos;
    const uint32_t inBlock = pos - BlockStart(proc);
    if (inBlock < static_cast<uint32_t>(proc->blockCount)) {
        PlaceInBlock(proc, inBlock);
        return kStreamOk;
    }
    const uint32_t base = pos & ~kBlockOffsetMask;
    TgaReadBlockAt(stream, proc, base);
    if (proc->blockCount <= 0) return kStreamFailed;
    PlaceInBlock(proc, pos - base);
    return kStreamOk;
}
