#include "read/convert.h"

#include <algorithm>
#include <cstring>

#include "read/grey_view.h"
#include "read/postage_stamp.h"
#include "read/row_plan.h"
#include "read/stream_read.h"
#include "read/tga_extension.h"

namespace {

constexpr uint8_t kMissingByte = 0xFF;
// Checkpoints of a banded decode are 528 bytes each: a cap keeps them small
// beside the band, whatever the budget.
constexpr uint64_t kMaxCheckpoints = 4096;
// Rows between two progress reports.
constexpr uint32_t kProgressRows = 64;
// The most a run-length pixel can take: a packet of one pixel, its header
// byte and the pixel.
constexpr uint64_t kRlePacketHeaderBytes = 1;

// Rows of the first pass and of a top-down image go straight on; those of a
// band or a buffered image land in memory first.
class Converting final : public RowSink {
public:
    Converting(const RowPlan& plan, ConvertReport& report) : plan_(plan), report_(report) {}

    // Where the next rows go: an image sink with their output row numbers, a
    // buffer indexed by stored row minus `firstRow`, or nowhere.
    void toSink(ImageSink* sink) { sink_ = sink; buffer_ = {}; }
    void toBuffer(std::span<uint8_t> buffer, uint32_t firstRow) { sink_ = nullptr; buffer_ = buffer; firstRow_ = firstRow; }
    void discard() { sink_ = nullptr; buffer_ = {}; }
    bool failed() const { return failed_; }

    void row(uint32_t index, std::span<const uint8_t> bytes) override {
        if (sink_ != nullptr) {
            if (failed_) return;
            plan_.convert(bytes, line(), report_.outOfPalette);
            failed_ = !sink_->row(plan_.outputRow(index), lineSpan());
            return;
        }
        if (buffer_.empty()) return;
        const uint64_t rowBytes = plan_.layout.rowBytes();
        const uint64_t at = uint64_t{index - firstRow_} * rowBytes;
        if (index < firstRow_ || at + rowBytes > buffer_.size()) return;
        plan_.convert(bytes, buffer_.data() + at, report_.outOfPalette);
    }

private:
    uint8_t* line() {
        line_.resize(plan_.layout.rowBytes());
        return line_.data();
    }
    std::span<const uint8_t> lineSpan() const { return line_; }

    const RowPlan& plan_;
    ConvertReport& report_;
    ImageSink* sink_ = nullptr;
    std::span<uint8_t> buffer_;
    uint32_t firstRow_ = 0;
    std::vector<uint8_t> line_;
    bool failed_ = false;
};

class Conversion {
public:
    Conversion(const FilterLibrary& library, HostStreamBase& stream, Decoder& decoder, const RowPlan& plan,
               const ConvertOptions& options, std::optional<uint64_t> fileSize, ConvertReport& report,
               ImageSink& sink)
        : library_(library), stream_(stream), decoder_(&decoder), plan_(plan), options_(options), fileSize_(fileSize), report_(report),
          sink_(sink), rows_(plan, report), height_(plan.layout.height) {}

    void run() {
        const uint64_t rowBytes = plan_.layout.rowBytes();
        if (!plan_.bottomUp) {
            total_ = height_;
            rows_.toSink(&sink_);
            decodeRows(height_, true);
            fillFrom(decoder_->nextRow());
        } else if (rowBytes * height_ <= options_.memoryBudget) {
            // Rows decoded, then rows written: the writing takes its share of the time.
            total_ = uint64_t{height_} * 2;
            std::vector<uint8_t> image(rowBytes * height_);
            rows_.toBuffer(image, 0);
            decodeRows(height_, true);
            done_ = height_;
            for (uint32_t y = 0; y < height_ && ok(); ++y) {
                emit(y, std::span<const uint8_t>(image).subspan((height_ - 1 - y) * rowBytes, rowBytes));
                if (options_.progress && (++done_ % kProgressRows == 0 || done_ == total_)) options_.progress(done_, total_);
            }
        } else {
            banded(rowBytes);
        }
        if (rows_.failed()) outputFailed_ = true;
    }

