// The C API of tga_read.h over the reader of the decode side: a reader
// owns its loaded filter, its stream and every byte its answers point to.
#include "read/tga_read.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "read/picture_reader.h"
#include "read/pixel_format.h"
#include "read/simd.h"

// C linkage keeps the names unmangled for C callers, and default visibility exports them even when
// the library is built with its symbols hidden.
#define TGA_READ_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kFilterVariable = "TGA_READ_FILTER";
// Files are read this much at a time: the filter asks for 4 KiB blocks.
constexpr size_t kReadAheadBytes = size_t{256} << 10;
// Whole pictures from this size on are written past the caches into a
// caller's memory.
constexpr uint64_t kStreamedPictureBytes = uint64_t{8} << 20;
// FillInfo runs over this many lines in both the public array and the decoded extension, so the
// two lengths must agree; the assertion stops the build when they do not.
constexpr size_t kCommentLines = tga_ext::kCommentLines;
static_assert(sizeof(tga_info::comments) / sizeof(tga_info::comments[0]) == kCommentLines);
// The right-to-left and top-to-bottom flags are bits 4 and 5 of the descriptor. Shifted down they
// form a number from 0 to 3: a descriptor of 0x28 gives 2, top to bottom and left to right.
constexpr uint8_t kOrientationShift = 4;
constexpr uint8_t kOrientationBits = 0x3;

// The caller's stream: positioned reads as seek then read.
class IoStream final : public HostStreamBase {
public:
    // The callback table is copied, so the caller's tga_io may go after opening. `user` is kept as
    // a bare pointer and must stay valid as long as the reader uses it.
    IoStream(const tga_io& io, void* user) : io_(io), user_(user) {}
    std::optional<uint64_t> size() const override {
        uint64_t n = 0;
        // The size callback is optional. Without it, or when it reports failure, the size is
        // unknown, which does not mark the stream as failed.
        if (io_.size == nullptr || io_.size(user_, &n) != 0) return std::nullopt;
        return n;
    }
    bool failed() const override { return failed_; }

protected:
    size_t readAt(uint64_t position, uint8_t* dest, size_t wanted) override {
        // Seeks only when the wanted position is not where the last read ended, so reading in
        // sequence costs no seeks. As at_ begins at 0, a first read at 0 takes the caller's stream
        // to stand at its start.
        if (position != at_) {
            if (io_.seek(user_, position) != 0) {
                failed_ = true;
                return 0;
            }
            at_ = position;
        }
        size_t given = 0;
        // A callback may give less than asked, so it is called until the block is full. Zero is
        // the end of the data and yields a short count without an error; a negative answer also
        // sets failed_, which is never cleared.
        while (given < wanted) {
            const int64_t n = io_.read(user_, dest + given, wanted - given);
            if (n < 0) failed_ = true;
            if (n <= 0) break;
            // A count beyond what was asked is cut to the rest: with 4096 wanted and 4000 given,
            // an answer of 200 adds 96. This keeps `given` from passing `wanted`, where the
            // subtraction above would wrap.
            given += static_cast<size_t>(n) > wanted - given ? wanted - given : static_cast<size_t>(n);
        }
        at_ += given;
        return given;
    }

private:
    tga_io io_;
    void* user_;
    uint64_t at_ = 0;
    bool failed_ = false;
};

// The filter library: see the top of tga_read.h.
std::string FilterPath(const std::string* given) {
    // The caller's path wins outright, even if no such file exists, so that a wrong path shows up
    // as a load error rather than as another filter silently taken.
    if (given != nullptr) return *given;
    if (const char* env = getenv(kFilterVariable); env != nullptr && *env != '\0') return env;
    Dl_info self{};
    // The address of this very function lets dladdr name the binary that contains it, so the
    // filter is searched for relative to the library and not to the program's working directory.
    if (dladdr(reinterpret_cast<void*>(&FilterPath), &self) != 0 && self.dli_fname != nullptr) {
        std::string dir(self.dli_fname);
        const size_t slash = dir.rfind('/');
        // A name without a slash means the current directory. For a library in the root directory
        // the slash is at 0 and `dir` becomes empty, which still works because each path below
        // adds its own slash.
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
        const std::string installed = dir + "/" TGA_READ_FILTER_RELDIR "/" TGA_READ_FILTER_NAME;
        if (access(installed.c_str(), F_OK) == 0) return installed;
        const std::string beside = dir + "/" TGA_READ_FILTER_NAME;
        if (access(beside.c_str(), F_OK) == 0) return beside;
    }
    // The path set at build time is returned without looking whether it exists; if it does not,
    // the message in Start names it.
    return TGA_FILTER_PATH;
}

