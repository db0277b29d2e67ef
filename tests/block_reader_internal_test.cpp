// The block reader on its own: TgaFillBlock, TgaGetByte and TgaGetWord over
// host streams of every awkward length, the position routines VwStreamTell
// and VwStreamSeek, and the save area copies, checked against the exact
// seeks and reads the host sees.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "filter/tga_proc.h"
#include "input/block_reader.h"
#include "tests/support/reader_support.h"
#include "tests/support/traced_stream.h"

namespace {

// Drives the filter's block reader directly and compares both the bytes it hands out and the host
// calls it makes. The main test walks a table of cases: each case builds one stream and one
// reader, and its steps run in order on that pair, so the position, bytes and traffic a step
// expects follow from the steps before it. Further tests swap in a host stream that misreports its
// read counts or reaches past 4 GiB, and check the reader's invariants along the way. The last
// test leaves the reader aside and copies the save area between guard bytes.
constexpr uint8_t kEnd = 0xFF;

// The reader as open leaves it before the header.
std::unique_ptr<TgaProc> ReaderLikeOpen() {
    auto proc = std::make_unique<TgaProc>();
    // The first refill starts from the state set here, which is why a case's Fill step expects its
    // block at position 0.
    TgaResetReader(&proc->reader);
    return proc;
}

// The position comes back through the save area: VwStreamTell answers a status and leaves the
// position in savedPos, which is read after the status is checked.
uint32_t Tell(HostStream* stream, TgaProc* proc) {
    EXPECT_EQ(VwStreamTell(stream, proc), 0);
    return proc->save.savedPos;
}

// Works the other way round from Tell: the position has to be in savedPos before VwStreamSeek
// runs, since the call takes no position of its own. The status is handed back unchecked because
// several cases expect -1.
int32_t Restore(HostStream* stream, TgaProc* proc, uint32_t position) {
    proc->save.savedPos = position;
    return VwStreamSeek(stream, proc);
}

// Whatever the host did, the reader never points outside block; while the
// last block read delivered bytes, readPtr + bytesLeft is its end (the
// reader's invariants, written out beside BlockReader in input/block_reader.h).
::testing::AssertionResult ReaderInsideBlock(const TgaProc* proc) {
    // blockCount is signed and goes negative after a host count such as 0x8000, so this check sets
    // an upper bound and no lower one.
    if (proc->reader.blockCount > static_cast<int16_t>(kBlockSize)) {
        return ::testing::AssertionFailure() << "blockCount " << proc->reader.blockCount << " exceeds the block";
    }
    const uint8_t* const begin = proc->reader.block;
    const uint8_t* const end = proc->reader.block + kBlockSize;
    // With bytesLeft at zero or below there is nothing left to take through readPtr, so this check
    // leaves the pointer alone then.
    if (proc->reader.bytesLeft > 0 && (proc->reader.readPtr < begin || proc->reader.readPtr + proc->reader.bytesLeft > end)) {
        return ::testing::AssertionFailure() << "readPtr at offset " << (proc->reader.readPtr - begin)
                                             << " with bytesLeft " << proc->reader.bytesLeft << " reaches outside the block";
    }
    // A reload that brings nothing can leave blockCount at 0 or less while readPtr and bytesLeft
    // still describe the old block, so the sum is compared only when both belong together. After a
    // restore to 5000 in the block at 4096, readPtr is at offset 904 and bytesLeft is 3192, which
    // add up to the 4096 valid bytes.
    const bool delivered = proc->reader.blockCount > 0 && proc->reader.bytesLeft >= 0;
    if (delivered && proc->reader.readPtr + proc->reader.bytesLeft != begin + proc->reader.blockCount) {
        return ::testing::AssertionFailure()
               << "readPtr + bytesLeft is offset " << (proc->reader.readPtr + proc->reader.bytesLeft - begin)
               << ", not the end of the " << proc->reader.blockCount << " valid bytes";
    }
    return ::testing::AssertionSuccess();
}

// One step of a stream case and the host calls it must make, no more.
struct Step {
    enum class Op { Fill, Bytes, EndBytes, Word, Tell, Restore, Left };
    Op op;
    uint32_t position = 0;  // Bytes: of the first byte expected; Restore: the recorded one
    uint32_t count = 0;     // Bytes, EndBytes
    // Signed and 64 bits wide so that one field holds both an answer of -1 and a position up to
    // 0xFFFFFFFF.
    int64_t want = 0;       // Word: value; Tell: position; Restore: answer; Left: bytesLeft
    // The whole list of calls expected during this step, in order. Left empty, it demands that the
    // reader makes no host call at all.
    std::vector<StreamCall> traffic;
    bool failRead = false;  // the host's next read delivers nothing

