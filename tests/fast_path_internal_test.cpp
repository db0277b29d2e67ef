// The span paths of VwStreamRead against the byte-at-a-time reference, on
// seeded random files of every kind and depth: random packet mixes that run
// across rows and blocks, files cut short anywhere, a boundary that stops the
// read call at random, checkpoints restored into the same and a fresh
// instance. At every output call both must show the same row, all 524 bytes
// of the save area, the same reader state and the same host traffic. The
// span paths run once with the vector loops, where the processor has them,
// and once with the scalar loops alone: each open's choice is replaced.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "read/host_stream.h"
#include "read/tga_header.h"
#include "filter/exports.h"
#include "filter/tga_proc.h"
#include "tga/pixel_spans_avx2.h"
#include "tga/reference_rows.h"
#include "tests/support/traced_stream.h"

namespace {

// The loops every open of the span paths' instances is given in place of
// its own choice.
SpanLoops g_spanLoops = SpanLoops::Scalar;

const char* LoopsName(SpanLoops loops) { return loops == SpanLoops::Avx2 ? "Vector" : "Scalar"; }

bool ProcessorHasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

}  // namespace

// Beside SpanLoops, where the test names' printer finds it.
void PrintTo(SpanLoops loops, std::ostream* os) { *os << LoopsName(loops); }

namespace {

using ReadFn = int32_t (*)(HostStream*, TgaProc*);

// What the host can see at one output call.
struct Snapshot {
    int32_t routine = 0;  // SoRtnScanLineId, or SoRtnBoundaryId
    int32_t code = 0;     // the boundary code
    std::vector<uint8_t> row;
    std::array<uint8_t, kSaveAreaSize> save{};
    int16_t bytesLeft = 0;
    ptrdiff_t readOffset = 0;
    uint32_t blockEnd = 0;
    int16_t blockCount = 0;
    size_t hostCalls = 0;

    bool operator==(const Snapshot&) const = default;
};

struct Checkpoint {
    std::array<uint8_t, kSaveAreaSize> save{};
};

// A host over the linked filter code: one instance at a time on one stream,
// its rows read with `read`, every output call recorded.
class Host {
public:
    Host(const std::vector<uint8_t>& file, ReadFn read) : stream_(file), read_(read) {
        stream_.setLogging(true);
    }
    ~Host() { Close(); }

    // Answers open's result; section start is done too when it succeeds.
    int32_t Open() {
        Close();
        proc_ = VwAllocProc();
        VwLocalUp(nullptr, &local_, proc_);
        VwSetSoRtn(SoRtnScanLineId, reinterpret_cast<SoRoutine>(&OnScanLine), proc_);
        VwSetSoRtn(SoRtnBoundaryId, reinterpret_cast<SoRoutine>(&OnBoundary), proc_);
        VwSetUser(this, nullptr, proc_);
        FilterInfo info{};
        const int32_t opened = VwStreamOpen(stream_.handle(), kTgaFileId, nullptr, &info, proc_);
        if (opened != 0) return opened;
        proc_->spanLoops = g_spanLoops;
        open_ = true;
        return 100 + VwStreamSection(stream_.handle(), proc_);
    }

    int32_t Read(const std::vector<int16_t>& answers, size_t* answerIndex) {
        answers_ = &answers;
        answerIndex_ = answerIndex;
        return read_(stream_.handle(), proc_);
    }

    Checkpoint Take() {
        VwStreamTell(stream_.handle(), proc_);
        Checkpoint c;
        VwGetData(c.save.data(), proc_);
        return c;
    }
    int32_t Restore(const Checkpoint& c) {
        VwSetData(c.save.data(), proc_);
        return VwStreamSeek(stream_.handle(), proc_);
    }

    std::vector<Snapshot> snapshots;
    const std::vector<StreamCall>& calls() const { return stream_.calls(); }

private:
    void Close() {
        if (proc_ == nullptr) return;
        if (open_) VwStreamClose(stream_.handle(), proc_);
        void* hostValue = nullptr;
        VwLocalDown(local_, &hostValue);
        VwFreeProc(proc_);
        proc_ = nullptr;
        open_ = false;
    }

