// A decoder over the loaded filter, as a framework drives it: one instance
// per stream, every call through the routine table in the host's order, the
// image described once and its rows handed to a sink.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "format/pixel_layout.h"
#include "read/filter_library.h"
#include "read/host_stream.h"

enum class DecodeErrorCode {
    None,
    NoInstance,         // the filter could not make an instance record
    NotTga,             // open answered -1
    UnsupportedType,    // open answered 10
    NoRowBytes,         // open answered 9
    NoMemory,           // open answered 13
    NoImageData,        // section start answered -1
    NotDeliverable,     // a read call answered 0
    Stalled,            // a read call delivered nothing and did not end
    BadCheckpoint,      // restore could not seek to the recorded position
};

struct DecodeError {
    DecodeErrorCode code = DecodeErrorCode::None;
    std::string message;  // one line, no file name

    explicit operator bool() const { return code != DecodeErrorCode::None; }
};

// The error of an open or section start answer; None for 0.
DecodeError OpenError(int32_t answer);
DecodeError SectionError(int32_t answer);

enum class ImageKind { ColourMapped, DirectColour, GreyScale };

struct ImageDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    ImageKind kind = ImageKind::DirectColour;
    uint32_t bitsPerPixel = 0;  // of a delivered pixel: 24 for direct colour
    uint32_t rowBytes = 0;      // of a delivered row
    bool bottomUp = false;      // rows arrive bottom row first
    std::vector<PaletteColour> palette;  // index k is entry k; empty when the file has none
};

// Receives each delivered row: its index in stored order and its bytes,
// valid only during the call.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void row(uint32_t index, std::span<const uint8_t> bytes) = 0;
};

// Everything needed to go on from a row: the recorded position inside the
// save area, and the row it stands at. It may be restored into any decoder
// opened on the same file.
struct Checkpoint {
    // kSaveAreaSize: info query 1 reports it, and Open checks the filter agrees.
    std::array<uint8_t, kSaveAreaSize> save{};
    uint32_t row = 0;

    // The recorded stream position: the save area's first word.
    uint32_t position() const;
};

class Decoder {
public:
    // Allocates the instance, installs our routines, opens the stream and
    // starts the section; on failure answers null and fills `error`.
    static std::unique_ptr<Decoder> Open(const FilterLibrary& library, HostStreamBase& stream,
                                         DecodeError* error);
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder();

    const ImageDescription& description() const { return description_; }

    // Hands the next rows to `sink`, at most `maxRows` of them, in as few read
    // calls as the boundary allows. Answers the rows delivered.
    uint32_t read(RowSink& sink, uint32_t maxRows = UINT32_MAX);
    // Up to `rowsPerCall` rows per read call, for hosts that want to stop often.
    void setRowsPerCall(uint32_t rowsPerCall) { rowsPerCall_ = rowsPerCall == 0 ? 1 : rowsPerCall; }

    // The next row to be delivered, in stored order.
    uint32_t nextRow() const { return nextRow_; }
    // The filter reported the end: after the last row, or when a direct-colour
    // image ran out of data (then nextRow() is below the height).
    bool ended() const { return ended_; }
    bool complete() const { return ended_ && nextRow_ >= description_.height; }
    // Set when a read call could not go on (an unsupported depth, say).
    const DecodeError& error() const { return error_; }

    // Tell, then GetData. Only between read calls.
    Checkpoint checkpoint();
    // SetData, then Seek. False (with error() set) when the position cannot be reached.
    bool restore(const Checkpoint& checkpoint);

    // For a checkpoint recorded after the filter had read past the end of
    // the data, into a decoder whose reader has too: every byte from there
    // on is 0xFF, so the save area alone carries the state, and a seek that
    // finds no block there (answering -1) changes nothing that matters.
    void restorePastEnd(const Checkpoint& checkpoint);

    // The stream position of the next byte the filter will take; past the
    // file's end once it has read data that is not there.
    uint32_t position();

    FilterInstance& instance() { return *instance_; }

    Decoder(std::unique_ptr<FilterInstance> instance, HostStreamBase& stream);

private:
    static int16_t OnBoundary(int32_t code, int32_t zero, void* self, void* unused);
    static void OnImageHeader(const ImageSectionHeader* header, void* self, void* unused);
    static void OnPaletteBegin(void* self, void* unused);
    static void OnPaletteEntry(int8_t red, int8_t green, int8_t blue, void* self, void* unused);
    static void OnScanLine(const uint8_t* row, void* self, void* unused);

    std::unique_ptr<FilterInstance> instance_;
    HostStreamBase& stream_;
    ImageDescription description_;
    RowSink* sink_ = nullptr;
    uint32_t nextRow_ = 0;
    uint32_t callRows_ = 0;   // rows delivered in the current read call
    uint32_t callLimit_ = 0;  // rows this call may deliver before the boundary stops it
    uint32_t rowsPerCall_ = UINT32_MAX;
    bool ended_ = false;
    DecodeError error_;
    // What our own routines threw while the filter was calling them: kept,
    // the filter stopped at the next boundary, and thrown again once it has
    // returned, so that no exception unwinds through the filter's frames.
    std::exception_ptr thrown_;
    void rethrowKept();
};