    std::string describe() const {
        switch (op) {
            case Op::Fill: return "TgaFillBlock at 0";
            case Op::Bytes: return std::to_string(count) + " bytes from " + std::to_string(position);
            case Op::EndBytes: return std::to_string(count) + " bytes past the data";
            case Op::Word: return "TgaGetWord";
            case Op::Tell: return "VwStreamTell";
            case Op::Restore: return "VwStreamSeek to " + std::to_string(position);
            case Op::Left: return "bytesLeft";
        }
        // Reached only with a value outside the enum, as each named operation returns from the
        // switch.
        return "?";
    }
};

// Open's first byte: the refill from the reset reader.
Step Fill(std::vector<StreamCall> traffic) { return {Step::Op::Fill, 0, 0, 0, std::move(traffic)}; }
// The arguments run count first, then position, while Step stores the position first, so the
// initialiser swaps them. Bytes(904, 4096) expects the 904 bytes at 4096 to 4999.
Step Bytes(uint32_t count, uint32_t from, std::vector<StreamCall> traffic = {}) {
    return {Step::Op::Bytes, from, count, 0, std::move(traffic)};
}
// Bytes that must read as 0xFF whatever the stream holds there.
Step EndBytes(uint32_t count, std::vector<StreamCall> traffic = {}) {
    return {Step::Op::EndBytes, 0, count, 0, std::move(traffic)};
}
Step Word(uint16_t value, std::vector<StreamCall> traffic = {}) {
    return {Step::Op::Word, 0, 0, value, std::move(traffic)};
}
Step TellIs(uint32_t position) { return {Step::Op::Tell, 0, 0, position, {}}; }
Step Restore(uint32_t position, int32_t answer, std::vector<StreamCall> traffic = {}) {
    return {Step::Op::Restore, position, 0, answer, std::move(traffic)};
}
Step LeftIs(int16_t bytesLeft) { return {Step::Op::Left, 0, 0, bytesLeft, {}}; }
// Wraps a finished step, so the traffic given to it must already show the read as delivering 0
// bytes, as in Block(4096, 0).
Step FailingRead(Step step) {
    step.failRead = true;
    return step;
}

// A refill or reload appears to the host as a seek to the start of the block followed by one read.
// The second argument is the count the read delivers: for a 5000-byte stream the block at 4096
// gives 5000 - 4096 = 904.
std::vector<StreamCall> Block(uint32_t at, uint32_t given) { return {SeekCall(at), ReadCall(at, given)}; }

struct StreamCase {
    const char* name;
    size_t streamBytes;
    std::vector<Step> steps;
};

// A restore rounds the position down to a multiple of 4096 unless the current block already holds
// it. Position 7000 in a 5000-byte stream loads the block at 4096 with 904 valid bytes; offset
// 2904 lies beyond them, yet the answer is 0 because the block delivered something, and the next
// bytes read as 0xFF. Position 9000 loads the block at 8192, finds nothing and answers -1.
const std::vector<StreamCase>& StreamCases() {
    // Once a block read has delivered nothing, later restores answer -1 without a host call, even
    // to a position the block in memory still covers. In the failed reload case the reader stands
    // at 10 with 4096 - 10 = 4086 bytes left and still hands out byte 10, but Restore(10) is
    // refused.
    static const std::vector<StreamCase> cases = {
        {"10 bytes: one seek and one read, then 0xFF with no host call",
         10,
         {Fill(Block(0, 10)), Bytes(9, 1), EndBytes(7), TellIs(17), EndBytes(3), TellIs(20)}},
        {"exactly 4096 bytes: the byte after costs one empty read, then no host call and every restore fails",
         4096,
         {Fill(Block(0, 4096)), Bytes(4095, 1), EndBytes(1, Block(4096, 0)), EndBytes(5), TellIs(4102),
          Restore(100, -1), Restore(4096, -1), Restore(4102, -1), EndBytes(2)}},
        {"5000 bytes: blocks of 4096 and 904, then 0xFF with no host call",
         5000,
         {Fill(Block(0, 4096)), Bytes(4095, 1), Bytes(904, 4096, Block(4096, 904)), EndBytes(3), TellIs(5003)}},
        {"16-bit value at 4095 and 4096 is read across the refill, low byte first",
         5000,
         {Fill(Block(0, 4096)), Bytes(4094, 1), Word(PatternByte(4095) | PatternByte(4096) << 8, Block(4096, 904)),
          Bytes(1, 4097), TellIs(4098)}},
        {"16-bit value with one byte left has high byte 0xFF, with none left is 0xFFFF",
         10,
         {Fill(Block(0, 10)), Bytes(8, 1), Word(0xFF00 | PatternByte(9)), Word(0xFFFF), TellIs(13)}},
        {"tell after an 18-byte header of a longer stream records 18",
         5000,
         {Fill(Block(0, 4096)), Bytes(17, 1), TellIs(18)}},
        {"9000 bytes: restores inside the block make no host call, others reload at their multiple of 4096",
         9000,
         {Fill(Block(0, 4096)), Bytes(9, 1), Restore(100, 0), TellIs(100), Bytes(1, 100), Restore(0, 0),
          Bytes(1, 0), Restore(4095, 0), Bytes(1, 4095), Bytes(1, 4096, Block(4096, 4096)),
          Restore(100, 0, Block(0, 4096)), Bytes(1, 100), Restore(5000, 0, Block(4096, 4096)), LeftIs(3192),
          TellIs(5000), Bytes(2, 5000), Restore(5000, 0), LeftIs(3192), Restore(8999, 0, Block(8192, 808)),
          Bytes(1, 8999), EndBytes(1), TellIs(9001)}},
        {"5000 bytes: restores to 4800 and 7000 reload at 4096, 9000 finds nothing and answers -1",
         5000,
         {Fill(Block(0, 4096)), Restore(4800, 0, Block(4096, 904)), Bytes(1, 4800),
          Restore(7000, 0, Block(4096, 904)), TellIs(7000), EndBytes(2), TellIs(7002),
          Restore(9000, -1, Block(8192, 0)), Restore(4800, -1), Restore(0, -1), EndBytes(1)}},
        {"10 bytes: restoring at or past its end reloads and hands out 0xFF",
         10,
         {Fill(Block(0, 10)), Bytes(2, 1), Restore(5, 0), Bytes(1, 5), Restore(10, 0, Block(0, 10)), TellIs(10),
          EndBytes(1), Restore(4095, 0, Block(0, 10)), EndBytes(1), TellIs(4096), Restore(9, 0), Bytes(1, 9),
          EndBytes(1)}},
        {"10 bytes: a recorded position near the top of the range answers -1",
         10,
         {Fill(Block(0, 10)), Restore(0xFFFFFFFF, -1, Block(0xFFFFF000, 0)), Restore(0, -1)}},
        {"refill that delivers nothing: 0xFF for good, restores answer -1 without a host call",
         9000,
         {Fill(Block(0, 4096)), Bytes(4095, 1), FailingRead(EndBytes(1, Block(4096, 0))), EndBytes(3),
          TellIs(4100), Restore(100, -1), Restore(4100, -1)}},
        {"reload that delivers nothing answers -1 and leaves the reader where it stood",
         9000,
         {Fill(Block(0, 4096)), Bytes(9, 1), FailingRead(Restore(5000, -1, Block(4096, 0))), LeftIs(4086),
          Bytes(1, 10), Restore(10, -1)}},
        {"first read that delivers nothing: 0xFF from the first byte on",
         9000,
         {FailingRead(Fill(Block(0, 0))), EndBytes(17), TellIs(18), Restore(0, -1)}},
    };
    return cases;
}

TEST(BlockReader, HandsOutStreamBytesWithExactHostTraffic) {
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        TracedBufferStream stream(PatternBytes(c.streamBytes));
        stream.setLogging(true);
        HostStream* const host = stream.handle();
        auto proc = ReaderLikeOpen();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.describe());
            // Clearing the log for each step lets the traffic check below see this step's calls
            // and none from earlier ones.
            stream.clearCalls();
            if (step.failRead) stream.failRead(1);
            switch (step.op) {
                case Step::Op::Fill:
                    // TgaFillBlock hands out the first byte of the block itself, which is why the
                    // cases go on with Bytes from position 1 and count one byte less than the
                    // block holds.
                    EXPECT_EQ(TgaFillBlock(host, &proc->reader), step.failRead ? kEnd : ByteAt(stream.bytes(), 0));
                    break;
                case Step::Op::Bytes: {
                    std::vector<uint8_t> got;
                    for (uint32_t n = 0; n < step.count; ++n) got.push_back(TgaGetByte(host, &proc->reader));
                    // Collecting the run first and comparing it whole makes a failure show all the
                    // bytes of the step rather than the first wrong one.
                    EXPECT_EQ(got, BytesAt(stream.bytes(), step.position, step.count));
                    break;
                }
                case Step::Op::EndBytes: {
                    std::vector<uint8_t> got;
                    for (uint32_t n = 0; n < step.count; ++n) got.push_back(TgaGetByte(host, &proc->reader));
                    EXPECT_EQ(got, std::vector<uint8_t>(step.count, kEnd));
                    break;
                }
                case Step::Op::Word: EXPECT_EQ(TgaGetWord(host, &proc->reader), step.want); break;
                case Step::Op::Tell: EXPECT_EQ(Tell(host, proc.get()), step.want); break;
                case Step::Op::Restore: EXPECT_EQ(Restore(host, proc.get(), step.position), step.want); break;
                case Step::Op::Left: EXPECT_EQ(proc->reader.bytesLeft, step.want); break;
            }
            // The lists must match in order and length, so an extra seek or a repeated read fails
            // just as a missing one does.
            EXPECT_EQ(stream.calls(), step.traffic);
            // Asserted rather than expected: with readPtr outside the block, the steps that follow
            // would read through a bad pointer.
            ASSERT_TRUE(ReaderInsideBlock(proc.get()));
        }
    }
}