    bool outputFailed() const { return outputFailed_; }

    // The first stored row whose data lay past `size` bytes, as far as the
    // steps of the pass that read them tell; none when all lay within.
    std::optional<uint32_t> firstRowPast(uint64_t size) {
        for (const Step& step : steps_) {
            if (step.end > size) return step.row;
        }
        return std::nullopt;
    }
    const DecodeError& error() const { return openError_ ? openError_ : decoder_->error(); }
    uint32_t delivered() const { return delivered_; }

private:
    bool ok() const { return !outputFailed_ && !rows_.failed() && !error(); }

    // Decodes up to `count` rows; when `track`, notes the first row that took
    // bytes beyond the end of the file (the filter reads those as 0xFF).
    void decodeRows(uint32_t count, bool track) {
        const bool perRow = track && fileSize_.has_value() && plan_.bytesPastEndPossible;
        uint32_t left = count;
        while (left > 0 && ok() && !decoder_->ended()) {
            const uint32_t step = perRow ? 1 : std::min(left, kProgressRows);
            const uint32_t row = decoder_->nextRow();
            const uint32_t got = decoder_->read(rows_, step);
            if (got == 0) break;
            left -= got;
            if (track) {
                // Where the step ended, to tell later which rows a file that
                // shrank meanwhile no longer holds.
                const uint32_t end = decoder_->position();
                steps_.push_back({row, end});
                if (perRow && !report_.firstMissingRow && end > *fileSize_) report_.firstMissingRow = row;
            }
            done_ += got;
            if (options_.progress && (done_ % kProgressRows == 0 || left == 0)) options_.progress(done_, total_);
        }
        delivered_ = std::max(delivered_, decoder_->nextRow());
    }

    void emit(uint32_t y, std::span<const uint8_t> bytes) {
        if (!sink_.row(y, bytes)) outputFailed_ = true;
    }

    // Rows the filter never delivered, in stored order from `storedRow`, as
    // zero bytes. Only a top-down image reaches this with rows left.
    void fillFrom(uint32_t storedRow) {
        if (storedRow >= height_ || !ok()) return;
        const std::vector<uint8_t> blank(plan_.layout.rowBytes());
        for (uint32_t s = storedRow; s < height_ && ok(); ++s) emit(plan_.outputRow(s), blank);
    }

    // One pass recording a checkpoint every `band` rows, then the bands from
    // the last backwards, each restored and decoded into memory and written
    // bottom row first, which is the output's top-down order.
    void banded(uint64_t rowBytes) {
        report_.banded = true;
        const uint64_t budget = std::max<uint64_t>(options_.memoryBudget / 2, rowBytes);
        uint64_t band = std::max<uint64_t>(1, budget / rowBytes);
        band = std::max<uint64_t>(band, (height_ + kMaxCheckpoints - 1) / kMaxCheckpoints);
        band = std::min<uint64_t>(band, height_);
        const uint32_t bandRows = static_cast<uint32_t>(band);
        total_ = uint64_t{height_} * 2;

        std::vector<Checkpoint> marks;
        rows_.discard();
        while (decoder_->nextRow() < height_ && !decoder_->ended() && ok()) {
            marks.push_back(decoder_->checkpoint());
            decodeRows(bandRows, true);
        }
        if (!ok()) return;
        const uint32_t delivered = decoder_->nextRow();
        done_ = height_;

        std::vector<uint8_t> buffer(rowBytes * bandRows);
        const uint32_t bands = (height_ + bandRows - 1) / bandRows;
        for (uint32_t b = bands; b-- > 0 && ok();) {
            const uint32_t first = b * bandRows;
            const uint32_t end = std::min(height_, first + bandRows);
            std::fill(buffer.begin(), buffer.end(), uint8_t{0});
            if (first < delivered && b < marks.size()) {
                if (!restoreBand(marks[b])) return;
                rows_.toBuffer(buffer, first);
                decodeRows(std::min(end, delivered) - first, false);
                rows_.discard();
            }
            for (uint32_t s = end; s-- > first && ok();) {
                emit(plan_.outputRow(s), std::span<const uint8_t>(buffer).subspan((s - first) * rowBytes, rowBytes));
            }
        }
        delivered_ = delivered;
    }

