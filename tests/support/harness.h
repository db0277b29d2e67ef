// What host-level tests share: the filter loaded as a host loads it, a
// recorder of every output routine call, and the stand-ins' handle balance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "read/filter_library.h"
#include "filter/tga_proc.h"
#include "hostlibs/standin_control.h"
#include "tests/support/traced_stream.h"

// The filter, loaded once per test program with dlopen beside the stand-ins.
const FilterLibrary& Filter();

// Handles of the stand-in memory library not yet freed.
uint64_t LiveHandles();

struct OutputEvent {
    uint16_t id = 0;
    int32_t a = 0, b = 0, c = 0;  // boundary: code, 0; section start: 4, 0, 0; palette: r, g, b as 0-255
    std::vector<uint8_t> data;    // scan line: the row; image header: its 52 bytes

    bool operator==(const OutputEvent&) const = default;
};

OutputEvent BoundaryEvent(int32_t code);
OutputEvent ScanLineEvent(std::vector<uint8_t> row);
OutputEvent PaletteEntryEvent(uint8_t red, uint8_t green, uint8_t blue);
OutputEvent PlainEvent(uint16_t id);  // palette begin and end
void PrintTo(const OutputEvent& event, std::ostream* os);

// Installs all seven routines the filter calls and records each call in order.
// The user values are checked on every call.
class OutputRecorder {
public:
    explicit OutputRecorder(FilterInstance& instance);

    std::vector<OutputEvent> events;
    // What the boundary routine answers after BoundaryRow; 0 goes on.
    std::function<int16_t()> rowAnswer = [] { return int16_t{0}; };
    // Set when a routine saw the wrong user values.
    bool userValuesWrong = false;

    std::vector<std::vector<uint8_t>> rows() const;
    // The length of a delivered row, from the record open filled.
    uint32_t rowBytes() const { return instance_.proc()->rowBytes; }
    std::vector<OutputEvent> take();

private:
    FilterInstance& instance_;
};

// One stream through one instance: open, section start, read calls.
struct Session {
    explicit Session(std::vector<uint8_t> file);

    TracedBufferStream stream;
    std::unique_ptr<FilterInstance> instance;
    std::unique_ptr<OutputRecorder> recorder;
    FilterInfo info{};

    TgaProc* proc() const { return instance->proc(); }
    int32_t open(uint16_t fileId = kTgaFileId);
    int32_t section();
    int32_t read();
    int32_t tell();
    int32_t seek();
    std::vector<uint8_t> getData();
    void setData(const std::vector<uint8_t>& save);
};