// bytesLeft is 16 bits: far past the end it must hold at its least value
// rather than wrap to a large count of bytes that are not there.
TEST(BlockReader, BytesLeftHoldsAtItsFloorFarPastTheEnd) {
    // The two lengths reach the end in different ways. Ten bytes make a short block, so the reader
    // knows the end without asking; 4096 bytes fill the block, so the next byte costs a seek and
    // an empty read.
    for (const size_t streamBytes : {size_t{10}, size_t{4096}}) {
        SCOPED_TRACE("stream of " + std::to_string(streamBytes) + " bytes");
        TracedBufferStream stream(PatternBytes(streamBytes));
        HostStream* const host = stream.handle();
        auto proc = ReaderLikeOpen();
        TgaFillBlock(host, &proc->reader);
        // Starts at 1 because the refill above already handed out byte 0. After the loop all the
        // bytes of the stream are taken and bytesLeft is 0.
        for (size_t i = 1; i < streamBytes; ++i) TgaGetByte(host, &proc->reader);
        const uint64_t hostCalls = stream.readCalls() + stream.seekCalls();

        bool allEnd = true;
        // Each byte past the end takes bytesLeft one lower, so 32768 of them bring it from 0 to
        // -32768, the least a 16-bit value can hold. The results are gathered in one flag to avoid
        // thousands of failure messages.
        for (int i = 0; i < 32768; ++i) allEnd &= TgaGetByte(host, &proc->reader) == kEnd;
        EXPECT_TRUE(allEnd);
        EXPECT_EQ(proc->reader.bytesLeft, kBytesLeftFloor);
        const uint32_t atFloor = Tell(host, proc.get());
        // The position is the end of the valid bytes minus bytesLeft, so the overrun is counted
        // in: 10 + 32768 = 32778 for the short stream and 4096 + 32768 = 36864 for the full block.
        EXPECT_EQ(atFloor, streamBytes + 32768);

        // Each pass takes one byte and one 16-bit value, 120000 bytes in all, well beyond the
        // 65536 steps in which a 16-bit count would come round again.
        for (int i = 0; i < 40000; ++i) {
            allEnd &= TgaGetByte(host, &proc->reader) == kEnd;
            allEnd &= TgaGetWord(host, &proc->reader) == 0xFFFF;
        }
        EXPECT_TRUE(allEnd) << "a byte other than 0xFF came from past the end";
        EXPECT_EQ(proc->reader.bytesLeft, kBytesLeftFloor);
        EXPECT_EQ(Tell(host, proc.get()), atFloor) << "tell goes on counting once bytesLeft is at its floor";
        ASSERT_TRUE(ReaderInsideBlock(proc.get()));
        // Only the one empty read after a full last block, made before the floor.
        EXPECT_EQ(stream.readCalls() + stream.seekCalls(), hostCalls + (streamBytes == kBlockSize ? 2 : 0));

        // Left out for the 4096-byte stream, whose empty read at the end makes later restores
        // answer -1. In the short stream position 5 is still among the 10 valid bytes, so the
        // restore needs no host call.
        if (streamBytes < kBlockSize) {
            EXPECT_EQ(Restore(host, proc.get(), 5), 0);
            EXPECT_EQ(TgaGetByte(host, &proc->reader), PatternByte(5)) << "a restore does not bring the reader back";
        }
    }
}

