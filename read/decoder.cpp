/*
 * Drives the loaded filter through one image. Open makes the instance, hooks the static On
 * routines into it, opens the stream and starts the section; read then calls the filter again and
 * again, and the filter calls back with each row. Those routines find their Decoder through the
 * user pointer set in the constructor, and share the row counters, the current sink and one kept
 * exception with read. checkpoint and restore copy the filter's save area out and in together with
 * the row number, so the two must always travel as a pair.
 */
#include "read/decoder.h"

#include <cstring>

namespace {

Decoder* Self(void* user) { return static_cast<Decoder*>(user); }

// How a 16-bit boundary answer stops the read call.
constexpr int16_t kStop = 1;
constexpr int16_t kGoOn = 0;

}  // namespace

// An answer with no case of its own still counts as a failure, and its number goes into the
// message so that it can be traced.
DecodeError OpenError(int32_t answer) {
    switch (answer) {
        case kOpenOk: return {};
        case kOpenNotTga: return {DecodeErrorCode::NotTga, "not a TGA file"};
        case kOpenBadImageType: return {DecodeErrorCode::UnsupportedType, "unsupported image type"};
        case kOpenNoRowBytes: return {DecodeErrorCode::NoRowBytes, "a row of this image holds no bytes"};
        case kOpenNoMemory: return {DecodeErrorCode::NoMemory, "out of memory for the row buffer"};
        default: return {DecodeErrorCode::NotTga, "open failed with answer " + std::to_string(answer)};
    }
}

DecodeError SectionError(int32_t answer) {
    if (answer == kStreamOk) return {};
    return {DecodeErrorCode::NoImageData, "the file ends before its image data"};
}

Decoder::Decoder(std::unique_ptr<FilterInstance> instance, HostStreamBase& stream)
    : instance_(std::move(instance)), stream_(stream) {
    instance_->install(SoRtnBoundaryId, &Decoder::OnBoundary);
    instance_->install(SoRtnImageHeaderId, &Decoder::OnImageHeader);
    instance_->install(SoRtnPaletteBeginId, &Decoder::OnPaletteBegin);
    instance_->install(SoRtnPaletteEntryId, &Decoder::OnPaletteEntry);
    instance_->install(SoRtnScanLineId, &Decoder::OnScanLine);
    // The filter hands this pointer back as `self`, so it must be set before the stream is opened,
    // and the Decoder must stay at its address for as long as the instance lives.
    instance_->library().setUser()(this, nullptr, instance_->proc());
}

Decoder::~Decoder() = default;

std::unique_ptr<Decoder> Decoder::Open(const FilterLibrary& library, HostStreamBase& stream,
                                       DecodeError* error) {
    DecodeError ignored;
    DecodeError& out = error != nullptr ? *error : ignored;
    uint16_t saveSize = 0;
    // getData and setData take a bare pointer without a length, so a filter with another save size
    // would overrun or half fill Checkpoint::save. That is why the size is settled before anything
    // is allocated.
    if (library.getInfo()(&saveSize, kInfoSaveSize) != kInfoAnswered || saveSize != kSaveAreaSize) {
        out = {DecodeErrorCode::NoInstance, "the filter's save area is not " + std::to_string(kSaveAreaSize) + " bytes"};
        return nullptr;
    }
    auto instance = FilterInstance::Create(library);
    if (instance == nullptr || instance->local() == nullptr) {
        out = {DecodeErrorCode::NoInstance, "out of memory for the filter's instance"};
        return nullptr;
    }
    auto decoder = std::make_unique<Decoder>(std::move(instance), stream);
    TgaProc* proc = decoder->instance_->proc();
    FilterInfo info{};
    // The assignment also clears whatever the caller's error held before, since answer 0 yields an
    // empty DecodeError.
    if (out = OpenError(library.streamOpen()(stream.handle(), kTgaFileId, nullptr, &info, proc)); out) {
        return nullptr;
    }
    const int32_t section = library.streamSection()(stream.handle(), proc);
    // Comes before the answer is judged, so that an exception from a palette routine reaches the
    // caller as itself and not as missing image data.
    decoder->rethrowKept();
    if (out = SectionError(section); out) return nullptr;
    return decoder;
}