    void Record(int32_t routine, int32_t code, const uint8_t* row) {
        Snapshot s;
        s.routine = routine;
        s.code = code;
        if (row != nullptr) s.row.assign(row, row + proc_->rowBytes);
        memcpy(s.save.data(), &proc_->save, kSaveAreaSize);
        s.bytesLeft = proc_->reader.bytesLeft;
        s.readOffset = proc_->reader.readPtr - proc_->reader.block;
        s.blockEnd = proc_->reader.blockEnd;
        s.blockCount = proc_->reader.blockCount;
        s.hostCalls = stream_.calls().size();
        snapshots.push_back(std::move(s));
    }
    static void OnScanLine(const uint8_t* row, void* self, void*) {
        static_cast<Host*>(self)->Record(SoRtnScanLineId, 0, row);
    }
    static int16_t OnBoundary(int32_t code, int32_t, void* self, void*) {
        Host* host = static_cast<Host*>(self);
        host->Record(SoRtnBoundaryId, code, nullptr);
        if (code != BoundaryRow) return 0;
        const size_t i = (*host->answerIndex_)++;
        return (*host->answers_)[i % host->answers_->size()];
    }

    TracedBufferStream stream_;
    ReadFn read_;
    TgaProc* proc_ = nullptr;
    FilterLocal* local_ = nullptr;
    bool open_ = false;
    const std::vector<int16_t>* answers_ = nullptr;
    size_t* answerIndex_ = nullptr;
};

struct Shape {
    uint8_t imageType;
    uint8_t pixelDepth;
};

// Every kind, the depths the span paths treat apart, and some they leave to
// the byte path (12 and 40 bits; 40-bit raw packets outgrow unitBuf). Grey
// of 32 and 16 bits is how the reader takes all the stored bytes of a
// direct-colour file; grey of 24 bits has 3-byte units like 24-bit colour.
constexpr Shape kShapes[] = {
    {kTgaDirectColour, 15}, {kTgaDirectColour, 16}, {kTgaDirectColour, 24}, {kTgaDirectColour, 32},
    {kTgaDirectColour, 8},  {kTgaRleDirectColour, 15}, {kTgaRleDirectColour, 16},
    {kTgaRleDirectColour, 24}, {kTgaRleDirectColour, 32}, {kTgaRleDirectColour, 8},
    {kTgaGreyScale, 8},     {kTgaGreyScale, 16},   {kTgaRleGreyScale, 8},  {kTgaRleGreyScale, 16},
    {kTgaRleGreyScale, 12}, {kTgaRleGreyScale, 40}, {kTgaRleGreyScale, 32}, {kTgaRleGreyScale, 24}, {kTgaColourMapped, 8}, {kTgaColourMapped, 16},
    {kTgaRleColourMapped, 8}, {kTgaRleColourMapped, 16},
};

uint32_t Below(std::mt19937& random, uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); }

// Mostly short packets, as photographs give, with long runs among them.
uint32_t PacketPixels(std::mt19937& random) {
    switch (Below(random, 4)) {
        case 0:
        case 1: return 1 + Below(random, 4);
        case 2: return 1 + Below(random, 30);
        default: return 1 + Below(random, 128);
    }
}

std::vector<uint8_t> RandomFile(std::mt19937& random, const Shape& shape) {
    TgaHeader h;
    h.imageType = shape.imageType;
    h.pixelDepth = shape.pixelDepth;
    h.width = static_cast<uint16_t>(1 + Below(random, 300));
    h.height = static_cast<uint16_t>(1 + Below(random, 24));
    h.idLength = static_cast<uint8_t>(Below(random, 256));
    if ((shape.imageType & ~kTgaRleBit) == kTgaColourMapped) {
        h.colourMapType = 1;
        h.mapEntryBits = 24;
        h.mapLength = static_cast<uint16_t>(1 + Below(random, 20));
    }
    std::vector<uint8_t> file(kTgaHeaderBytes);
    EncodeTgaHeader(h, file.data());
    const size_t prefix = h.idLength + size_t{h.mapLength} * 3;
    for (size_t i = 0; i < prefix; ++i) file.push_back(static_cast<uint8_t>(random()));

    const uint64_t pixels = h.pixels();
    if (!h.runLength()) {
        const uint64_t bytes = pixels * h.pixelBytes();
        for (uint64_t i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(random()));
    } else {
        // Packets run on across rows, or in half the files end where rows
        // end, as most writers store them (then a row's last packet is often
        // a long one that lies whole in it); a few spare ones follow the image.
        const bool rowsEndPackets = Below(random, 2) == 0;
        for (uint64_t done = 0; done < pixels + 8;) {
            uint32_t count = PacketPixels(random);
            if (rowsEndPackets && done < pixels) {
                const uint32_t inRow = h.width - static_cast<uint32_t>(done % h.width);
                if (count > inRow) count = inRow;
            }
            const bool run = Below(random, 2) == 0;
            file.push_back(static_cast<uint8_t>((run ? 0x80 : 0) | (count - 1)));
            uint32_t body = (run ? 1 : count) * shape.pixelDepth / 8;
            if (body == 0) body = 1;
            for (uint32_t i = 0; i < body; ++i) file.push_back(static_cast<uint8_t>(random()));
            done += count;
        }
    }
    // One file in three ends anywhere, the headers and the data included.
    if (Below(random, 3) == 0) file.resize(Below(random, static_cast<uint32_t>(file.size()) + 1));
    return file;
}