    // A checkpoint at or past the end of the file lies where the filter's
    // seek finds no block. The decoder of the first pass has itself read
    // past the end, so from such a checkpoint its save area alone gives the
    // same rows; those bands come first, as we go backwards. A reader that
    // has asked for the block after the last one and got nothing (a file
    // that ends where a full block ends) answers every later seek with -1,
    // so a band whose restore fails goes to a fresh decoder: one band's
    // reading past the end then spoils nothing but its own decoder.
    bool restoreBand(const Checkpoint& mark) {
        if (fileSize_ && mark.position() >= *fileSize_ && !freshInUse_) {
            decoder_->restorePastEnd(mark);
            return true;
        }
        if (decoder_->restore(mark)) return true;
        fresh_ = Decoder::Open(library_, stream_, &openError_);
        if (fresh_ == nullptr) return false;
        decoder_ = fresh_.get();
        freshInUse_ = true;
        return decoder_->restore(mark);
    }

    // The first row of a step of decoding and the stream position after it.
    struct Step {
        uint32_t row;
        uint32_t end;
    };

    const FilterLibrary& library_;
    HostStreamBase& stream_;
    std::vector<Step> steps_;
    Decoder* decoder_;
    std::unique_ptr<Decoder> fresh_;
    DecodeError openError_;
    bool freshInUse_ = false;
    const RowPlan& plan_;
    const ConvertOptions& options_;
    std::optional<uint64_t> fileSize_;
    ConvertReport& report_;
    ImageSink& sink_;
    Converting rows_;
    uint32_t height_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    uint32_t delivered_ = 0;
    bool outputFailed_ = false;
};

// Why the image data may need bytes the filter's 32-bit positions cannot
// reach, or nothing. Uncompressed data has a known end; run-length data can
// only reach past 4 GiB when the file is longer than that (past its end the
// filter reads 0xFF at no more than a byte for 128 pixels).
std::string BeyondPositions(const TgaHeader& h, std::optional<uint64_t> fileSize) {
    const uint64_t plainEnd = h.dataOffset() + h.plainDataBytes();
    const uint64_t rleEnd = h.dataOffset() + h.pixels() * (h.pixelBytes() + kRlePacketHeaderBytes);
    const bool longFile = !fileSize || *fileSize > kStreamPositionLimit;
    const bool beyond = h.runLength() ? longFile && rleEnd > kStreamPositionLimit : plainEnd > kStreamPositionLimit;
    if (!beyond) return "";
    return std::string("the image data ") + (h.runLength() ? "may need" : "needs") +
           " bytes past 4 GiB, which the filter's 32-bit stream positions cannot reach";
}

// Stops at the first pixel whose alpha shows the channel is real: one not 0
// for a fourth byte, one unlike the first for a top bit.
class AlphaScan final : public RowSink {
public:
    AlphaScan(uint32_t bits, uint32_t pixelBytes) : bits_(bits), pixelBytes_(pixelBytes) {}
    bool real() const { return real_; }

