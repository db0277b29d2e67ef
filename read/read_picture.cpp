/*
 * Runs one picture from stream to sink. ReadPicture reads the file's record, opens a reader on it,
 * gives the sink the layout and then the rows, and lets the reader complete the report. The header
 * helpers serve callers that need the header or the wording of a refusal.
 */
#include "read/read_picture.h"

#include <algorithm>
#include <cstring>

#include "read/picture_reader.h"
#include "read/stream_read.h"

namespace {

constexpr uint8_t kMissingByte = 0xFF;

// The report comes in by value and goes out again, so the header and warnings gathered before the
// refusal stay in it.
ReadReport Refuse(ReadReport report, ReadOutcome status, std::string why) {
    report.status = status;
    report.error = std::move(why);
    return report;
}

// Rows to the sink, which answers false when the output failed.
class SinkOut final : public RowOut {
public:
    // place() is not overridden, so every row arrives through row().
    explicit SinkOut(ImageSink& sink) : sink_(sink) {}
    bool row(uint32_t y, std::span<const uint8_t> bytes) override { return sink_.row(y, bytes); }

private:
    ImageSink& sink_;
};

}  // namespace

std::optional<TgaHeader> ReadStreamHeader(HostStreamBase& stream, size_t* present) {
    uint8_t bytes[kTgaHeaderBytes];
    const size_t got = ReadStreamAt(stream, 0, bytes, kTgaHeaderBytes);
    if (present != nullptr) *present = got;
    if (got == 0) return std::nullopt;
    // With 10 bytes present, bytes 10 to 17 become 0xFF before the parse.
    std::fill(bytes + got, bytes + kTgaHeaderBytes, kMissingByte);
    return ParseTgaHeader(bytes);
}

std::string ShortHeaderReason(size_t present) {
    return "header cut short: " + std::to_string(present) + " of " + std::to_string(kTgaHeaderBytes) + " bytes";
}

std::string OverPixelLimitReason(const TgaHeader& h, uint64_t maxPixels) {
    return "image of " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels is over the limit of " +
           std::to_string(maxPixels) + " (--max-pixels)";
}

ReadReport ReadPicture(const FilterLibrary& library, HostStreamBase& stream, const ReadOptions& options,
                       ImageSink& sink) {
    ReadReport report;
    const FileRecord record = ReadFileRecord(stream);
    std::unique_ptr<PictureReader> reader = PictureReader::Open(library, stream, record, options, report);
    if (reader == nullptr) return report;
    if (!sink.begin(reader->layout())) return Refuse(std::move(report), ReadOutcome::OutputFailed, "cannot write the output");
    SinkOut out(sink);
    // The row count is not looked at: a short read is explained by the two checks below, and
    // finish() is reached only when neither applies.
    reader->read(reader->layout().height, out);
    if (reader->outputFailed()) return Refuse(std::move(report), ReadOutcome::OutputFailed, "cannot write the output");
    if (reader->error()) return Refuse(std::move(report), ReadOutcome::Refused, reader->error().message);
    reader->finish(report);
    return report;
}
