#include "tests/support/host_sequence.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "read/filter_library.h"
#include "read/host_stream.h"
#include "host/options.h"
#include "hostlibs/standin_control.h"
#include "tests/support/traced_stream.h"

namespace {

// What each steering byte means.
enum Steer : size_t {
    kSteerBoundary = 0,    // bit n: the answer to every BoundaryRow n modulo 8
    kSteerHost = 1,        // low 4 bits: host version; bit 4: a file id that is not TGA's
    kSteerOption = 2,      // 0: option 112 unset; 255: a 2-byte value; else the value in kilobytes
    kSteerMemory = 3,      // which memory request is refused, see kRefusals
    kSteerFailRead = 4,    // low 3 bits: the nth read of the stream delivers nothing
    kSteerCheckpoint = 5,  // see CheckpointPlan
    kSteerDamageAt = 6,    // where a damaged save area is changed, and the info query
    kSteerDamageXor = 7,   // how
};
static_assert(kSteerDamageXor + 1 == kSteeringBytes);

constexpr std::array<uint16_t, 10> kHostVersions = {0, 1, 18, 19, 22, 23, 29, 30, 31, 65535};
constexpr uint16_t kNotTgaFileId = kTgaFileId - 1;
constexpr uint8_t kWrongFileIdBit = 0x10;
constexpr uint8_t kShortOptionValue = 255;

// The memory request to refuse: the nth allocation or lock from now on. The
// record takes the first of each, open's row buffer the second.
struct Refusal {
    uint32_t failAlloc = 0;
    uint32_t failLock = 0;
};
constexpr std::array<Refusal, 8> kRefusals = {{{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {0, 0}, {0, 0}, {0, 0}}};
constexpr uint8_t kFailReadMask = 0x07;

constexpr uint16_t kInfoQueryRoom = 16;
constexpr size_t kInfoLongestAnswer = 12;
constexpr uint8_t kInfoFill = 0xA5;

// Reading ends after this many read calls that delivered nothing and did not
// end: a depth the filter never delivers would otherwise keep us forever.
constexpr uint32_t kStallLimit = 2;
// Never more read calls than this, whatever the boundary answers.
constexpr uint32_t kReadCallLimit = 2 * kRowBudget;

// Checkpoint steering: after which read call (0: never), where to restore,
// how many read calls later.
struct CheckpointPlan {
    uint32_t afterCall = 0;
    bool secondInstance = false;
    bool damaged = false;
    uint32_t restoreAfter = 0;
};

CheckpointPlan PlanOf(uint8_t steer) {
    constexpr uint8_t kCallMask = 0x0F;
    constexpr uint8_t kSecondBit = 0x10;
    constexpr uint8_t kDamagedBit = 0x20;
    constexpr unsigned kLaterShift = 6;
    return {static_cast<uint32_t>(steer & kCallMask), (steer & kSecondBit) != 0, (steer & kDamagedBit) != 0,
            static_cast<uint32_t>(steer >> kLaterShift)};
}

// FNV-1a, enough to tell rows apart.
uint64_t Digest(const uint8_t* bytes, size_t n) {
    constexpr uint64_t kOffset = 0xcbf29ce484222325ull;
    constexpr uint64_t kPrime = 0x100000001b3ull;
    uint64_t h = kOffset;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * kPrime;
    return h;
}

struct Run;

// One instance record with the host's view of its image.
struct Host {
    Run* run = nullptr;
    TracedBufferStream stream;
    TgaProc* proc = nullptr;
    FilterLocal* local = nullptr;
    void* hostValue = nullptr;
    uint32_t rowBytes = 0;
    bool headerSeen = false;
    uint32_t nextRow = 0;
    // Calls seen in the current read call.
    uint32_t callRows = 0;
    uint32_t callEvents = 0;
    bool callStopped = false;  // a BoundaryRow answered non-zero or BoundaryEnd came
    bool ended = false;
    uint32_t endCalls = 0;
    std::vector<std::optional<uint64_t>>* rows = nullptr;  // digests by row, to compare against

    explicit Host(std::vector<uint8_t> bytes) : stream(std::move(bytes)) {}
};

struct Run {
    const FilterLibrary& library;
    std::span<const uint8_t> steer;
    uint32_t boundaryCalls = 0;
    uint64_t bytesDelivered = 0;
    uint32_t rowsDelivered = 0;
    std::string broken;

    void fail(const std::string& what) {
        if (broken.empty()) broken = what;
    }
    bool budgetLeft() const { return rowsDelivered < kRowBudget && bytesDelivered < kRowByteBudget; }
};

Host* HostOf(void* user1) { return static_cast<Host*>(user1); }

// Every output routine checks that nothing follows the end of a read call.
void Seen(Host* host, const char* what) {
    ++host->callEvents;
    if (host->callStopped) host->run->fail(std::string(what) + " after the read call should have ended");
}

int16_t OnBoundary(int32_t code, int32_t zero, void* user1, void*) {
    Host* host = HostOf(user1);
    Run* run = host->run;
    Seen(host, "a boundary call");
    if (zero != 0) run->fail("boundary call with a non-zero second argument");
    if (code == BoundaryEnd) {
        host->callStopped = true;
        host->ended = true;
        ++host->endCalls;
        return 0;
    }
    if (code != BoundaryRow) {
        run->fail("boundary code " + std::to_string(code));
        return 1;
    }
    if (host->callRows == 0) run->fail("BoundaryRow before any row of the call");
    const bool stop = !run->budgetLeft() || ((run->steer[kSteerBoundary] >> (run->boundaryCalls++ % 8)) & 1) != 0;
    if (stop) host->callStopped = true;
    return stop ? 1 : 0;
}

void OnSectionStart(int32_t kind, int32_t z1, int32_t z2, void* user1, void*) {
    if (kind != kSectionStartKind || z1 != 0 || z2 != 0) HostOf(user1)->run->fail("section start arguments");
}

void OnImageHeader(const ImageSectionHeader* header, void* user1, void*) {
    Host* host = HostOf(user1);
    host->headerSeen = true;
    host->rowBytes = header->bitsPerPixel / 8 * header->imageWidth;
}

void OnPaletteEntry(int8_t, int8_t, int8_t, void*, void*) {}
void OnPalette(void*, void*) {}

void OnScanLine(const uint8_t* row, void* user1, void*) {
    Host* host = HostOf(user1);
    Run* run = host->run;
    Seen(host, "a scan line");
    if (!host->headerSeen || row == nullptr) {
        run->fail("a scan line without an image header or row");
        return;
    }
    // Reading every byte the header announced: the sanitizer sees a short buffer.
    const uint64_t digest = Digest(row, host->rowBytes);
    ++host->callRows;
    ++run->rowsDelivered;
    run->bytesDelivered += host->rowBytes;
    const uint32_t index = host->nextRow++;
    auto& rows = *host->rows;
    if (rows.size() <= index) rows.resize(index + 1);
    if (rows[index] && *rows[index] != digest) {
        run->fail("row " + std::to_string(index) + " differs after a restore");
    }
    rows[index] = digest;
}

class Sequence {
public:
    Sequence(const FilterLibrary& library, std::span<const uint8_t> input)
        : run_{library, {}, 0, 0, 0, {}}, library_(library) {
        const size_t steerBytes = input.size() < kSteeringBytes ? input.size() : kSteeringBytes;
        std::copy_n(input.begin(), steerBytes, steer_.begin());
        run_.steer = steer_;
        file_.assign(input.begin() + steerBytes, input.end());
    }

    std::string go() {
        StandInMemResetCalls();
        StandInMemStats before{};
        StandInMemGetStats(&before);
        checkRoutineTable();
        checkInfoQuery();
        setOption();
        decode();
        for (auto& host : hosts_) release(*host);
        hosts_.clear();
        UTClearGlobalOption(kOptionLocalBufferKb);
        StandInMemFailAlloc(0);
        StandInMemFailLock(0);
        StandInMemStats after{};
        StandInMemGetStats(&after);
        if (after.liveHandles != before.liveHandles) run_.fail("host handles left live");
        if (after.lockedHandles != 0) run_.fail("host handles left locked");
        if (after.badCalls != 0) run_.fail("a host memory call with a handle that is not live");
        return run_.broken;
    }

private:
    uint8_t steer(Steer which) const { return steer_[which]; }

    // The table as the announced version fills it, over slots holding a mark.
    void checkRoutineTable() {
        const uint16_t version = kHostVersions[(steer(kSteerHost) & 0x0F) % kHostVersions.size()];
        auto getRtns = reinterpret_cast<VwGetRtnsFn>(library_.symbol("VwGetRtns"));
        if (getRtns == nullptr) return run_.fail("no VwGetRtns");
        const auto mark = reinterpret_cast<VwRoutine>(uintptr_t{0x7E57});
        VwRtnTable table;
        for (VwRoutine& slot : table.slot) slot = mark;
        getRtns(&table, version);
        if (table.slot[34] != nullptr || table.slot[35] != nullptr) run_.fail("slots 34 and 35 not null");
        constexpr size_t kLastStreamSlot = kSlotStreamClose;
        for (size_t i = 0; i <= kLastStreamSlot; ++i) {
            const bool filled = table.slot[i] != mark;
            if (filled != (version >= kVwVersionFirstSlots)) run_.fail("routine table slot " + std::to_string(i));
        }
        if ((table.slot[kSlotDoSpecial] != mark) != (version >= kVwVersionDoSpecial)) {
            run_.fail("routine table slot 18");
        }
    }

    void checkInfoQuery() {
        std::array<uint8_t, kInfoQueryRoom> out;
        out.fill(kInfoFill);
        const int32_t answer = library_.getInfo()(out.data(), steer(kSteerDamageAt));
        if (answer != kInfoNotAnswered && answer != kInfoAnswered) run_.fail("info query answer " + std::to_string(answer));
        for (size_t i = kInfoLongestAnswer; i < out.size(); ++i) {
            if (out[i] != kInfoFill) run_.fail("info query wrote past 12 bytes");
        }
    }

    void setOption() {
        const uint8_t value = steer(kSteerOption);
        if (value == 0) {
            UTClearGlobalOption(kOptionLocalBufferKb);
        } else if (value == kShortOptionValue) {
            const uint16_t shortValue = value;
            UTSetGlobalOption(kOptionLocalBufferKb, &shortValue, sizeof(shortValue));
        } else {
            const uint32_t kilobytes = value;
            UTSetGlobalOption(kOptionLocalBufferKb, &kilobytes, sizeof(kilobytes));
        }
    }

    // Allocates, prepares and opens an instance; null when the record was refused.
    Host* makeHost(bool first, int32_t* openAnswer) {
        auto host = std::make_unique<Host>(file_);
        host->run = &run_;
        host->rows = &rows_;
        host->hostValue = host.get();
        host->proc = library_.allocProc()();
        if (host->proc == nullptr) return nullptr;
        library_.localUp()(host->hostValue, &host->local, host->proc);
        install(*host);
        if (first && (steer(kSteerFailRead) & kFailReadMask) != 0) {
            host->stream.failRead(steer(kSteerFailRead) & kFailReadMask);
        }
        const uint16_t fileId = first && (steer(kSteerHost) & kWrongFileIdBit) != 0 ? kNotTgaFileId : kTgaFileId;
        FilterInfo info{};
        *openAnswer = library_.streamOpen()(host->stream.handle(), fileId, nullptr, &info, host->proc);
        if (fileId != kTgaFileId && *openAnswer != kOpenNotTga) run_.fail("open of another file kind did not answer -1");
        hosts_.push_back(std::move(host));
        return hosts_.back().get();
    }

    void install(Host& host) {
        auto set = [&](uint16_t id, auto routine) {
            library_.setSoRtn()(id, reinterpret_cast<SoRoutine>(routine), host.proc);
        };
        set(SoRtnBoundaryId, &OnBoundary);
        set(SoRtnSectionStartId, &OnSectionStart);
        set(SoRtnImageHeaderId, &OnImageHeader);
        set(SoRtnPaletteBeginId, &OnPalette);
        set(SoRtnPaletteEntryId, &OnPaletteEntry);
        set(SoRtnPaletteEndId, &OnPalette);
        set(SoRtnScanLineId, &OnScanLine);
        library_.setUser()(&host, nullptr, host.proc);
    }

    void release(Host& host) {
        library_.streamClose()(host.stream.handle(), host.proc);
        void* hostValue = nullptr;
        library_.localDown()(host.local, &hostValue);
        if (host.local != nullptr && hostValue != host.hostValue) run_.fail("local down gave back another host value");
        library_.freeProc()(host.proc);
    }

    // One read call, checked.
    int32_t readCall(Host& host) {
        host.callRows = 0;
        host.callEvents = 0;
        host.callStopped = false;
        return library_.streamRead()(host.stream.handle(), host.proc);
    }

    void decode() {
        const Refusal refusal = kRefusals[steer(kSteerMemory) % kRefusals.size()];
        StandInMemFailAlloc(refusal.failAlloc);
        StandInMemFailLock(refusal.failLock);
        const bool recordRefused = refusal.failAlloc == 1 || refusal.failLock == 1;
        const bool rowBufferRefused = refusal.failAlloc == 2 || refusal.failLock == 2;

        int32_t answer = 0;
        Host* host = makeHost(true, &answer);
        StandInMemFailAlloc(0);
        StandInMemFailLock(0);
        if (recordRefused != (host == nullptr)) return run_.fail("VwAllocProc and a refused record");
        if (host == nullptr) return;
        if (answer != kOpenOk) return afterRefusedOpen(*host, answer);
        if (rowBufferRefused) return run_.fail("open answered 0 with its row buffer refused");

        if (library_.streamSection()(host->stream.handle(), host->proc) != kStreamOk) {
            // No image data: a careless host reads all the same.
            if (readCall(*host) != kReadDelivered) run_.fail("read after a failed section start");
            return;
        }
        if (!host->headerSeen) return run_.fail("section start without an image header");
        readAll(*host);
    }

    void afterRefusedOpen(Host& host, int32_t answer) {
        constexpr std::array<int32_t, 4> kRefusalsOfOpen = {kOpenNotTga, kOpenNoRowBytes, kOpenBadImageType,
                                                           kOpenNoMemory};
        if (std::find(kRefusalsOfOpen.begin(), kRefusalsOfOpen.end(), answer) == kRefusalsOfOpen.end()) {
            return run_.fail("open answered " + std::to_string(answer));
        }
        // A host that reads anyway gets the end at once and no row.
        if (readCall(host) != kReadNotDeliverable) run_.fail("read after a refused open did not answer 0");
        if (host.callRows != 0 || host.endCalls != 1) run_.fail("read after a refused open: not one BoundaryEnd");
    }

    // Reads until the end, the budget or a stall, taking and restoring a
    // checkpoint where the steering says.
    void readAll(Host& first) {
        const CheckpointPlan plan = PlanOf(steer(kSteerCheckpoint));
        Host* host = &first;
        std::optional<std::array<uint8_t, kSaveAreaSize>> save;
        uint32_t savedRow = 0;
        uint32_t calls = 0, stalls = 0, sinceSave = 0;
        bool restored = false;
        while (run_.budgetLeft() && calls < kReadCallLimit && stalls < kStallLimit) {
            if (host->ended || (save && !restored && sinceSave++ >= plan.restoreAfter)) {
                if (!save || restored) break;
                // Restored even after the end, so that every checkpoint is tried.
                restored = true;
                host = restoreInto(*host, *save, savedRow, plan);
                if (host == nullptr) return;
                stalls = 0;
                continue;
            }
            ++calls;
            if (readCall(*host) != kReadDelivered) return run_.fail("a read call answered 0 after a good open");
            if (host->callEvents == 0) ++stalls;
            if (plan.afterCall == calls && !save) {
                library_.streamTell()(host->stream.handle(), host->proc);
                save.emplace();
                library_.getData()(save->data(), host->proc);
                savedRow = host->nextRow;
            }
        }
        if (host->ended && run_.broken.empty() && run_.budgetLeft()) checkQuietAfterEnd(*host);
    }

    // After the end every read call answers 1 and delivers nothing; past the
    // last row it calls nothing, or reports the end again.
    void checkQuietAfterEnd(Host& host) {
        if (readCall(host) != kReadDelivered) return run_.fail("a read call after the end answered 0");
        if (host.callRows != 0 || host.callEvents > 1) run_.fail("a read call after the end delivered more");
    }

    Host* restoreInto(Host& current, std::array<uint8_t, kSaveAreaSize> save, uint32_t savedRow,
                      const CheckpointPlan& plan) {
        Host* target = &current;
        if (plan.secondInstance) {
            int32_t answer = 0;
            target = makeHost(false, &answer);
            if (target == nullptr) {
                run_.fail("a second record was refused");
                return nullptr;
            }
            if (answer != kOpenOk) {
                run_.fail("a second open of the same file answered " + std::to_string(answer));
                return nullptr;
            }
            if (library_.streamSection()(target->stream.handle(), target->proc) != kStreamOk) {
                run_.fail("a second section start of the same file failed");
                return nullptr;
            }
        }
        // Rows read after a failed stream read, or after a damaged save area,
        // need not match the straight run.
        const bool comparable = !plan.damaged && (steer(kSteerFailRead) & kFailReadMask) == 0;
        if (!comparable) {
            others_.clear();
            target->rows = &others_;
        }
        if (plan.damaged) {
            const size_t at = (size_t{steer(kSteerDamageAt)} * 2) % kSaveAreaSize;
            save[at] ^= static_cast<uint8_t>(steer(kSteerDamageXor) | 1);
            // The rest of the stream as save-area bytes, too: whatever a disk holds.
            for (size_t i = 0; i < file_.size() && i + at + 1 < kSaveAreaSize; i += 2) save[at + 1 + i] ^= file_[i];
        }
        library_.setData()(save.data(), target->proc);
        if (library_.streamSeek()(target->stream.handle(), target->proc) != kStreamOk) {
            // The recorded position cannot be reached: the host gives up on it.
            return nullptr;
        }
        target->nextRow = plan.damaged ? 0 : savedRow;
        target->ended = false;
        target->endCalls = 0;
        return target;
    }

    Run run_;
    const FilterLibrary& library_;
    std::array<uint8_t, kSteeringBytes> steer_{};
    std::vector<uint8_t> file_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::vector<std::optional<uint64_t>> rows_;
    std::vector<std::optional<uint64_t>> others_;
};

}  // namespace

std::string RunHostSequence(const FilterLibrary& library, std::span<const uint8_t> input) {
    return Sequence(library, input).go();
}