    void row(uint32_t, std::span<const uint8_t> bytes) override {
        for (size_t at = 0; at + pixelBytes_ <= bytes.size() && !real_; at += pixelBytes_) {
            const uint8_t a = StoredAlpha(bytes.data() + at, bits_);
            if (!first_) first_ = a;
            real_ = bits_ == kByteAlphaBits ? a != 0 : a != *first_;
        }
    }

private:
    uint32_t bits_;
    uint32_t pixelBytes_;
    std::optional<uint8_t> first_;
    bool real_ = false;
};

// Whether every stored pixel's alpha is alike (0 for a fourth byte), decoded
// once through the view: the decision must be made before the first row.
bool UniformStoredAlpha(const FilterLibrary& library, HostStreamBase& view, const AlphaDecision& alpha,
                        uint32_t pixelBytes) {
    std::unique_ptr<Decoder> decoder = Decoder::Open(library, view, nullptr);
    if (decoder == nullptr) return false;
    AlphaScan scan(alpha.bits, pixelBytes);
    while (!scan.real() && !decoder->ended() && !decoder->error()) {
        if (decoder->read(scan, kProgressRows) == 0) break;
    }
    return !scan.real();
}

// Where the alpha comes from, once the channel has been looked at where the
// rules need it: the view to decode through, or each palette index's alpha.
struct AlphaChoice {
    AlphaDecision decision;
    std::vector<uint8_t> mapAlpha;
    std::unique_ptr<GreyView> view;
};

AlphaChoice ChooseAlpha(const FilterLibrary& library, HostStreamBase& stream, const TgaHeader& h,
                        const TgaFileInfo& file, AlphaMode mode) {
    AlphaChoice choice;
    AlphaDecision& d = choice.decision;
    d = DecideAlpha(h, file, mode);
    if (d.source == AlphaSource::MapEntries) {
        choice.mapAlpha = MapAlpha(h, ReadColourMap(stream, h), d);
        if (choice.mapAlpha.empty()) {
            d.source = AlphaSource::None;
            d.why = "none: every colour-map entry's alpha is alike, taken as opaque";
        }
    }
    if (d.source == AlphaSource::StoredPixels) {
        choice.view = std::make_unique<GreyView>(stream);
        if (d.opaqueIfUniform && UniformStoredAlpha(library, *choice.view, d, h.pixelBytes())) {
            choice.view.reset();
            d.source = AlphaSource::None;
            d.why = d.bits == kByteAlphaBits ? "none: the alpha is 0 in every pixel, taken as opaque"
                                             : "none: the alpha bit is alike in every pixel, taken as opaque";
        }
    }
    return choice;
}

ConvertReport Refuse(ConvertReport report, ConvertStatus status, std::string why) {
    report.status = status;
    report.error = std::move(why);
    return report;
}

}  // namespace

uint32_t OutputLayout::pixelBytes() const {
    switch (colour) {
        case OutputColour::Grey: case OutputColour::Palette: return 1;
        case OutputColour::GreyAlpha: return 2;
        case OutputColour::Rgb: return 3;
        case OutputColour::Rgba: return 4;
    }
    return 3;
}