// A host stream of any length whose bytes name their positions, and whose
// read may report a count of its choosing: the whole 4096 bytes are always
// written, whatever it claims.
class SyntheticStream {
public:
    explicit SyntheticStream(uint64_t length) : length_(length) {
        io_.io.ioRead = &SyntheticStream::IoRead;
        io_.io.ioSeek = &SyntheticStream::IoSeek;
        io_.owner = this;
        stream_.io = &io_.io;
    }
    // stream_ points at io_ and io_ points back at this object, so a copy would still lead the
    // filter to the one it was copied from.
    SyntheticStream(const SyntheticStream&) = delete;
    SyntheticStream& operator=(const SyntheticStream&) = delete;

    HostStream* handle() { return &stream_; }
    // When set, this count is reported in place of the true one, for each read until it is
    // changed. Tests set it before or after the first fill to choose which block read meets it.
    std::optional<uint32_t> claim;
    std::vector<StreamCall> calls;

private:
    struct Io {
        HostIo io;  // first: the filter's HostIo pointer is ours
        // The callbacks are static and receive just the HostIo pointer; this leads them back to
        // the stream object.
        SyntheticStream* owner;
    };
    static int32_t IoRead(HostIo* io, void* dest, int32_t wanted, uint32_t* count) {
        // The cast holds because io is the first member of Io, so both have the same address.
        // Moving that member would make owner read from the wrong place.
        SyntheticStream* self = reinterpret_cast<Io*>(io)->owner;
        auto* out = static_cast<uint8_t*>(dest);
        uint32_t given = 0;
        for (int32_t i = 0; i < wanted; ++i) {
            // Counted in 64 bits so that a read at the top of the 32-bit range does not wrap round
            // to position 0.
            const uint64_t at = self->position_ + static_cast<uint64_t>(i);
            out[i] = PatternByte(at);
            // Bytes past the length are still written with their pattern but not counted, so a
            // reader that ignored the count would hand them out where 0xFF is expected.
            if (at < self->length_) ++given;
        }
        const uint32_t reported = self->claim.value_or(given);
        self->calls.push_back(ReadCall(static_cast<uint32_t>(self->position_), reported, wanted));
        // Moves by what the stream really had, not by the reported count, so a false claim does
        // not shift later bytes.
        self->position_ += given;
        *count = reported;
        return 0;
    }
    static int32_t IoSeek(HostIo* io, int32_t origin, uint32_t position) {
        SyntheticStream* self = reinterpret_cast<Io*>(io)->owner;
        StreamCall call = SeekCall(position);
        // The origin is logged as received but not acted on; the position is taken as counted from
        // the start.
        call.origin = origin;
        self->calls.push_back(call);
        self->position_ = position;
        return 0;
    }

