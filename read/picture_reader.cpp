#include "read/picture_reader.h"

#include <algorithm>
#include <cstring>

#include "format/rle_packet.h"
#include "read/postage_stamp.h"
#include "read/stream_read.h"

namespace {

// Checkpoints of a banded decode are 528 bytes each: a cap keeps them small
// beside the band, whatever the budget.
constexpr uint64_t kMaxCheckpoints = 4096;
// Rows between two progress reports, and the most one read call decodes.
constexpr uint32_t kProgressRows = 64;

// Why the image data may need bytes the filter's 32-bit positions cannot
// reach, or nothing. Uncompressed data has a known end; run-length data can
// only reach past 4 GiB when the file is longer than that (past its end the
// filter reads 0xFF at no more than a byte for 128 pixels).
std::string BeyondPositions(const TgaHeader& h, std::optional<uint64_t> fileSize) {
    const uint64_t plainEnd = h.dataOffset() + h.plainDataBytes();
    // The most a run-length pixel can take: a packet of one pixel.
    const uint64_t rleEnd = h.dataOffset() + h.pixels() * (h.pixelBytes() + kTgaPacketHeaderBytes);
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
    // A row a call: most pictures whose alpha is real show it in their first.
    while (!scan.real() && !decoder->ended() && !decoder->error()) {
        if (decoder->read(scan, 1) == 0) break;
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
                        const TgaFileInfo& file, std::span<const uint8_t> map, AlphaMode mode) {
    AlphaChoice choice;
    AlphaDecision& d = choice.decision;
    d = DecideAlpha(h, file, mode);
    if (d.source == AlphaSource::MapEntries) {
        choice.mapAlpha = MapAlpha(h, map, d);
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

std::nullptr_t Refuse(ReadReport& report, ReadOutcome status, std::string why) {
    report.status = status;
    report.error = std::move(why);
    return nullptr;
}

}  // namespace

FileRecord ReadFileRecord(HostStreamBase& stream) {
    FileRecord record;
    record.header = ReadStreamHeader(stream, &record.present);
    record.size = stream.size();
    if (record.header && record.present == kTgaHeaderBytes) {
        record.file = ReadTgaFileInfo(stream, *record.header, record.size);
        if (record.header->colourMapType != 0) record.colourMap = ReadColourMap(stream, *record.header);
    }
    return record;
}

// Rows of the first pass are dropped; those of a streamed picture go
// straight out; those of a band or a buffered image land in memory first.
class PictureReader::Rows final : public RowSink {
public:
    Rows(PictureReader& reader) : reader_(reader), line_(reader.plan_.layout.rowBytes()) {}

    void toOut(RowOut* out) { out_ = out; buffer_ = {}; }
    void toBuffer(std::span<uint8_t> buffer, uint32_t firstRow) { out_ = nullptr; buffer_ = buffer; firstRow_ = firstRow; }
    void discard() { out_ = nullptr; buffer_ = {}; }

    void row(uint32_t index, std::span<const uint8_t> bytes) override {
        const RowPlan& plan = reader_.plan_;
        uint64_t& outOfPalette = reader_.outOfPalette;
        if (out_ != nullptr) {
            if (reader_.outputFailed_) return;
            const uint32_t y = plan.outputRow(index);
            if (uint8_t* placed = out_->place(y)) {
                plan.convert(bytes, placed, outOfPalette, out_->placeAsRgba(), out_->streamed());
                reader_.emitPlaced();
                return;
            }
            plan.convert(bytes, line_.data(), outOfPalette);
            reader_.emit(y, line_, *out_);
            return;
        }
        if (buffer_.empty()) return;
        const uint64_t rowBytes = plan.layout.rowBytes();
        const uint64_t at = uint64_t{index - firstRow_} * rowBytes;
        if (index < firstRow_ || at + rowBytes > buffer_.size()) return;
        plan.convert(bytes, buffer_.data() + at, outOfPalette);
    }

private:
    PictureReader& reader_;
    RowOut* out_ = nullptr;
    std::span<uint8_t> buffer_;
    uint32_t firstRow_ = 0;
    std::vector<uint8_t> line_;
};

std::unique_ptr<PictureReader> PictureReader::Open(const FilterLibrary& library, HostStreamBase& stream,
                                                   const FileRecord& record, const ReadOptions& options,
                                                   ReadReport& report, Order order) {
    report.header = record.header;
    if (!report.header) return Refuse(report, ReadOutcome::Refused, "empty file");
    // Fields past the end would be invented: no picture comes of them, forced or not.
    if (record.present < kTgaHeaderBytes) {
        report.header.reset();
        return Refuse(report, ReadOutcome::Refused, ShortHeaderReason(record.present));
    }
    const TgaHeader& h = *report.header;
    const std::optional<uint64_t> fileSize = record.size;

    std::string why;
    if (!options.force && !PlausibleTgaHeader(h, fileSize.value_or(UINT64_MAX), &why)) {
        // A TGA file of a kind not decoded, rather than another format.
        report.unsupported = !UndeliverableReason(h).empty() && why == UndeliverableReason(h);
        return Refuse(report, ReadOutcome::Refused, why);
    }
    if (h.width == 0) return Refuse(report, ReadOutcome::Refused, "image of 0 columns");
    if (h.height == 0) return Refuse(report, ReadOutcome::Refused, "image of 0 rows");
    if (h.pixels() > options.maxPixels) {
        report.overLimit = true;
        return Refuse(report, ReadOutcome::Refused, OverPixelLimitReason(h, options.maxPixels));
    }
    if (why = UndeliverableReason(h); !why.empty()) {
        report.unsupported = true;
        return Refuse(report, ReadOutcome::Refused, why);
    }

    // Uncompressed rows have a known size: a short file shows before decoding.
    std::optional<uint32_t> missing;
    if (!h.runLength() && fileSize) {
        const uint64_t need = h.dataOffset() + h.plainDataBytes();
        if (*fileSize < need) {
            report.warnings.push_back("the file is " + std::to_string(need - *fileSize) + " bytes shorter than the " +
                                      std::to_string(need) + " its rows need");
            const uint64_t have = *fileSize > h.dataOffset() ? *fileSize - h.dataOffset() : 0;
            missing = static_cast<uint32_t>(have / (uint64_t{h.pixelBytes()} * h.width));
            report.firstMissingRow = missing;
        }
    }

    if (why = BeyondPositions(h, fileSize); !why.empty()) {
        report.overLimit = true;
        return Refuse(report, ReadOutcome::Refused, why);
    }

    const TgaFileInfo& file = *record.file;
    if (options.thumbnail) {
        std::optional<std::vector<uint8_t>> stamp = PostageStampFile(stream, h, file, record.colourMap, &why);
        if (!stamp) {
            report.unsupported = true;
            return Refuse(report, ReadOutcome::Refused, why);
        }
        auto stampStream = std::make_unique<BufferStream>(std::move(*stamp));
        ReadOptions stampOptions = options;
        stampOptions.thumbnail = false;
        ReadReport stampReport;
        std::unique_ptr<PictureReader> reader =
            Open(library, *stampStream, ReadFileRecord(*stampStream), stampOptions, stampReport, order);
        report = std::move(stampReport);
        if (reader != nullptr) reader->keptStream = std::move(stampStream);
        return reader;
    }
    AlphaChoice alpha = ChooseAlpha(library, stream, h, file, record.colourMap, options.alpha);
    report.alpha = alpha.decision.why;
    report.alphaCarried = alpha.decision.bits != 0;
    HostStreamBase& source = alpha.view != nullptr ? static_cast<HostStreamBase&>(*alpha.view) : stream;

    DecodeError error;
    std::unique_ptr<Decoder> decoder = Decoder::Open(library, source, &error);
    // Types and depths we cannot convert were refused above, naming them.
    if (decoder == nullptr) {
        report.decodeError = error.code;
        return Refuse(report, ReadOutcome::Refused, error.message);
    }
    const ImageDescription& d = decoder->description();
    if (d.width != h.width || d.height != h.height) {
        return Refuse(report, ReadOutcome::Refused, "the filter describes another image than the header");
    }
    std::optional<RowPlan> plan = MakeRowPlan(d, h, &why, alpha.decision, alpha.mapAlpha);
    if (!plan) {
        report.unsupported = true;
        return Refuse(report, ReadOutcome::Refused, why);
    }
    auto reader = std::make_unique<PictureReader>(library, source, std::move(decoder), std::move(*plan), options,
                                                  fileSize, order);
    reader->firstMissing_ = missing;
    reader->paletteSize_ = d.palette.size();
    reader->keptSource = std::move(alpha.view);
    return reader;
}

PictureReader::PictureReader(const FilterLibrary& library, HostStreamBase& stream, std::unique_ptr<Decoder> decoder,
                             RowPlan plan, const ReadOptions& options, std::optional<uint64_t> fileSize, Order order)
    : library_(library), stream_(stream), first_(std::move(decoder)), decoder_(first_.get()), plan_(std::move(plan)),
      options_(options), memoryBudget_(options.memoryBudget), fileSize_(fileSize), height_(plan_.layout.height) {
    rows_ = std::make_unique<Rows>(*this);
    blank_.assign(plan_.layout.rowBytes(), 0);
    chooseMode(order);
}

void PictureReader::setOrder(Order order) {
    if (!started_) chooseMode(order);
}

void PictureReader::setMemoryBudget(uint64_t bytes) {
    if (started_) return;
    memoryBudget_ = bytes;
    chooseMode(order_);
}

void PictureReader::chooseMode(Order order) {
    const uint64_t rowBytes = plan_.layout.rowBytes();
    order_ = order;
    if (!plan_.bottomUp || order == Order::AsDecoded) {
        mode_ = Mode::Stream;
        total_ = height_;
    } else if (rowBytes * height_ <= memoryBudget_) {
        // Rows decoded, then rows handed out: the handing out takes its share of the time.
        mode_ = Mode::Buffered;
        total_ = uint64_t{height_} * 2;
    } else {
        mode_ = Mode::Banded;
        total_ = uint64_t{height_} * 2;
    }
}

PictureReader::~PictureReader() = default;

const DecodeError& PictureReader::error() const { return openError_ ? openError_ : decoder_->error(); }

bool PictureReader::ok() const { return !outputFailed_ && !error(); }

void PictureReader::progressed() {
    if (options_.progress && (done_ % kProgressRows == 0 || done_ == total_)) options_.progress(done_, total_);
}

bool PictureReader::emit(uint32_t y, std::span<const uint8_t> bytes, RowOut& out) {
    if (!out.row(y, bytes)) outputFailed_ = true;
    ++emitted_;
    return !outputFailed_;
}

// Decodes up to `count` rows; when `track`, notes the first row that took
// bytes beyond the end of the file (the filter reads those as 0xFF).
void PictureReader::decodeRows(uint32_t count, bool track) {
    const bool perRow = track && fileSize_.has_value() && plan_.bytesPastEndPossible;
    uint32_t left = count;
    while (left > 0 && ok() && !decoder_->ended()) {
        const uint32_t step = perRow ? 1 : std::min(left, kProgressRows);
        const uint32_t row = decoder_->nextRow();
        const uint32_t got = decoder_->read(*rows_, step);
        if (got == 0) break;
        left -= got;
        if (track) {
            // Where the step ended, to tell later which rows a file that
            // shrank meanwhile no longer holds.
            const uint32_t end = decoder_->position();
            steps_.push_back({row, end});
            if (perRow && !firstMissing_ && end > *fileSize_) firstMissing_ = row;
        }
        done_ += got;
        if (options_.progress && (done_ % kProgressRows == 0 || left == 0)) options_.progress(done_, total_);
    }
    delivered_ = std::max(delivered_, decoder_->nextRow());
}

// Stored rows the filter never delivered, from the first missing one, as
// zero bytes.
uint32_t PictureReader::emitFilled(uint32_t count, RowOut& out) {
    uint32_t given = 0;
    for (uint32_t s = delivered_; given < count && s < height_ && emitted_ < height_ && ok(); ++s) {
        emit(plan_.outputRow(s), blank_, out);
        ++given;
        delivered_ = s + 1;
        if (!firstMissing_ || s < *firstMissing_) firstMissing_ = s;
    }
    return given;
}

void PictureReader::bufferWhole() {
    buffer_.assign(plan_.layout.rowBytes() * height_, 0);
    rows_->toBuffer(buffer_, 0);
    decodeRows(height_, true);
    rows_->discard();
    done_ = height_;
    const uint32_t delivered = delivered_;
    if (delivered < height_ && (!firstMissing_ || delivered < *firstMissing_)) firstMissing_ = delivered;
}

// One pass recording a checkpoint every `band` rows; the bands are then
// decoded from the last backwards, each restored and decoded into memory
// and handed out bottom row first, which is the output's top-down order.
void PictureReader::firstPass() {
    const uint64_t rowBytes = plan_.layout.rowBytes();
    const uint64_t budget = std::max<uint64_t>(memoryBudget_ / 2, rowBytes);
    uint64_t band = std::max<uint64_t>(1, budget / rowBytes);
    band = std::max<uint64_t>(band, (height_ + kMaxCheckpoints - 1) / kMaxCheckpoints);
    band = std::min<uint64_t>(band, height_);
    bandRows_ = static_cast<uint32_t>(band);
    rows_->discard();
    while (decoder_->nextRow() < height_ && !decoder_->ended() && ok()) {
        marks_.push_back(decoder_->checkpoint());
        decodeRows(bandRows_, true);
    }
    done_ = height_;
    if (delivered_ < height_ && (!firstMissing_ || delivered_ < *firstMissing_)) firstMissing_ = delivered_;
    buffer_.assign(rowBytes * bandRows_, 0);
}

bool PictureReader::loadBand(uint32_t b) {
    const uint32_t first = b * bandRows_;
    const uint32_t end = std::min(height_, first + bandRows_);
    std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
    band_ = b;
    const uint32_t delivered = delivered_;
    if (first < delivered && b < marks_.size()) {
        if (!restoreBand(marks_[b])) return false;
        rows_->toBuffer(buffer_, first);
        decodeRows(std::min(end, delivered) - first, false);
        rows_->discard();
        delivered_ = delivered;
    }
    return ok();
}

// A checkpoint at or past the end of the file lies where the filter's
// seek finds no block. The decoder of the first pass has itself read
// past the end, so from such a checkpoint its save area alone gives the
// same rows; those bands come first, as we go backwards. A reader that
// has asked for the block after the last one and got nothing (a file
// that ends where a full block ends) answers every later seek with -1,
// so a band whose restore fails goes to a fresh decoder: one band's
// reading past the end then spoils nothing but its own decoder.
bool PictureReader::restoreBand(const Checkpoint& mark) {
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

uint32_t PictureReader::read(uint32_t count, RowOut& out) {
    uint32_t given = 0;
    if (!ok()) return 0;
    if (!started_) {
        started_ = true;
        if (mode_ == Mode::Buffered) bufferWhole();
        if (mode_ == Mode::Banded) firstPass();
        if (!ok()) return 0;
    }
    const uint64_t rowBytes = plan_.layout.rowBytes();
    while (given < count && emitted_ < height_ && ok()) {
        if (mode_ == Mode::Stream) {
            const uint32_t before = emitted_;
            if (!decoder_->ended() && decoder_->nextRow() < height_) {
                rows_->toOut(&out);
                decodeRows(count - given, true);
                rows_->discard();
            }
            given += emitted_ - before;
            if (emitted_ == before) {
                // The filter delivers no more: the rest is filled.
                if (delivered_ < height_ && (!firstMissing_ || delivered_ < *firstMissing_)) {
                    firstMissing_ = delivered_;
                }
                given += emitFilled(count - given, out);
                if (emitted_ == before) break;
            }
            continue;
        }
        // Output row y is stored row height - 1 - y.
        const uint32_t stored = height_ - 1 - emitted_;
        std::span<const uint8_t> row;
        if (mode_ == Mode::Buffered) {
            row = std::span<const uint8_t>(buffer_).subspan(uint64_t{stored} * rowBytes, rowBytes);
        } else {
            const uint32_t b = stored / bandRows_;
            if (b != band_ && !loadBand(b)) break;
            row = std::span<const uint8_t>(buffer_).subspan(uint64_t{stored - b * bandRows_} * rowBytes, rowBytes);
        }
        emit(emitted_, row, out);
        ++given;
        // A band's decoding counts as its progress; a buffered image's rows count as they go.
        if (mode_ == Mode::Buffered) {
            ++done_;
            progressed();
        }
    }
    return given;
}

void PictureReader::finish(ReadReport& report) {
    report.outOfPalette = outOfPalette;
    report.banded = mode_ == Mode::Banded;
    // Another program may have cut the file while we read it: what we read
    // past its new end was not its data.
    std::optional<uint64_t> shrunk;
    if (const std::optional<uint64_t> now = stream_.size(); fileSize_ && now && *now < *fileSize_) {
        shrunk = now;
        report.warnings.push_back("the file shrank from " + std::to_string(*fileSize_) + " to " + std::to_string(*now) +
                                  " bytes while it was converted");
        for (const Step& step : steps_) {
            if (step.end > *now) {
                if (!firstMissing_ || step.row < *firstMissing_) firstMissing_ = step.row;
                break;
            }
        }
    }
    if (firstMissing_ && (!report.firstMissingRow || *firstMissing_ < *report.firstMissingRow)) {
        report.firstMissingRow = firstMissing_;
    }
    if (report.outOfPalette != 0) {
        report.warnings.push_back(std::to_string(report.outOfPalette) + " pixels index beyond the palette of " +
                                  std::to_string(paletteSize_) + " entries; drawn black");
    }
    if (shrunk) report.status = ReadOutcome::Incomplete;
    if (report.firstMissingRow) {
        report.status = ReadOutcome::Incomplete;
        report.warnings.push_back("data ends early: stored row " + std::to_string(*report.firstMissingRow) + " of " +
                                  std::to_string(height_) + " and those after it are filled");
    }
}