uint32_t Decoder::read(RowSink& sink, uint32_t maxRows) {
    const uint32_t first = nextRow_;
    const FilterLibrary& library = instance_->library();
    while (!ended_ && !error_ && nextRow_ - first < maxRows) {
        sink_ = &sink;
        callRows_ = 0;
        const uint32_t wanted = maxRows - (nextRow_ - first);
        // With maxRows 10 and rowsPerCall_ 4, the successive calls get limits of 4, 4 and 2, if
        // each stops exactly at its limit.
        callLimit_ = wanted < rowsPerCall_ ? wanted : rowsPerCall_;
        const int32_t answer = library.streamRead()(stream_.handle(), instance_->proc());
        // Cleared before a kept exception can leave this method, so no pointer to the caller's
        // sink outlives the call.
        sink_ = nullptr;
        rethrowKept();
        if (answer == kReadNotDeliverable) {
            error_ = {DecodeErrorCode::NotDeliverable, "the filter cannot deliver this image type"};
        } else if (callRows_ == 0 && !ended_) {
            // Nothing delivered and no end: the filter cannot make rows of this image.
            error_ = {DecodeErrorCode::Stalled, "the filter delivers no rows of this image"};
        }
    }
    return nextRow_ - first;
}

Checkpoint Decoder::checkpoint() {
    const FilterLibrary& library = instance_->library();
    Checkpoint c;
    // Called for its effect on the instance: the position has to be recorded there before getData
    // copies the save area out.
    library.streamTell()(stream_.handle(), instance_->proc());
    library.getData()(c.save.data(), instance_->proc());
    c.row = nextRow_;
    return c;
}

bool Decoder::restore(const Checkpoint& c) {
    const FilterLibrary& library = instance_->library();
    // Must precede the seek, which is given no position and takes it from the save area. If the
    // seek then fails, nextRow_ and ended_ keep their old values, and error_ keeps read from going
    // on.
    library.setData()(c.save.data(), instance_->proc());
    if (library.streamSeek()(stream_.handle(), instance_->proc()) != kStreamOk) {
        error_ = {DecodeErrorCode::BadCheckpoint, "cannot return to a recorded position"};
        return false;
    }
    nextRow_ = c.row;
    ended_ = false;
    error_ = {};
    return true;
}

void Decoder::restorePastEnd(const Checkpoint& c) {
    const FilterLibrary& library = instance_->library();
    library.setData()(c.save.data(), instance_->proc());
    library.streamSeek()(stream_.handle(), instance_->proc());
    nextRow_ = c.row;
    ended_ = false;
    error_ = {};
}

uint32_t Checkpoint::position() const {
    uint32_t pos;
    // Copied rather than cast, because a byte array need not be aligned for a 32-bit read.
    memcpy(&pos, save.data(), sizeof(pos));
    return pos;
}

uint32_t Decoder::position() { return checkpoint().position(); }

int16_t Decoder::OnBoundary(int32_t code, int32_t, void* self, void*) {
    Decoder* d = Self(self);
    if (code == BoundaryEnd) {
        d->ended_ = true;
        return kGoOn;
    }
    return d->callRows_ >= d->callLimit_ || d->thrown_ ? kStop : kGoOn;
}

void Decoder::rethrowKept() {
    if (thrown_ == nullptr) return;
    std::exception_ptr e = thrown_;
    // Emptied before the throw, so the same exception is not raised again by the next call.
    thrown_ = nullptr;
    std::rethrow_exception(e);
}

void Decoder::OnImageHeader(const ImageSectionHeader* header, void* self, void*) {
    ImageDescription& d = Self(self)->description_;
    d.width = header->imageWidth;
    d.height = header->imageHeight;
    d.bitsPerPixel = header->bitsPerPixel;
    d.bottomUp = (header->imageFlags & ImageBottomUp) != 0;
    if ((header->imageFlags & ImageDirectRgb) != 0) {
        d.kind = ImageKind::DirectColour;
    } else if ((header->imageFlags & ImagePalette) != 0) {
        d.kind = ImageKind::ColourMapped;
    } else {
        d.kind = ImageKind::GreyScale;
    }
    // Whole bytes per pixel first, then the width: 24 bits and 100 pixels give 3 * 100 = 300.
    d.rowBytes = d.bitsPerPixel / 8 * d.width;
}

void Decoder::OnPaletteBegin(void* self, void*) { Self(self)->description_.palette.clear(); }

void Decoder::OnPaletteEntry(int8_t red, int8_t green, int8_t blue, void* self, void*) {
    Decoder* d = Self(self);
    if (d->thrown_) return;
    try {
        // The channels arrive signed, so full intensity comes in as -1 and the cast turns it back
        // into 255.
        d->description_.palette.push_back(
            {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
    } catch (...) {
        d->thrown_ = std::current_exception();
    }
}

void Decoder::OnScanLine(const uint8_t* row, void* self, void*) {
    Decoder* d = Self(self);
    // Both counters move before any early return, so nextRow_ keeps step with the filter even for
    // a row that is dropped or whose sink throws.
    ++d->callRows_;
    const uint32_t index = d->nextRow_++;
    if (d->sink_ == nullptr || d->thrown_) return;
    try {
        d->sink_->row(index, {row, d->description_.rowBytes});
    } catch (...) {
        d->thrown_ = std::current_exception();
    }
}
