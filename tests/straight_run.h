// One file decoded through the client's decoder, everything a host keeps of
// it in one record, so that runs can be compared: straight, cut, interrupted,
// restored elsewhere, on other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

#include "read/decoder.h"
#include "read/host_stream.h"

struct Decoded {
    DecodeErrorCode error = DecodeErrorCode::None;  // of open and section start
    uint32_t width = 0, height = 0, rowBytes = 0;
    std::vector<PaletteColour> palette;
    std::vector<std::vector<uint8_t>> rows;  // by index
    bool ended = false;

    bool operator==(const Decoded&) const = default;
};

inline void PrintTo(const Decoded& d, std::ostream* os) {
    *os << "{error " << static_cast<int>(d.error) << ", " << d.width << " x " << d.height << ", "
        << d.palette.size() << " palette entries, " << d.rows.size() << " rows, "
        << (d.ended ? "ended" : "not ended") << "}";
}

// Keeps each row at its index.
struct RowsByIndex : RowSink {
    std::vector<std::vector<uint8_t>>* rows;
    explicit RowsByIndex(std::vector<std::vector<uint8_t>>* out) : rows(out) {}
    void row(uint32_t index, std::span<const uint8_t> bytes) override {
        if (rows->size() <= index) rows->resize(index + 1);
        (*rows)[index].assign(bytes.begin(), bytes.end());
    }
};

// Opens `stream` and describes it into `out`; the decoder, or null with out.error set.
inline std::unique_ptr<Decoder> OpenInto(const FilterLibrary& library, HostStreamBase& stream, Decoded& out) {
    DecodeError error;
    auto decoder = Decoder::Open(library, stream, &error);
    out.error = error.code;
    if (decoder != nullptr) {
        const ImageDescription& d = decoder->description();
        out.width = d.width;
        out.height = d.height;
        out.rowBytes = d.rowBytes;
        out.palette = d.palette;
    }
    return decoder;
}

// Up to `maxRows` rows, `rowsPerCall` per read call.
inline Decoded DecodeStraight(const FilterLibrary& library, std::span<const uint8_t> file,
                              uint32_t maxRows = UINT32_MAX, uint32_t rowsPerCall = UINT32_MAX) {
    Decoded out;
    BufferStream stream({file.begin(), file.end()});
    auto decoder = OpenInto(library, stream, out);
    if (decoder == nullptr) return out;
    decoder->setRowsPerCall(rowsPerCall);
    RowsByIndex sink(&out.rows);
    decoder->read(sink, maxRows);
    out.ended = decoder->ended();
    return out;
}