    uint64_t length_;
    uint64_t position_ = 0;
    HostStream stream_{};
    Io io_{};
};

struct ClaimCase {
    const char* name;
    uint32_t claimed;
    int16_t kept;  // blockCount the reader holds afterwards
};

// The reader keeps the low 16 bits of a count as signed, and never more than
// the 4096 bytes of its block, whichever of its three block reads meets the lie.
TEST(BlockReader, HostCountKeepsItsLow16BitsAndNeverExceedsTheBlock) {
    // The cut to 16 bits comes before the limit of 4096. For 0x11170 the low half is 0x1170, or
    // 4464, which is then limited to 4096; for 0x10005 the low half is 5 and stays. 0x8000 has its
    // sign bit set and becomes -32768.
    const ClaimCase cases[] = {
        {"5000 is cut to 4096", 5000, 4096},
        {"0x11000 keeps 0x1000", 0x11000, 4096},
        {"0x11170 keeps 0x1170, cut to 4096", 0x11170, 4096},
        {"0x10005 keeps 5", 0x10005, 5},
        {"0x8000 is negative: nothing delivered", 0x8000, INT16_MIN},
        {"0x1FFFF keeps -1: nothing delivered", 0x1FFFF, -1},
        {"0xFFFFFFFF keeps -1: nothing delivered", 0xFFFFFFFF, -1},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool delivered = c.kept > 0;
        {
            SCOPED_TRACE("refill at 0");
            // A megabyte is far more than these reads reach, so the true count is a full block and
            // a short one can come only from the claim.
            SyntheticStream stream(1 << 20);
            stream.claim = c.claimed;
            auto proc = ReaderLikeOpen();
            EXPECT_EQ(TgaFillBlock(stream.handle(), &proc->reader), delivered ? PatternByte(0) : kEnd);
            EXPECT_EQ(proc->reader.blockCount, c.kept);
            ASSERT_TRUE(ReaderInsideBlock(proc.get()));
            bool asStored = true;
            // Byte 0 came with the refill. For a count of 0 or less the loop does not run and the
            // flag stays true.
            for (int i = 1; i < c.kept; ++i) asStored &= TgaGetByte(stream.handle(), &proc->reader) == PatternByte(i);
            EXPECT_TRUE(asStored);
            stream.calls.clear();
            const uint8_t next = TgaGetByte(stream.handle(), &proc->reader);
            // A full block says nothing about the end, so the reader asks for the block at 4096
            // and meets the claim again. A kept count of 5 marks the end of the data, and the
            // sixth byte is 0xFF without a host call.
            if (c.kept == static_cast<int16_t>(kBlockSize)) {
                EXPECT_EQ(next, PatternByte(kBlockSize));
                EXPECT_EQ(stream.calls, (std::vector{SeekCall(4096), ReadCall(4096, c.claimed)}));
            } else {
                EXPECT_EQ(next, kEnd);
                EXPECT_TRUE(stream.calls.empty());
            }
            ASSERT_TRUE(ReaderInsideBlock(proc.get()));
        }
        {
            SCOPED_TRACE("reload by VwStreamSeek");
            SyntheticStream stream(1 << 20);
            auto proc = ReaderLikeOpen();
            TgaFillBlock(stream.handle(), &proc->reader);
            // Set after an honest first fill, so that the reload is the first read to meet the
            // claim.
            stream.claim = c.claimed;
            EXPECT_EQ(Restore(stream.handle(), proc.get(), 8192 + 10), delivered ? 0 : -1);
            // blockCount takes the new value even when the restore answers -1.
            EXPECT_EQ(proc->reader.blockCount, c.kept);
            ASSERT_TRUE(ReaderInsideBlock(proc.get()));
            if (delivered) {
                // Position 8202 is offset 10 of the block at 8192. With 5 bytes kept the restore
                // succeeds but lands beyond them, so the next byte is 0xFF.
                EXPECT_EQ(TgaGetByte(stream.handle(), &proc->reader), c.kept > 10 ? PatternByte(8192 + 10) : kEnd);
                ASSERT_TRUE(ReaderInsideBlock(proc.get()));
            }
        }
        {
            SCOPED_TRACE("section start stepping over a colour map");
            SyntheticStream stream(1 << 20);
            auto proc = ReaderLikeOpen();
            // Gives each slot a function to point at, as no real host has filled them in.
            for (SoRoutine& slot : proc->soRoutines) slot = reinterpret_cast<SoRoutine>(&SODummy);
            proc->colourMapType = 1;
            proc->header.imageFlags = ImageDirectRgb;
            // Two entries of 24 bits take 6 bytes. After the 18-byte header the image data
            // therefore starts at 24, the position from which the bytes are expected below.
            proc->mapLength = 2;
            proc->mapEntryBits = 24;
            stream.claim = c.claimed;
            EXPECT_EQ(VwStreamSection(stream.handle(), proc.get()), delivered ? 0 : -1);
            EXPECT_EQ(proc->reader.blockCount, c.kept);
            if (delivered) {
                // This block is read from the section start itself, not from a multiple of 4096,
                // so none of it is skipped and bytesLeft equals the whole kept count.
                EXPECT_EQ(proc->reader.bytesLeft, c.kept);
                ASSERT_TRUE(ReaderInsideBlock(proc.get()));
                bool asStored = true;
                for (int i = 0; i < c.kept; ++i) {
                    asStored &= TgaGetByte(stream.handle(), &proc->reader) == PatternByte(24 + i);
                }
                EXPECT_TRUE(asStored);
                ASSERT_TRUE(ReaderInsideBlock(proc.get()));
            }
        }
    }
}

