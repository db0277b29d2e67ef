/*
 * Drives the loaded filter as a host does and records what it sends back. A Session joins a
 * stream, a filter instance and a recorder, and passes the same stream handle and instance record
 * to each stream call. The recorder installs the callbacks and registers itself as the first user
 * value; they find it again through Self() and append to one event list in order of arrival.
 * rows() reads that list and take() empties it.
 */
#include "tests/support/harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

// A second user value the recorder checks on every call.
int gUserTag;
void* const kUser2 = &gUserTag;

// A wrong second value only sets a flag that stays set, so a test can check it once at the end.
// The first value is cast unchecked and has to be the recorder.
OutputRecorder* Self(void* user1, void* user2) {
    auto* self = static_cast<OutputRecorder*>(user1);
    if (user2 != kUser2) self->userValuesWrong = true;
    return self;
}

// The second argument is recorded as it came, while BoundaryEvent() expects 0 there. Only a row
// boundary asks the recorder for its answer; other codes get 0.
int16_t OnBoundary(int32_t code, int32_t zero, void* u1, void* u2) {
    OutputRecorder* self = Self(u1, u2);
    OutputEvent event = BoundaryEvent(code);
    event.b = zero;
    self->events.push_back(event);
    return code == BoundaryRow ? self->rowAnswer() : int16_t{0};
}

void OnSectionStart(int32_t kind, int32_t z1, int32_t z2, void* u1, void* u2) {
    Self(u1, u2)->events.push_back({SoRtnSectionStartId, kind, z1, z2, {}});
}

void OnImageHeader(const ImageSectionHeader* header, void* u1, void* u2) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    Self(u1, u2)->events.push_back({SoRtnImageHeaderId, 0, 0, 0, {bytes, bytes + sizeof(*header)}});
}

void OnPaletteBegin(void* u1, void* u2) { Self(u1, u2)->events.push_back(PlainEvent(SoRtnPaletteBeginId)); }
void OnPaletteEnd(void* u1, void* u2) { Self(u1, u2)->events.push_back(PlainEvent(SoRtnPaletteEndId)); }

// The components arrive signed: 200 comes in as -56, and the cast turns it back into 200 before it
// is widened.
void OnPaletteEntry(int8_t r, int8_t g, int8_t b, void* u1, void* u2) {
    Self(u1, u2)->events.push_back(PaletteEntryEvent(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                     static_cast<uint8_t>(b)));
}

}  // namespace

// Loaded on first use and then shared by all callers. A failed load aborts the program, since
// there is no library to return a reference to.
const FilterLibrary& Filter() {
    static const std::unique_ptr<FilterLibrary> library = [] {
        std::string error;
        auto loaded = FilterLibrary::Load(TGA_FILTER_PATH, &error);
        if (loaded == nullptr) {
            ADD_FAILURE() << "cannot load " << TGA_FILTER_PATH << ": " << error;
            std::abort();
        }
        return loaded;
    }();
    return *library;
}

uint64_t LiveHandles() {
    StandInMemStats stats{};
    StandInMemGetStats(&stats);
    return stats.liveHandles;
}

OutputEvent BoundaryEvent(int32_t code) { return {SoRtnBoundaryId, code, 0, 0, {}}; }
OutputEvent ScanLineEvent(std::vector<uint8_t> row) { return {SoRtnScanLineId, 0, 0, 0, std::move(row)}; }
OutputEvent PaletteEntryEvent(uint8_t red, uint8_t green, uint8_t blue) {
    return {SoRtnPaletteEntryId, red, green, blue, {}};
}
OutputEvent PlainEvent(uint16_t id) { return {id, 0, 0, 0, {}}; }

void PrintTo(const OutputEvent& event, std::ostream* os) {
    *os << "{id " << event.id << ": " << event.a << ", " << event.b << ", " << event.c;
    if (!event.data.empty()) {
        *os << " [";
        for (size_t i = 0; i < event.data.size() && i < 24; ++i) {
            // Two hex digits and the terminator need three of these bytes.
            char hex[4];
            snprintf(hex, sizeof(hex), "%02X", event.data[i]);
            *os << (i == 0 ? "" : " ") << hex;
        }
        if (event.data.size() > 24) *os << " ... (" << event.data.size() << " bytes)";
        *os << "]";
    }
    *os << "}";
}

namespace {
void OnScanLine(const uint8_t* row, void* u1, void* u2) {
    OutputRecorder* self = Self(u1, u2);
    // The callback is given no length, so the row is copied with the size the recorder reports.
    const uint32_t n = self->rowBytes();
    self->events.push_back(ScanLineEvent({row, row + n}));
}
}  // namespace

OutputRecorder::OutputRecorder(FilterInstance& instance) : instance_(instance) {
    instance.install(SoRtnBoundaryId, &OnBoundary);
    instance.install(SoRtnSectionStartId, &OnSectionStart);
    instance.install(SoRtnImageHeaderId, &OnImageHeader);
    instance.install(SoRtnPaletteBeginId, &OnPaletteBegin);
    instance.install(SoRtnPaletteEntryId, &OnPaletteEntry);
    instance.install(SoRtnPaletteEndId, &OnPaletteEnd);
    instance.install(SoRtnScanLineId, &OnScanLine);
    // The filter keeps this address for the callbacks, so the recorder must not move or go away
    // while the instance still produces output.
    instance.library().setUser()(this, kUser2, instance.proc());
}

std::vector<std::vector<uint8_t>> OutputRecorder::rows() const {
    std::vector<std::vector<uint8_t>> out;
    for (const OutputEvent& event : events) {
        if (event.id == SoRtnScanLineId) out.push_back(event.data);
    }
    return out;
}

// Leaves the list empty, so the next call returns only events recorded since this one.
std::vector<OutputEvent> OutputRecorder::take() {
    std::vector<OutputEvent> out;
    out.swap(events);
    return out;
}

// The recorder is built from *instance, so instance has to be declared before it in the class.
Session::Session(std::vector<uint8_t> file)
    : stream(std::move(file)),
      instance(FilterInstance::Create(Filter())),
      recorder(std::make_unique<OutputRecorder>(*instance)) {}

int32_t Session::open(uint16_t fileId) {
    return Filter().streamOpen()(stream.handle(), fileId, nullptr, &info, proc());
}
int32_t Session::section() { return Filter().streamSection()(stream.handle(), proc()); }
int32_t Session::read() { return Filter().streamRead()(stream.handle(), proc()); }
int32_t Session::tell() { return Filter().streamTell()(stream.handle(), proc()); }
int32_t Session::seek() { return Filter().streamSeek()(stream.handle(), proc()); }
std::vector<uint8_t> Session::getData() {
    std::vector<uint8_t> save(kSaveAreaSize);
    Filter().getData()(save.data(), proc());
    return save;
}
// No length is passed on, so the vector has to be a full save area, as getData() returns it.
void Session::setData(const std::vector<uint8_t>& save) { Filter().setData()(save.data(), proc()); }