void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "routine " << s.routine << " code " << s.code << " row of " << s.row.size() << " bytes, bytesLeft "
        << s.bytesLeft << ", read offset " << s.readOffset << ", blockEnd " << s.blockEnd << ", host calls "
        << s.hostCalls;
}

// One file, driven the same way through both paths in step.
void Compare(uint32_t seed) {
    std::mt19937 random(seed);
    const Shape& shape = kShapes[Below(random, std::size(kShapes))];
    const std::vector<uint8_t> file = RandomFile(random, shape);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", type " << int{shape.imageType} << ", depth "
                                    << int{shape.pixelDepth} << ", " << file.size() << " bytes");
    std::vector<int16_t> answers(64);
    const uint32_t stopPercent = Below(random, 100);
    for (auto& a : answers) a = Below(random, 100) < stopPercent ? 1 : 0;

    Host spans(file, &VwStreamRead), bytes(file, &TgaStreamReadByteAtATime);
    const int32_t opened = spans.Open();
    ASSERT_EQ(opened, bytes.Open());
    if (opened != 100) return;  // refused, or no image data: nothing to read
    size_t spanAnswers = 0, byteAnswers = 0;
    std::vector<Checkpoint> spanMarks, byteMarks;
    for (int step = 0; step < 200; ++step) {
        ASSERT_EQ(spans.Read(answers, &spanAnswers), bytes.Read(answers, &byteAnswers));
        ASSERT_EQ(spans.snapshots.size(), bytes.snapshots.size());
        for (size_t i = 0; i < spans.snapshots.size(); ++i) {
            ASSERT_EQ(spans.snapshots[i], bytes.snapshots[i]) << "output call " << i << " of step " << step;
        }
        ASSERT_EQ(spans.calls(), bytes.calls());
        switch (Below(random, 6)) {
            case 0:
            case 1:
                spanMarks.push_back(spans.Take());
                byteMarks.push_back(bytes.Take());
                ASSERT_EQ(spanMarks.back().save, byteMarks.back().save);
                break;
            case 2:
            case 3:
                if (!spanMarks.empty()) {
                    const size_t k = Below(random, static_cast<uint32_t>(spanMarks.size()));
                    // Half the time into a fresh instance on the same stream.
                    if (Below(random, 2) == 0) {
                        ASSERT_EQ(spans.Open(), bytes.Open());
                    }
                    ASSERT_EQ(spans.Restore(spanMarks[k]), bytes.Restore(byteMarks[k]));
                }
                break;
            default: break;
        }
    }
}

class SpanPaths : public testing::TestWithParam<SpanLoops> {
protected:
    void SetUp() override {
        if (GetParam() == SpanLoops::Avx2 && !ProcessorHasAvx2()) {
            GTEST_SKIP() << "this processor has no AVX2: the scalar case covers the span paths";
        }
        g_spanLoops = GetParam();
    }
    void TearDown() override { g_spanLoops = SpanLoops::Scalar; }
};

INSTANTIATE_TEST_SUITE_P(Loops, SpanPaths, testing::Values(SpanLoops::Avx2, SpanLoops::Scalar),
                         [](const testing::TestParamInfo<SpanLoops>& info) { return LoopsName(info.param); });

TEST_P(SpanPaths, MatchTheByteAtATimePathOnRandomFiles) {
    constexpr uint32_t kFiles = 600;
    for (uint32_t seed = 1; seed <= kFiles; ++seed) {
        Compare(seed);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
