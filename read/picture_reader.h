// One TGA file as a top-down picture whose rows the caller pulls: the header
// read and judged by us, the pixels decoded by the loaded filter, rows turned
// upright and mirrored as the header says. A bottom-up picture over the
// memory budget is decoded in bands from checkpoints, so that whatever the
// input the memory held is bounded by the options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "read/read_picture.h"
#include "read/grey_view.h"
#include "read/row_plan.h"
#include "read/tga_file_info.h"

// What the file says of itself before any pixel: the header (the first 18
// bytes, missing ones read 0xFF), the bytes of it present, the file's size,
// and once the header is whole the ID field and the TGA 2.0 areas.
struct FileRecord {
    std::optional<TgaHeader> header;  // none for an empty stream
    size_t present = 0;
    std::optional<uint64_t> size;
    std::optional<TgaFileInfo> file;
    // The colour map's bytes as stored, when the header says there is one
    // (short when the file is); the alpha rules and the stamp take it from here.
    std::vector<uint8_t> colourMap;
};

FileRecord ReadFileRecord(HostStreamBase& stream);

// The record as one JSON object, as `tgaconv --info --json` prints it: the
// file's `name` first when given; with an "error" when the stream could not
// be opened (`openError`), was empty or its header cut short.
std::string InfoJson(const FileRecord& record, const std::string* name, const std::string& openError);

// Receives output rows, each valid during its call; false stops the reading.
class RowOut {
public:
    virtual ~RowOut() = default;
    virtual bool row(uint32_t y, std::span<const uint8_t> bytes) = 0;
    // Where row y may be converted in place, in the layout's format (with
    // placeAsRgba(), an Rgb layout as RGBA); null: it goes to row().
    virtual uint8_t* place(uint32_t /*y*/) { return nullptr; }
    virtual bool placeAsRgba() const { return false; }
    // Whether placed rows fill more memory than the caches hold, so that
    // they are better written past them.
    virtual bool streamed() const { return false; }
};

class PictureReader {
public:
    // Row order of what read() hands out: top-down, or as decoded (each row
    // still with its output row number) for a caller that places rows
    // itself and needs no buffer.
    enum class Order { TopDown, AsDecoded };

    // Null, with the report's status and error set, when the file is refused.
    // `stream` and `library` outlive the reader. The report gets the header,
    // the alpha decision and the warnings known before decoding.
    static std::unique_ptr<PictureReader> Open(const FilterLibrary& library, HostStreamBase& stream,
                                               const FileRecord& record, const ReadOptions& options,
                                               ReadReport& report, Order order = Order::TopDown);
    ~PictureReader();

    const PixelLayout& layout() const { return plan_.layout; }

    // Up to `count` rows to `out`; answers how many went. Fewer than asked
    // only at the end, when `out` answered false, or on an error.
    uint32_t read(uint32_t count, RowOut& out);
    bool done() const { return emitted_ >= plan_.layout.height; }
    uint32_t emittedRows() const { return emitted_; }
    // Whether a read has begun: the order is fixed from then on.
    bool started() const { return started_; }
    // Whether stored rows run bottom-up, so that rows as decoded come last row first.
    bool bottomUp() const { return plan_.bottomUp; }
    // HaveSsse3()'s answer, asked once for the picture.
    bool ssse3() const { return plan_.ssse3; }
    // Before the first read only.
    void setOrder(Order order);
    // Before the first read only: the bytes a bottom-up picture may take
    // before it is decoded in bands, for a caller that learnt the picture's
    // size and what else it must hold.
    void setMemoryBudget(uint64_t bytes);
    bool outputFailed() const { return outputFailed_; }
    // A decoding error (the report's error then), once met.
    const DecodeError& error() const;
    // Whether the rows handed out so far include filled ones.
    bool incomplete() const { return firstMissing_.has_value(); }

    // After the last row: what the end of the data showed, into the report
    // (status Incomplete, the closing warnings).
    void finish(ReadReport& report);

    PictureReader(const FilterLibrary& library, HostStreamBase& stream, std::unique_ptr<Decoder> decoder,
                  RowPlan plan, const ReadOptions& options, std::optional<uint64_t> fileSize, Order order);

    // Pixels whose index has no palette entry, so far.
    uint64_t outOfPalette = 0;

    // What the reader keeps alive for its stream: a view or a stamp's copy.
    std::unique_ptr<HostStreamBase> keptStream;
    std::unique_ptr<HostStreamBase> keptSource;

private:
    class Rows;
    bool ok() const;
    void decodeRows(uint32_t count, bool track);
    uint32_t emitFilled(uint32_t count, RowOut& out);
    void bufferWhole();
    void firstPass();
    bool loadBand(uint32_t band);
    bool restoreBand(const Checkpoint& mark);
    bool emit(uint32_t y, std::span<const uint8_t> bytes, RowOut& out);
    void emitPlaced() { ++emitted_; }
    void progressed();
    void chooseMode(Order order);

    struct Step {
        uint32_t row;
        uint32_t end;
    };
    enum class Mode { Stream, Buffered, Banded };

    const FilterLibrary& library_;
    HostStreamBase& stream_;
    std::unique_ptr<Decoder> first_;
    Decoder* decoder_;
    std::unique_ptr<Decoder> fresh_;
    DecodeError openError_;
    bool freshInUse_ = false;
    RowPlan plan_;
    const ReadOptions options_;
    uint64_t memoryBudget_;
    Order order_ = Order::TopDown;
    std::optional<uint64_t> fileSize_;
    Mode mode_ = Mode::Stream;
    std::unique_ptr<Rows> rows_;
    std::vector<Step> steps_;
    std::vector<Checkpoint> marks_;
    std::vector<uint8_t> buffer_;  // the whole image, or one band
    std::vector<uint8_t> blank_;   // a filled row
    uint32_t height_;
    uint32_t bandRows_ = 0;
    uint32_t band_ = UINT32_MAX;   // the band in buffer_
    bool started_ = false;
    uint32_t emitted_ = 0;         // rows handed out
    uint32_t delivered_ = 0;       // stored rows the filter delivered
    std::optional<uint32_t> firstMissing_;  // first stored row found missing while decoding
    size_t paletteSize_ = 0;       // entries the filter gave
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    bool outputFailed_ = false;
};