// Positions are unsigned 32-bit: a block just below 4 GiB serves its bytes,
// and the position arithmetic does not step outside the block at the top.
TEST(BlockReader, BlockBelowTheTopOfThePositionRangeServesItsBytes) {
    // 8 GiB, so the stream has bytes on both sides of the 4 GiB mark and its own length does not
    // end the block.
    SyntheticStream stream(uint64_t{1} << 33);
    HostStream* const host = stream.handle();
    auto proc = ReaderLikeOpen();
    TgaFillBlock(host, &proc->reader);

    // The block starts at 0xFFFFF000 and the position is offset 4080 in it, which leaves 4096 -
    // 4080 = 16 bytes.
    ASSERT_EQ(Restore(host, proc.get(), 0xFFFFFFF0), 0);
    EXPECT_EQ(stream.calls.back(), ReadCall(0xFFFFF000, 4096));
    EXPECT_EQ(proc->reader.bytesLeft, 16);
    // Stops one byte short of the block's end: after 15 bytes the position is 0xFFFFFFFF, the last
    // one that 32 bits can record.
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(TgaGetByte(host, &proc->reader), PatternByte(0xFFFFFFF0u + i));
    EXPECT_EQ(Tell(host, proc.get()), 0xFFFFFFFFu);
    ASSERT_TRUE(ReaderInsideBlock(proc.get()));

    ASSERT_EQ(Restore(host, proc.get(), 0xFFFFFFF8), 0);
    // Seven bytes of the block remain after this one, so the eight reads below take those and ask
    // for one more beyond the top of the range.
    EXPECT_EQ(TgaGetByte(host, &proc->reader), PatternByte(0xFFFFFFF8u));
    // What comes after the last position is the reader's own affair; it must
    // only stay inside its block.
    for (int i = 0; i < 8; ++i) TgaGetByte(host, &proc->reader);
    ASSERT_TRUE(ReaderInsideBlock(proc.get()));
}