tga_status StatusOfDecodeError(DecodeErrorCode code) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a code is added. The return after the switch serves values outside the enumeration.
    switch (code) {
        case DecodeErrorCode::None: return TGA_OK;
        case DecodeErrorCode::NoInstance: case DecodeErrorCode::NoMemory: return TGA_OUT_OF_MEMORY;
        case DecodeErrorCode::UnsupportedType: case DecodeErrorCode::NoRowBytes:
        case DecodeErrorCode::NotDeliverable: return TGA_UNSUPPORTED;
        case DecodeErrorCode::BadCheckpoint: return TGA_IO_ERROR;
        case DecodeErrorCode::NotTga: case DecodeErrorCode::NoImageData: case DecodeErrorCode::Stalled: return TGA_NOT_TGA;
    }
    return TGA_NOT_TGA;
}

// TGA_INCOMPLETE is not an error: rows can still be read from such a reader, and tga_read_file
// still returns its pixels.
bool IsError(tga_status s) { return s != TGA_OK && s != TGA_INCOMPLETE; }

// A range test, so it relies on TGA_FORMAT_AUTO being the lowest format and TGA_INDEX8 the
// highest, with no gaps between them.
bool ValidFormat(tga_format f) { return f >= TGA_FORMAT_AUTO && f <= TGA_INDEX8; }

bool Zeroed(const uint64_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (words[i] != 0) return false;
    }
    return true;
}

}  // namespace

// Members are destroyed in reverse order, so the picture goes before the stream and the library it
// was opened on; keep it declared after both. The object must stay at one address, because `info`
// holds pointers into its own strings and vectors.
struct tga_reader {
    tga_options options{};
    std::string name;
    bool named = false;
    std::string filterPath;
    // Tells an absent path from an empty one, which `filterPath` alone cannot; `named` does the
    // same for `name`.
    bool filterGiven = false;
    std::unique_ptr<FilterLibrary> library;
    std::unique_ptr<HostStreamBase> stream;
    std::string openError;  // the stream could not be made
    FileRecord record;
    ReadReport report;
    std::unique_ptr<PictureReader> picture;
    // Once this holds an error, tga_read_rows returns it without reading further.
    tga_status status = TGA_OK;
    std::string message;
    bool finished = false;
    // The format that rows are decoded to before conversion. It means something only once
    // `picture` is set, as do `palette` and `ssse3`.
    PixelFormat natural = PixelFormat::Rgb;
    PaletteTable palette{};
    bool ssse3 = false;

    // What tga_info's pointers point to.
    bool haveInfo = false;
    tga_info info{};
    std::string alphaReason, author, jobName, software, problem;
    std::string comments[kCommentLines];
    std::vector<uint8_t> paletteBytes;
    std::vector<std::string> damage;
    // Points into the strings of `damage`, so it has to be rebuilt whenever that vector changes.
    std::vector<const char*> damageLines;
    std::vector<tga_developer_tag> tags;
    // Built on first request and kept, since the C API hands out pointers into them.
    std::string json, text;

    void fail(tga_status s, std::string why) {
        status = s;
        message = std::move(why);
    }
};