std::optional<TgaHeader> ReadStreamHeader(HostStreamBase& stream, size_t* present) {
    uint8_t bytes[kTgaHeaderBytes];
    const size_t got = ReadStreamAt(stream, 0, bytes, kTgaHeaderBytes);
    if (present != nullptr) *present = got;
    if (got == 0) return std::nullopt;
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

ConvertReport ConvertTga(const FilterLibrary& library, HostStreamBase& stream,
                         const ConvertOptions& options, ImageSink& sink) {
    ConvertReport report;
    size_t present = 0;
    report.header = ReadStreamHeader(stream, &present);
    if (!report.header) return Refuse(std::move(report), ConvertStatus::Refused, "empty file");
    // Fields past the end would be invented: no picture comes of them, forced or not.
    if (present < kTgaHeaderBytes) {
        report.header.reset();
        return Refuse(std::move(report), ConvertStatus::Refused, ShortHeaderReason(present));
    }
    const TgaHeader& h = *report.header;
    const std::optional<uint64_t> fileSize = stream.size();

    std::string why;
    if (!options.force && !PlausibleTgaHeader(h, fileSize.value_or(UINT64_MAX), &why)) {
        return Refuse(std::move(report), ConvertStatus::Refused, why);
    }
    if (h.width == 0) return Refuse(std::move(report), ConvertStatus::Refused, "image of 0 columns");
    if (h.height == 0) return Refuse(std::move(report), ConvertStatus::Refused, "image of 0 rows");
    if (h.pixels() > options.maxPixels) {
        return Refuse(std::move(report), ConvertStatus::Refused, OverPixelLimitReason(h, options.maxPixels));
    }
    if (why = UndeliverableReason(h); !why.empty()) return Refuse(std::move(report), ConvertStatus::Refused, why);

    // Uncompressed rows have a known size: a short file shows before decoding.
    if (!h.runLength() && fileSize) {
        const uint64_t need = h.dataOffset() + h.plainDataBytes();
        if (*fileSize < need) {
            report.warnings.push_back("the file is " + std::to_string(need - *fileSize) + " bytes shorter than the " +
                                      std::to_string(need) + " its rows need");
            const uint64_t have = *fileSize > h.dataOffset() ? *fileSize - h.dataOffset() : 0;
            report.firstMissingRow = static_cast<uint32_t>(have / (uint64_t{h.pixelBytes()} * h.width));
        }
    }

    if (why = BeyondPositions(h, fileSize); !why.empty()) return Refuse(std::move(report), ConvertStatus::Refused, why);

    const TgaFileInfo file = ReadTgaFileInfo(stream, h, fileSize);
    if (options.thumbnail) {
        std::optional<std::vector<uint8_t>> stamp = PostageStampFile(stream, h, file, &why);
        if (!stamp) return Refuse(std::move(report), ConvertStatus::Refused, why);
        BufferStream stampStream(std::move(*stamp));
        ConvertOptions stampOptions = options;
        stampOptions.thumbnail = false;
        return ConvertTga(library, stampStream, stampOptions, sink);
    }
    AlphaChoice alpha = ChooseAlpha(library, stream, h, file, options.alpha);
    report.alpha = alpha.decision.why;
    report.alphaCarried = alpha.decision.bits != 0;
    HostStreamBase& source = alpha.view != nullptr ? static_cast<HostStreamBase&>(*alpha.view) : stream;

    DecodeError error;
    std::unique_ptr<Decoder> decoder = Decoder::Open(library, source, &error);
    // Types and depths we cannot convert were refused above, naming them.
    if (decoder == nullptr) return Refuse(std::move(report), ConvertStatus::Refused, error.message);
    const ImageDescription& d = decoder->description();
    if (d.width != h.width || d.height != h.height) {
        return Refuse(std::move(report), ConvertStatus::Refused, "the filter describes another image than the header");
    }
    std::optional<RowPlan> plan = MakeRowPlan(d, h, &why, alpha.decision, alpha.mapAlpha);
    if (!plan) return Refuse(std::move(report), ConvertStatus::Refused, why);
    if (!options.strip) plan->layout.metadata = MetadataOf(file);
    if (!sink.begin(plan->layout)) return Refuse(std::move(report), ConvertStatus::OutputFailed, "cannot write the output");

    Conversion conversion(library, source, *decoder, *plan, options, fileSize, report, sink);
    conversion.run();
    if (conversion.outputFailed()) return Refuse(std::move(report), ConvertStatus::OutputFailed, "cannot write the output");
    if (conversion.error()) return Refuse(std::move(report), ConvertStatus::Refused, conversion.error().message);

    // Another program may have cut the file while we read it: what we read
    // past its new end was not its data.
    std::optional<uint64_t> shrunk;
    if (const std::optional<uint64_t> now = stream.size(); fileSize && now && *now < *fileSize) {
        shrunk = now;
        report.warnings.push_back("the file shrank from " + std::to_string(*fileSize) + " to " + std::to_string(*now) +
                                  " bytes while it was converted");
        if (const std::optional<uint32_t> row = conversion.firstRowPast(*now);
            row && (!report.firstMissingRow || *row < *report.firstMissingRow)) {
            report.firstMissingRow = row;
        }
    }
    if (conversion.delivered() < d.height &&
        (!report.firstMissingRow || conversion.delivered() < *report.firstMissingRow)) {
        report.firstMissingRow = conversion.delivered();
    }
    if (report.outOfPalette != 0) {
        report.warnings.push_back(std::to_string(report.outOfPalette) + " pixels index beyond the palette of " +
                                  std::to_string(d.palette.size()) + " entries; drawn black");
    }
    if (shrunk) report.status = ConvertStatus::Truncated;
    if (report.firstMissingRow) {
        report.status = ConvertStatus::Truncated;
        report.warnings.push_back("data ends early: stored row " + std::to_string(*report.firstMissingRow) + " of " +
                                  std::to_string(d.height) + " and those after it are filled");
    }
    return report;
}