constexpr size_t kGuardBytes = 32;
constexpr uint8_t kHostGuard = 0xA5;
// Differs from the host's guard so that a copy running too far shows in either direction: extra
// bytes from the record would put 0x5A into the host's margin, and extra bytes from the host would
// put 0xA5 into the record.
constexpr uint8_t kRecordGuard = 0x5A;

// The save area is the first 524 bytes of the record and nothing else; the
// host's copy needs no alignment.
TEST(SaveArea, CopiesExactly524BytesEachWayAtAnyAlignment) {
    // Offsets 0 to 7 cover each remainder an address can have against 8-byte alignment.
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE("host buffer at offset " + std::to_string(offset));
        auto proc = std::make_unique<TgaProc>();
        auto* record = reinterpret_cast<uint8_t*>(proc.get());
        memset(record, kRecordGuard, sizeof(TgaProc));
        const std::vector<uint8_t> saved = PatternBytes(kSaveAreaSize);
        memcpy(record, saved.data(), kSaveAreaSize);
        const std::vector<uint8_t> recordBefore(record, record + sizeof(TgaProc));

        // The offset bytes are filled with the guard value too, so the margin before the copy is
        // 32 to 39 bytes and the one after it is 32.
        std::vector<uint8_t> host(kGuardBytes + offset + kSaveAreaSize + kGuardBytes, kHostGuard);
        uint8_t* const copy = host.data() + kGuardBytes + offset;
        VwGetData(copy, proc.get());
        EXPECT_EQ(std::vector<uint8_t>(copy, copy + kSaveAreaSize), saved);
        EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof(TgaProc)), recordBefore)
            << "VwGetData changed the record";

        // Unchanged round trip.
        VwSetData(copy, proc.get());
        EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof(TgaProc)), recordBefore);

        // Inverting changes each byte, so one that VwSetData failed to copy would still hold its
        // old value and be noticed.
        for (size_t i = 0; i < kSaveAreaSize; ++i) copy[i] = static_cast<uint8_t>(~copy[i]);
        const std::vector<uint8_t> changed(copy, copy + kSaveAreaSize);
        VwSetData(copy, proc.get());
        EXPECT_EQ(std::vector<uint8_t>(record, record + kSaveAreaSize), changed);
        EXPECT_EQ(std::vector<uint8_t>(record + kSaveAreaSize, record + sizeof(TgaProc)),
                  std::vector<uint8_t>(recordBefore.begin() + kSaveAreaSize, recordBefore.end()))
            << "VwSetData wrote past the save area";

        const size_t before = kGuardBytes + offset;
        for (size_t i = 0; i < host.size(); ++i) {
            if (i >= before && i < before + kSaveAreaSize) continue;
            // The difference is unsigned and would print as a huge number for bytes before the
            // copy; the cast turns it into -1 for the byte just ahead of it.
            ASSERT_EQ(host[i], kHostGuard) << "host byte " << static_cast<long>(i - before) << " from the copy touched";
        }
    }
}

}  // namespace