namespace {

// Zero in a public option means the default: the budget falls back to kReadMemoryBudget, while
// maxPixels keeps what ReadOptions starts with.
ReadOptions ReadOptionsOf(const tga_options& o) {
    ReadOptions c;
    c.memoryBudget = o.memory_budget != 0 ? o.memory_budget : kReadMemoryBudget;
    if (o.max_pixels != 0) c.maxPixels = o.max_pixels;
    c.alpha = o.alpha == TGA_ALPHA_KEEP ? AlphaMode::Keep : o.alpha == TGA_ALPHA_DROP ? AlphaMode::Drop : AlphaMode::Auto;
    c.force = (o.flags & TGA_READ_FORCE) != 0;
    c.thumbnail = (o.flags & TGA_READ_POSTAGE_STAMP) != 0;
    // The public callback takes its user pointer last. The lambda copies both pointers, not what
    // they point to, so the caller's progress data must outlast the reads.
    if (o.progress != nullptr) {
        tga_progress_fn fn = o.progress;
        void* user = o.progress_user;
        c.progress = [fn, user](uint64_t done, uint64_t total) { fn(done, total, user); };
    }
    return c;
}

// Start runs this twice: first on the file record alone, so that information exists even if the
// filter cannot be loaded, then with the picture open, for the delivered size, format and palette.
// Each run starts from an empty tga_info and sets all pointers anew, as the strings behind them
// may have moved.
void FillInfo(tga_reader& r) {
    if (!r.record.header) return;
    const TgaHeader& h = *r.record.header;
    tga_info& i = r.info;
    i = tga_info{};
    r.haveInfo = true;
    i.header_bytes = static_cast<uint32_t>(r.record.present);
    i.image_type = h.imageType;
    i.pixel_depth = h.pixelDepth;
    i.descriptor = h.descriptor;
    i.colour_map_type = h.colourMapType;
    i.image_width = h.width;
    i.image_height = h.height;
    // The header's size stands in until a picture is open; its layout then replaces these two,
    // while image_width and image_height keep the header's values.
    i.width = h.width;
    i.height = h.height;
    i.x_origin = h.xOrigin;
    i.y_origin = h.yOrigin;
    i.map_first_entry = h.mapFirstEntry;
    i.map_length = h.mapLength;
    i.map_entry_bits = h.mapEntryBits;
    i.alpha_bits = h.descriptor & kTgaAlphaBitsMask;
    i.orientation = static_cast<tga_orientation>((h.descriptor >> kOrientationShift) & kOrientationBits);
    i.data_offset = h.dataOffset();
    if (r.record.size) {
        i.file_size = *r.record.size;
        i.present |= TGA_HAS_FILE_SIZE;
    }
    // PlausibleTgaHeader writes only on refusal, so without this a reason from the first run could
    // survive the second.
    r.problem.clear();
    if (r.record.present < kTgaHeaderBytes) {
        r.problem = ShortHeaderReason(r.record.present);
    } else {
        // The verdict itself is dropped and only the reason kept: an implausible header still gets
        // its information reported. An unknown size is passed as the largest number, so the tests
        // against the file's length cannot refuse it.
        PlausibleTgaHeader(h, r.record.size.value_or(UINT64_MAX), &r.problem);
    }
    i.problem = r.problem.c_str();
    i.format = TGA_FORMAT_AUTO;

    const ReadOptions options = ReadOptionsOf(r.options);
    r.alphaReason = r.report.alpha;
    // Before a picture is open the report has no decision on alpha, so the same options are used
    // here to work it out. A reason already in the report is kept.
    if (r.alphaReason.empty() && r.record.file) r.alphaReason = DecideAlpha(h, *r.record.file, options.alpha).why;
    i.alpha_reason = r.alphaReason.c_str();
    if (r.picture != nullptr) {
        i.alpha_carried = r.report.alphaCarried ? 1 : 0;
        const PixelLayout& layout = r.picture->layout();
        // The delivered picture may differ in size from the main image, for example when the
        // postage stamp was asked for, and callers size their rows by these fields.
        i.width = layout.width;
        i.height = layout.height;
        i.format = static_cast<tga_format>(r.natural);
        i.alpha_kept = layout.colour == PictureColour::Rgba || layout.colour == PictureColour::GreyAlpha ||
                       (layout.colour == PictureColour::Palette && PaletteHasAlpha(layout));
        if (layout.colour == PictureColour::Palette) {
            i.present |= TGA_HAS_PALETTE;
            i.palette_entries = static_cast<uint32_t>(layout.palette.size());
            // Four bytes per entry, so 256 entries copy 1024 bytes. The table must be filled
            // before this run, which is why Start calls FillPaletteTable before the second
            // FillInfo.
            r.paletteBytes.assign(r.palette.rgba, r.palette.rgba + size_t{i.palette_entries} * 4);
            i.palette = r.paletteBytes.data();
        }
    }

    // Stores the converted text in `keep`, which belongs to the reader, and points the public
    // field at it. The presence flag depends on the stored text. The latin1 bit is set only if
    // conversion changed the bytes, so plain text that comes back as it was leaves it clear.
    auto text = [&i](std::string& keep, const std::string& stored, const char** field, uint32_t flag,
                     uint32_t latin1Bit) {
        keep = TextAsUtf8(stored);
        *field = keep.c_str();
        if (!stored.empty()) i.present |= flag;
        if (keep != stored) i.latin1_texts |= latin1Bit;
    };
    // The text fields are given a valid empty string before the early returns below, so a caller
    // can print them without testing for null.
    static const char kEmpty[] = "";
    i.author = i.job_name = i.software = kEmpty;
    for (const char*& c : i.comments) c = kEmpty;
    i.software_letter = ' ';
    if (!r.record.file) return;
    const TgaFileInfo& f = *r.record.file;
    if (f.tga2) i.present |= TGA_HAS_TGA2_FOOTER;
    if (!f.id.empty()) {
        i.present |= TGA_HAS_ID;
        i.id_length = static_cast<uint32_t>(f.id.size());
        // Points into the record itself rather than a copy, so the record must not be replaced
        // after this. The ID is raw bytes: its length, not a terminator, marks the end.
        i.id = f.id.data();
    }
    r.damage = f.damage;
    r.damageLines.clear();
    // Taken only after all strings are in place, because a growing vector would move them and
    // leave these pointers dangling.
    for (const std::string& d : r.damage) r.damageLines.push_back(d.c_str());
    i.damage_count = static_cast<uint32_t>(r.damageLines.size());
    i.damage = r.damageLines.empty() ? nullptr : r.damageLines.data();
    r.tags.clear();
    for (const TgaDeveloperTag& t : f.developerTags) r.tags.push_back({t.tag, t.offset, t.size});
    i.developer_tag_count = static_cast<uint32_t>(r.tags.size());
    i.developer_tags = r.tags.empty() ? nullptr : r.tags.data();
    if (!f.extension) return;
    const TgaExtension& x = *f.extension;
    i.present |= TGA_HAS_EXTENSION | TGA_HAS_ATTRIBUTES_TYPE;
    text(r.author, x.author, &i.author, TGA_HAS_AUTHOR, TGA_TEXT_AUTHOR);
    for (size_t k = 0; k < kCommentLines; ++k) {
        text(r.comments[k], x.comments[k], &i.comments[k], TGA_HAS_COMMENT, TGA_TEXT_COMMENT1 << k);
    }
    text(r.jobName, x.jobName, &i.job_name, TGA_HAS_JOB_NAME, TGA_TEXT_JOB_NAME);
    text(r.software, x.software, &i.software, TGA_HAS_SOFTWARE, TGA_TEXT_SOFTWARE);
    if (x.stamp) {
        i.present |= TGA_HAS_DATE;
        i.date = {x.stamp->year, x.stamp->month, x.stamp->day, x.stamp->hour, x.stamp->minute, x.stamp->second};
    }
    if (x.jobTime) {
        i.present |= TGA_HAS_JOB_TIME;
        i.job_hours = (*x.jobTime)[0];
        i.job_minutes = (*x.jobTime)[1];
        i.job_seconds = (*x.jobTime)[2];
    }
    // From here on values are copied whether or not their presence flag is set. Zero stands for
    // not given, so a caller should look at the flag before using the number.
    if (x.softwareVersion != 0) i.present |= TGA_HAS_SOFTWARE_VERSION;
    i.software_version = x.softwareVersion;
    i.software_letter = x.softwareLetter;
    if (x.keyColour != 0) i.present |= TGA_HAS_KEY_COLOUR;
    i.key_colour = x.keyColour;
    if (x.pixelAspect.set()) i.present |= TGA_HAS_ASPECT;
    i.aspect_numerator = x.pixelAspect.numerator;
    i.aspect_denominator = x.pixelAspect.denominator;
    if (x.gamma.set()) i.present |= TGA_HAS_GAMMA;
    i.gamma_numerator = x.gamma.numerator;
    i.gamma_denominator = x.gamma.denominator;
    i.attributes_type = x.attributesType;
    if (x.postageStampSize) {
        i.present |= TGA_HAS_POSTAGE_STAMP;
        i.stamp_width = (*x.postageStampSize)[0];
        i.stamp_height = (*x.postageStampSize)[1];
    }
    i.colour_correction_offset = x.colourCorrectionOffset;
    i.postage_stamp_offset = x.postageStampOffset;
    i.scan_line_offset = x.scanLineOffset;
}

// The order matters, as a report may carry several marks: a limit set by the caller comes first,
// then an unsupported kind, then the decoder's own code. A refusal with none of them counts as not
// TGA.
tga_status StatusOfRefusal(const tga_reader& r) {
    const ReadReport& report = r.report;
    if (report.overLimit) return TGA_TOO_LARGE;
    if (report.unsupported) return TGA_UNSUPPORTED;
    if (report.decodeError != DecodeErrorCode::None) return StatusOfDecodeError(report.decodeError);
    return TGA_NOT_TGA;
}

// After the stream is made: the record, the filter, the picture.
tga_status Start(tga_reader& r) {
    // The record is read before any filter is looked for, so TGA_READ_INFO_ONLY works on a machine
    // that has none.
    r.record = ReadFileRecord(*r.stream);
    FillInfo(r);
    // Tested after FillInfo, so whatever part of the header was read can still be queried through
    // the failed reader.
    if (r.stream->failed()) {
        r.fail(TGA_IO_ERROR, "the file could not be read");
        return r.status;
    }
    // Here the status is still TGA_OK even for a header that is not plausible; the caller learns
    // of that from the `problem` field. No picture exists, so tga_read_rows refuses this reader.
    if ((r.options.flags & TGA_READ_INFO_ONLY) != 0) return r.status;
    std::string error;
    const std::string path = FilterPath(r.filterGiven ? &r.filterPath : nullptr);
    r.library = FilterLibrary::Load(path, &error, true);
    if (r.library == nullptr) {
        r.fail(TGA_NO_FILTER, "cannot load the filter " + path + ": " + error);
        return r.status;
    }
    const ReadOptions convert = ReadOptionsOf(r.options);
    r.picture = PictureReader::Open(*r.library, *r.stream, r.record, convert, r.report);
    if (r.picture == nullptr) {
        // A stream failure takes precedence, since missing bytes can make a good file look like
        // one to be refused.
        r.fail(r.stream->failed() ? TGA_IO_ERROR : StatusOfRefusal(r), r.report.error);
        return r.status;
    }
    // These three describe the open picture, and FillInfo below reads the first two; it must come
    // after them.
    r.natural = NaturalFormat(r.picture->layout());
    r.ssse3 = r.picture->ssse3();
    FillPaletteTable(r.picture->layout(), r.palette);
    FillInfo(r);
    // The picture is known to be cut short already, yet its rows can be read. The last warning
    // becomes the message.
    if (r.picture->incomplete()) {
        r.status = TGA_INCOMPLETE;
        if (!r.report.warnings.empty()) r.message = r.report.warnings.back();
    }
    return r.status;
}

// Makes the reader (set into *out), then `makeStream` its stream.
template <typename MakeStream>
tga_status Open(const tga_options* options, tga_reader** out, const char* defaultName, MakeStream makeStream) {
    // *out is cleared before anything can fail, so after a bad argument the caller holds null and
    // not an old pointer.
    if (out == nullptr) return TGA_BAD_ARGUMENT;
    *out = nullptr;
    // The functions built on this are called from C, where an exception must not arrive; running
    // out of memory is turned into a status below.
    try {
        // Unknown flags and nonzero reserved words are refused rather than ignored, so a caller
        // that asks for something this library does not know finds out.
        if (options != nullptr &&
            (!Zeroed(options->reserved, sizeof options->reserved / sizeof options->reserved[0]) ||
             options->alpha < TGA_ALPHA_AUTO || options->alpha > TGA_ALPHA_DROP ||
             (options->flags & ~(TGA_READ_POSTAGE_STAMP | TGA_READ_FORCE | TGA_READ_INFO_ONLY)) != 0)) {
            return TGA_BAD_ARGUMENT;
        }
        auto reader = std::make_unique<tga_reader>();
        if (options != nullptr) reader->options = *options;
        // The caller's strings may go once we return: ours are copies.
        const char* name = reader->options.name != nullptr ? reader->options.name : defaultName;
        if (name != nullptr) {
            reader->name = name;
            reader->named = true;
        }
        if (reader->options.filter_path != nullptr) {
            reader->filterPath = reader->options.filter_path;
            reader->filterGiven = true;
        }
        // The copied options still hold the caller's pointers, which may dangle after return;
        // clearing them leaves only the reader's own strings.
        reader->options.name = nullptr;
        reader->options.filter_path = nullptr;
        // Runs while `reader` still owns the object: if this throws, the reader is freed and *out
        // stays null.
        reader->stream = makeStream(reader->openError);
        // The reference stays good after release(), which gives up ownership without moving the
        // object. From then on the caller has the reader, even if opening fails, so it can ask for
        // the message and must close it.
        tga_reader& r = *reader;
        *out = reader.release();
        if (r.stream == nullptr) {
            r.fail(TGA_IO_ERROR, r.openError);
            return r.status;
        }
        return Start(r);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // *out is set only if the exception came after the hand-over; otherwise there is no reader to
    // mark.
    if (*out != nullptr) (*out)->fail(TGA_OUT_OF_MEMORY, "out of memory");
    return TGA_OUT_OF_MEMORY;
}

// Rows into the caller's memory in the format asked for: row y at
// base + (y - first) * stride.
class CallerRows final : public RowOut {
public:
    // `first` is the picture row that `base` stands for, so a read that resumes at row 100 puts
    // that row at the start of the caller's buffer. The palette is pointed to inside the reader,
    // which must outlive this object.
    CallerRows(uint8_t* base, size_t stride, uint32_t first, const tga_reader& r, PixelFormat to, uint32_t width,
               bool streamed = false)
        : base_(base), stride_(stride), first_(first), from_(r.natural), palette_(&r.palette), to_(to), width_(width),
          ssse3_(r.ssse3), streamed_(streamed) {}

    // Handles the formats for which place() answers null: the decoded row lies elsewhere and is
    // converted into the caller's memory here.
    bool row(uint32_t y, std::span<const uint8_t> bytes) override {
        ConvertPixels(from_, palette_, bytes.data(), to_, at(y), width_, ssse3_);
        return true;
    }
    // The natural format, or RGB as RGBA, is converted straight into place.
    uint8_t* place(uint32_t y) override { return from_ == to_ || placeAsRgba() ? at(y) : nullptr; }
    bool placeAsRgba() const override { return from_ == PixelFormat::Rgb && to_ == PixelFormat::Rgba; }
    bool streamed() const override { return streamed_; }

private:
    // The row difference is widened before the multiplication, so large offsets do not wrap at 32
    // bits. With first 100 and stride 3000, row 102 lies at base + 6000. A row before `first` must
    // not be asked for.
    uint8_t* at(uint32_t y) const { return base_ + size_t{y - first_} * stride_; }

    uint8_t* base_;
    size_t stride_;
    uint32_t first_;
    PixelFormat from_;
    const PaletteTable* palette_;
    PixelFormat to_;
    uint32_t width_;
    bool ssse3_ = false;
    bool streamed_ = false;
};

// After a read: an error met, or the end reached.
void AfterRead(tga_reader& r) {
    PictureReader& p = *r.picture;
    // A failed stream can be the cause of a decode error, so it decides the status, while the
    // message remains the decoder's.
    if (p.error()) {
        r.report.decodeError = p.error().code;
        r.fail(r.stream->failed() ? TGA_IO_ERROR : StatusOfDecodeError(p.error().code), p.error().message);
        return;
    }
    // Without a decode error a failed read would look just like data that ends early; testing it
    // before the end of the picture reports it as an input error instead.
    if (r.stream->failed()) {
        r.fail(TGA_IO_ERROR, "the file could not be read");
        return;
    }
    // `finished` makes this branch run once, although later calls still find the picture done.
    if (p.done() && !r.finished) {
        r.finished = true;
        p.finish(r.report);
        if (r.report.status == ReadOutcome::Incomplete) r.status = TGA_INCOMPLETE;
        if (!r.report.warnings.empty()) r.message = r.report.warnings.back();
    } else if (p.incomplete() && r.status == TGA_OK) {
        r.status = TGA_INCOMPLETE;
        r.message = "data ends early: the rows past it are filled";
    }
}

// Every row of a picture not yet started, each converted straight to its
// place (row y at base + y * stride) as it is decoded: a bottom-up picture
// then needs no buffer of its own, nor a second pass over one. Answers the
// rows delivered: all of them, or for a bottom-up picture that an error
// stopped part way none, since the rows in place are its lowest, not its first.
// With `streamable`, the caller's memory is likely in place already (a
// buffer used before): a picture larger than the caches would push
// everything else out of them and come back from memory anyway, so it is
// written past them and takes no reads of the lines it overwrites. Memory
// just allocated is not: the kernel clears each new page through the
// caches as it is first touched, and plain stores then find it there.
uint32_t ReadWhole(tga_reader& r, PixelFormat to, uint8_t* base, size_t stride, bool streamable) {
    PictureReader& p = *r.picture;
    const uint32_t height = p.layout().height;
    // Must come before the first read, so callers use this function only on a picture that has not
    // been started.
    p.setOrder(PictureReader::Order::AsDecoded);
    // The threshold is 8,388,608 bytes, counted with the stride: 1080 rows of 7680 bytes make
    // 8,294,400 and stay below it, 1024 rows of 8192 bytes just reach it.
    const bool streamed = streamable && uint64_t{height} * stride >= kStreamedPictureBytes;
    CallerRows out(base, stride, 0, r, to, p.layout().width, streamed);
    const uint32_t got = p.read(height, out);
    // Stores that bypass the caches are weakly ordered. The fence makes them visible before the
    // caller passes the buffer on, perhaps to another thread.
    if (streamed) StoreFence();
    AfterRead(r);
    return got == height || !p.bottomUp() ? got : 0;
}

// The format asked for as delivered, or none when the picture cannot give it.
std::optional<PixelFormat> Deliverable(const tga_reader& r, tga_format format) {
    if (!ValidFormat(format)) return std::nullopt;
    if (format == TGA_FORMAT_AUTO) return r.natural;
    // The cast relies on tga_format and PixelFormat giving the same number to the same format; the
    // casts back in FillInfo and tga_read_file do too.
    const auto f = static_cast<PixelFormat>(format);
    // Indices exist only where the picture has a palette; none is made up for other pictures.
    if (f == PixelFormat::Index && r.natural != PixelFormat::Index) return std::nullopt;
    return f;
}

}  // namespace

TGA_READ_API const char* tga_status_text(tga_status status) {
    switch (status) {
        case TGA_OK: return "ok";
        case TGA_INCOMPLETE: return "data ended early";
        case TGA_NOT_TGA: return "not a TGA file";
        case TGA_UNSUPPORTED: return "unsupported TGA file";
        case TGA_TOO_LARGE: return "image too large";
        case TGA_OUT_OF_MEMORY: return "out of memory";
        case TGA_IO_ERROR: return "input/output error";
        case TGA_NO_FILTER: return "filter not found";
        case TGA_BAD_ARGUMENT: return "bad argument";
        case TGA_STATUS_ENUM_MAX: break;
    }
    return "unknown status";
}

// The path also serves as the reader's name unless the options give one. The lambda may hold the
// bare pointer because Open calls it before returning.
TGA_READ_API tga_status tga_read_open_file(const char* path, const tga_options* options, tga_reader** reader) {
    if (path == nullptr) {
        if (reader != nullptr) *reader = nullptr;
        return TGA_BAD_ARGUMENT;
    }
    return Open(options, reader, path, [path](std::string& error) -> std::unique_ptr<HostStreamBase> {
        return FileStream::Open(path, &error, kReadAheadBytes);
    });
}

TGA_READ_API tga_status tga_read_open_memory(const void* data, size_t size, const tga_options* options,
                                             tga_reader** reader) {
    // Null is accepted with size 0: an empty buffer is a valid argument and is judged later as a
    // file too short for a header.
    if (data == nullptr && size != 0) {
        if (reader != nullptr) *reader = nullptr;
        return TGA_BAD_ARGUMENT;
    }
    return Open(options, reader, nullptr, [data, size](std::string&) -> std::unique_ptr<HostStreamBase> {
        return std::make_unique<MemoryStream>(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
    });
}

TGA_READ_API tga_status tga_read_open_io(const tga_io* io, void* user, const tga_options* options, tga_reader** reader) {
    // Reading and seeking are required; `size` may be null, which IoStream reports as an unknown
    // size.
    if (io == nullptr || io->read == nullptr || io->seek == nullptr) {
        if (reader != nullptr) *reader = nullptr;
        return TGA_BAD_ARGUMENT;
    }
    return Open(options, reader, nullptr, [io, user](std::string&) -> std::unique_ptr<HostStreamBase> {
        return std::make_unique<IoStream>(*io, user);
    });
}

// Null until a header was found. The structure is filled during opening only, so it does not
// change between reads, and it goes with the reader.
TGA_READ_API const tga_info* tga_read_info(const tga_reader* reader) {
    return reader != nullptr && reader->haveInfo ? &reader->info : nullptr;
}

// Each call continues after the rows already given and puts its first row at `rows`.
// TGA_INCOMPLETE is returned along with usable rows, so `delivered` tells how many arrived, not
// the status.
TGA_READ_API tga_status tga_read_rows(tga_reader* reader, tga_format format, void* rows, size_t stride, uint32_t count,
                                      uint32_t* delivered) {
    if (delivered != nullptr) *delivered = 0;
    if (reader == nullptr) return TGA_BAD_ARGUMENT;
    tga_reader& r = *reader;
    if (IsError(r.status)) return r.status;
    if (r.picture == nullptr) return TGA_BAD_ARGUMENT;  // opened for its information only
    PictureReader& p = *r.picture;
    const std::optional<PixelFormat> to = Deliverable(r, format);
    if (!to || (rows == nullptr && count != 0)) return TGA_BAD_ARGUMENT;
    const uint32_t width = p.layout().width;
    // A row must fit in its stride: 100 pixels of 4 bytes need at least 400. The second test keeps
    // the offset of the last row, (count - 1) * stride, within size_t; it needs no division for a
    // single row.
    if (stride < uint64_t{width} * PixelFormatBytes(*to) || (count > 1 && stride > SIZE_MAX / (count - 1))) {
        return TGA_BAD_ARGUMENT;
    }
    try {
        uint32_t got = 0;
        // Only a first call with room for the whole picture can take the rows in decoding order. A
        // smaller request or a later one has to deliver them from the top in sequence.
        if (!p.started() && count >= p.layout().height) {
            got = ReadWhole(r, *to, static_cast<uint8_t*>(rows), stride, true);
        } else {
            CallerRows out(static_cast<uint8_t*>(rows), stride, p.emittedRows(), r, *to, width);
            // A count of 0 reads nothing but still runs AfterRead, so the status is brought up to
            // date.
            got = count == 0 ? 0 : p.read(count, out);
            AfterRead(r);
        }
        if (delivered != nullptr) *delivered = got;
    } catch (const std::bad_alloc&) {
        // Leaves an error status behind, so the picture is not read again from an uncertain state;
        // `delivered` keeps the 0 set at the start.
        r.fail(TGA_OUT_OF_MEMORY, "out of memory");
    } catch (const std::length_error&) {
        r.fail(TGA_OUT_OF_MEMORY, "out of memory");
    }
    return r.status;
}

// The pointer is into the reader's message, which a later read may replace; copy the text to keep
// it.
TGA_READ_API const char* tga_read_message(const tga_reader* reader) {
    return reader == nullptr ? "" : reader->message.c_str();
}

TGA_READ_API uint32_t tga_read_warning_count(const tga_reader* reader) {
    return reader == nullptr ? 0 : static_cast<uint32_t>(reader->report.warnings.size());
}

// An index past the end gives null, so a caller may also loop until null without asking for the
// count.
TGA_READ_API const char* tga_read_warning(const tga_reader* reader, uint32_t index) {
    if (reader == nullptr || index >= reader->report.warnings.size()) return nullptr;
    return reader->report.warnings[index].c_str();
}

TGA_READ_API tga_status tga_read_set_memory_budget(tga_reader* reader, uint64_t bytes) {
    // The budget can be changed only between opening and the first row.
    if (reader == nullptr || reader->picture == nullptr || reader->picture->started()) return TGA_BAD_ARGUMENT;
    reader->options.memory_budget = bytes;
    // Goes through ReadOptionsOf so that 0 means the default here as it does at opening.
    reader->picture->setMemoryBudget(ReadOptionsOf(reader->options).memoryBudget);
    return TGA_OK;
}

TGA_READ_API int tga_read_banded(const tga_reader* reader) {
    return reader != nullptr && reader->report.banded ? 1 : 0;
}

TGA_READ_API const char* tga_read_info_json(const tga_reader* reader) {
    if (reader == nullptr) return nullptr;
    // The signature is const but the first call writes the cached text, so two threads must not
    // make it on one reader at the same time. The cast is valid because Open creates readers as
    // non-const objects.
    tga_reader& r = const_cast<tga_reader&>(*reader);
    try {
        // openError is passed along, so a reader whose stream could not be made still gives an
        // answer.
        if (r.json.empty()) r.json = InfoJson(r.record, r.named ? &r.name : nullptr, r.openError);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return r.json.c_str();
}

TGA_READ_API const char* tga_read_info_text(const tga_reader* reader) {
    if (reader == nullptr) return nullptr;
    tga_reader& r = const_cast<tga_reader&>(*reader);
    try {
        // Without a header the text stays empty, and the caller gets an empty string rather than
        // null.
        if (r.text.empty() && r.record.header) {
            r.text = HeaderText(*r.record.header, r.record.size, r.record.present, r.record.file ? &*r.record.file : nullptr);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return r.text.c_str();
}

// Ends the life of every pointer obtained from the reader, the information and messages included.
// Null is allowed, as delete ignores it.
TGA_READ_API void tga_read_close(tga_reader* reader) { delete reader; }

// Opens, reads and closes in one call. Width, height and the delivered format are written only on
// success, and the pixels, packed without padding between rows, belong to the caller, who returns
// them with tga_read_free.
TGA_READ_API void* tga_read_file(const char* path, tga_format format, uint32_t* width, uint32_t* height,
                                 tga_format* delivered, tga_status* status) {
    tga_status ignored;
    tga_status& s = status != nullptr ? *status : ignored;
    if (path == nullptr || width == nullptr || height == nullptr || !ValidFormat(format)) {
        s = TGA_BAD_ARGUMENT;
        return nullptr;
    }
    tga_reader* reader = nullptr;
    s = tga_read_open_file(path, nullptr, &reader);
    // Closes the reader on each return below, including failures where Open still handed one over.
    std::unique_ptr<tga_reader> owned(reader);
    // The status is tested first because the reader may be null after an error.
    if (IsError(s) || reader->picture == nullptr) return nullptr;
    tga_reader& r = *reader;
    // A palette becomes colours: the pixels come without it.
    const PixelFormat natural = r.natural == PixelFormat::Index
                                    ? (PaletteHasAlpha(r.picture->layout()) ? PixelFormat::Rgba : PixelFormat::Rgb)
                                    : r.natural;
    // The palette is expanded only for TGA_FORMAT_AUTO. A request for TGA_INDEX8 passes through,
    // and Deliverable accepts it if the picture has a palette.
    const tga_format want = format == TGA_FORMAT_AUTO ? static_cast<tga_format>(natural) : format;
    const std::optional<PixelFormat> to = Deliverable(r, want);
    if (!to) {
        s = TGA_BAD_ARGUMENT;
        return nullptr;
    }
    const PixelLayout& layout = r.picture->layout();
    // Worked out in 64 bits: 65535 by 65535 pixels of 4 bytes take 17,179,344,900 bytes. The
    // comparison below matters where size_t is narrower, as malloc would otherwise receive a
    // truncated size.
    const uint64_t rowBytes = uint64_t{layout.width} * PixelFormatBytes(*to);
    const uint64_t bytes = rowBytes * layout.height;
    if (bytes > SIZE_MAX) {
        s = TGA_TOO_LARGE;
        return nullptr;
    }
    void* pixels = malloc(bytes);
    if (pixels == nullptr) {
        s = TGA_OUT_OF_MEMORY;
        return nullptr;
    }
    // `pixels` is a raw pointer, so an exception that left here would leak it; it becomes a
    // status, and the error path below frees the buffer.
    try {
        // The memory is fresh from malloc, so it is not marked as streamable.
        ReadWhole(r, *to, static_cast<uint8_t*>(pixels), rowBytes, false);
    } catch (const std::bad_alloc&) {
        r.fail(TGA_OUT_OF_MEMORY, "out of memory");
    } catch (const std::length_error&) {
        r.fail(TGA_OUT_OF_MEMORY, "out of memory");
    }
    s = r.status;
    // An incomplete picture is no error: its pixels are returned, and `status` tells the caller
    // that the data ended early.
    if (IsError(s)) {
        free(pixels);
        return nullptr;
    }
    *width = layout.width;
    *height = layout.height;
    if (delivered != nullptr) *delivered = static_cast<tga_format>(*to);
    return pixels;
}

// Frees with the same C library that allocated the buffer, which matters where the caller links
// another one. Null is allowed.
TGA_READ_API void tga_read_free(void* pixels) { free(pixels); }
