#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <optional>
#include <vector>

#include "tools/tgaconv/encode/parallel_deflate.h"
#include "tools/tgaconv/encode/picture_writer.h"
#include "tools/tgaconv/encode/png_filter.h"
#include "tools/tgaconv/system/thread_pool.h"

namespace {

constexpr int kDefaultZlibLevel = 6;
// Average often has the least sum of a photograph's row and yet deflates
// worse than Paeth, which predicts the same smooth areas.
constexpr int kAdaptiveWithoutAverage = PNG_ALL_FILTERS & ~PNG_FILTER_AVG;
// Under this many bytes of rows the bands would cost more than they save.
constexpr uint64_t kParallelMinRowBytes = uint64_t{1} << 20;
// Rows of one band, in bytes before filtering: large enough that the break
// at each band costs little (about 30 bytes), small enough that every
// thread gets several.
constexpr uint64_t kMinBandRowBytes = 256 * 1024;
constexpr uint64_t kMaxBandRowBytes = 1024 * 1024;
constexpr uint64_t kBandsPerThreadInImage = 4;
// What a band holds beside its rows: filtered and deflated copies, the
// dictionary, and zlib's own state.
constexpr uint64_t kBandCopies = 3;
constexpr uint64_t kZlibStateBytes = 300 * 1024;
// Bands queued per thread, so that none waits for the decoder.
constexpr unsigned kBandsPerThread = 2;
// zlib's output between two IDAT chunks when streaming, and the largest
// IDAT chunk we write.
constexpr size_t kStreamBufferBytes = 256 * 1024;
constexpr size_t kMaxIdatBytes = size_t{1} << 30;
constexpr int kZlibWindowBits = 15;
constexpr int kLibdeflateMaxLevel = 12;
constexpr int kFallbackFastZlibLevel = 1;
// igzip counts its input in 32 bits.
constexpr uint64_t kMaxWholeBytes = uint64_t{1} << 31;
// A picture held whole is there twice at the end: filtered, and deflated.
constexpr uint64_t kWholeCopies = 2;

constexpr png_byte kIdat[5] = "IDAT";
constexpr png_byte kIend[5] = "IEND";

int PngColourType(OutputColour colour) {
    switch (colour) {
        case OutputColour::Grey: return PNG_COLOR_TYPE_GRAY;
        case OutputColour::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case OutputColour::Palette: return PNG_COLOR_TYPE_PALETTE;
        case OutputColour::Rgb: return PNG_COLOR_TYPE_RGB;
        case OutputColour::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_RGB;
}

// Rows of one band as delivered, with the row above the band first when
// there is one (the filters of the band's first row need it).
struct RawBand {
    std::vector<uint8_t> rows;
    uint64_t rowBytes = 0;
    uint32_t count = 0;  // rows of the band, the row above not counted
    bool hasAbove = false;

    const uint8_t* row(uint32_t i) const { return rows.data() + (uint64_t{i} + (hasAbove ? 1 : 0)) * rowBytes; }
};

struct FilterJob {
    int filters = 0;
    uint32_t pixelBytes = 0;
    uint64_t rowBytes = 0;
    std::shared_ptr<const std::vector<uint8_t>> zeros;

    // Filters rows [from, band.count) of `band` onto the end of `out`.
    void filter(const RawBand& band, uint32_t from, std::vector<uint8_t>& out, std::vector<uint8_t>& scratch) const {
        const uint64_t filtered = rowBytes + 1;
        size_t at = out.size();
        out.resize(at + (band.count - from) * filtered);
        for (uint32_t i = from; i < band.count; ++i, at += filtered) {
            const uint8_t* above = i > 0 ? band.row(i - 1) : band.hasAbove ? band.rows.data() : zeros->data();
            FilterPngRow(filters, pixelBytes, {above, rowBytes}, {band.row(i), rowBytes}, out.data() + at, scratch);
        }
    }
};

struct LibdeflateFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// libpng reports errors by longjmp: each call into it sits in a function of
// its own, with nothing in its frame that needs destroying.
//
// libpng writes the signature and the chunks before the image data; the
// image data and IEND are ours, since the rows are filtered and deflated
// here, so png_write_row and png_write_end are never called.
class PngWriter final : public PictureWriter {
public:
    PngWriter(FILE* out, const PngSettings& settings) : out_(out), settings_(settings) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngWriter::OnError, &PngWriter::OnWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~PngWriter() override {
        deflate_.reset();
        pool_.reset();
        if (streamOpen_) deflateEnd(&stream_);
        png_destroy_write_struct(&png_, &info_);
    }

    bool begin(const OutputLayout& layout) override {
        if (info_ == nullptr) return false;
        std::vector<png_color> palette;
        for (const Rgb& c : layout.palette) palette.push_back({c.red, c.green, c.blue});
        // libpng copies the texts when they are set; these outlive that call.
        std::vector<png_text> texts;
        for (const PictureText& t : layout.metadata.texts) {
            png_text text{};
            text.compression = t.latin1 ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
            text.key = const_cast<char*>(t.key.c_str());
            text.text = const_cast<char*>(t.text.c_str());
            text.text_length = t.latin1 ? t.text.size() : 0;
            text.itxt_length = t.latin1 ? 0 : t.text.size();
            texts.push_back(text);
        }
        if (!writeHeader(layout, palette.data(), static_cast<int>(palette.size()), texts)) return false;
        height_ = layout.height;
        job_.filters = settings_.filters != kPngFilterByColour ? settings_.filters : DefaultPngFilters(layout.colour);
        strategy_ = settings_.zlibStrategy != kZlibStrategyByColour ? settings_.zlibStrategy
                                                                     : DefaultZlibStrategy(layout.colour);
        job_.pixelBytes = layout.pixelBytes();
        job_.rowBytes = layout.rowBytes();
        job_.zeros = std::make_shared<const std::vector<uint8_t>>(job_.rowBytes, uint8_t{0});
        above_.assign(job_.rowBytes, 0);
        return good_ = chooseWay(layout.colour);
    }

    bool row(uint32_t, std::span<const uint8_t> bytes) override {
        if (!good_ || rows_ >= height_ || bytes.size() != job_.rowBytes) return good_ = false;
        ++rows_;
        if (deflate_ != nullptr) return good_ = bandRow(bytes);
        const uint64_t filteredBytes = job_.rowBytes + 1;
        uint8_t* into = line_.data();
        if (whole_) {
            whole_->resize(whole_->size() + filteredBytes);
            into = whole_->data() + whole_->size() - filteredBytes;
        }
        FilterPngRow(job_.filters, job_.pixelBytes, above_, bytes, into, scratch_);
        std::copy(bytes.begin(), bytes.end(), above_.begin());
        if (whole_) return true;
        return good_ = streamBytes({into, filteredBytes}, Z_NO_FLUSH);
    }

    bool finish() override {
        if (!good_ || rows_ != height_) return false;
        if (deflate_ != nullptr) {
            good_ = deflate_->finish();
        } else if (whole_) {
            good_ = deflateWhole();
        } else {
            good_ = streamBytes({}, Z_FINISH);
        }
        return good_ = good_ && writeChunk(kIend, {}) && fflush(out_) == 0 && ferror(out_) == 0;
    }

private:
    static void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void OnWarning(png_structp, png_const_charp) {}

    bool writeHeader(const OutputLayout& layout, const png_color* palette, int entries, std::vector<png_text>& texts) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, out_);
        png_set_IHDR(png_, info_, layout.width, layout.height, 8, PngColourType(layout.colour), PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        if (layout.colour == OutputColour::Palette) png_set_PLTE(png_, info_, palette, entries);
        if (layout.colour == OutputColour::Palette && !layout.paletteAlpha.empty()) {
            png_set_tRNS(png_, info_, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()), nullptr);
        }
        setMetadata(layout.metadata, texts);
        png_write_info(png_, info_);
        return true;
    }

    // Called inside writeHeader's setjmp.
    void setMetadata(const PictureMetadata& m, std::vector<png_text>& texts) {
        if (!texts.empty()) png_set_text(png_, info_, texts.data(), static_cast<int>(texts.size()));
        if (m.modified) {
            png_time t{m.modified->year, m.modified->month, m.modified->day,
                       m.modified->hour, m.modified->minute, m.modified->second};
            png_set_tIME(png_, info_, &t);
        }
        if (m.fileGamma) png_set_gAMA(png_, info_, *m.fileGamma);
        if (m.pixelsPerUnit) {
            png_set_pHYs(png_, info_, m.pixelsPerUnit->first, m.pixelsPerUnit->second, PNG_RESOLUTION_UNKNOWN);
        }
    }

    bool writeChunkOnce(const png_byte* name, std::span<const uint8_t> bytes) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_chunk(png_, name, bytes.data(), bytes.size());
        return true;
    }

    bool writeChunk(const png_byte* name, std::span<const uint8_t> bytes) {
        do {
            const size_t n = std::min(bytes.size(), kMaxIdatBytes);
            if (!writeChunkOnce(name, bytes.first(n))) return false;
            bytes = bytes.subspan(n);
        } while (!bytes.empty());
        return true;
    }

    // Bands on a pool when there are threads and rows enough. On one
    // thread --fast holds the picture whole for igzip; otherwise an RGB
    // picture is held whole and deflated at once by libdeflate (see
    // libdeflateLevel), which on photographs took half zlib's time and came
    // out smaller; grey and palette pictures stream through zlib, which there
    // was the smaller at the same time. A picture of less than 1 MB is held
    // whole whatever --memory says, so that its PNG does not depend on it.
    bool chooseWay(OutputColour colour) {
        const uint64_t rowBytes = job_.rowBytes;
        const uint64_t imageBytes = rowBytes * height_;
        const uint64_t filteredImage = (rowBytes + 1) * height_;
        const uint64_t wholeLimit =
            std::min(std::max(settings_.memoryBudget / kWholeCopies, kParallelMinRowBytes), kMaxWholeBytes);
        const bool byColour = settings_.filters == kPngFilterByColour && settings_.zlibStrategy == kZlibStrategyByColour;
        // Unfiltered palette indices are deflated by zlib in bands exactly as
        // Pillow deflates them whole, so the breaks between bands made them
        // larger than Pillow's (by 0.005-0.03%); libdeflate on one thread
        // made them 1% smaller in 0.6 of Pillow's time.
        const bool paletteWhole = !settings_.fast && colour == OutputColour::Palette && byColour &&
                                  settings_.zlibLevel > 0 && filteredImage <= wholeLimit;
        if (settings_.threads > 1 && imageBytes >= kParallelMinRowBytes && !paletteWhole) {
            const uint64_t bandTarget = std::clamp<uint64_t>(imageBytes / (settings_.threads * kBandsPerThreadInImage),
                                                             kMinBandRowBytes, kMaxBandRowBytes);
            bandRows_ = static_cast<uint32_t>(std::clamp<uint64_t>(bandTarget / rowBytes, 1, height_));
            const uint64_t bandBytes = (uint64_t{bandRows_} + 1) * rowBytes * kBandCopies + kZlibStateBytes;
            const uint64_t fit = settings_.memoryBudget / bandBytes;
            const unsigned inFlight = static_cast<unsigned>(
                std::clamp<uint64_t>(fit, 1, uint64_t{settings_.threads} * kBandsPerThread));
            pool_ = std::make_unique<ThreadPool>(settings_.threads);
            deflate_ = std::make_unique<ParallelDeflate>(
                *pool_, settings_.zlibLevel, strategy_, inFlight,
                [this](std::span<const uint8_t> piece) { return writeChunk(kIdat, piece); },
                settings_.fast ? DeflateEngine::IgzipFast : DeflateEngine::Zlib);
            return true;
        }
        if (settings_.fast && filteredImage <= wholeLimit) return holdWhole(filteredImage);
        const bool libdeflateWins = !settings_.fast && colour == OutputColour::Rgb && settings_.zlibLevel > 0 &&
                                    settings_.zlibStrategy == kZlibStrategyByColour;
        if (paletteWhole) return holdWhole(filteredImage);
        if (libdeflateWins && filteredImage <= wholeLimit) {
            // With libdeflate the rows chosen by least entropy came out
            // smaller than by least magnitudes on small pictures (1% on
            // squares of 256 x 256) and no larger on whole photographs; with
            // zlib they did not.
            if (settings_.filters == kPngFilterByColour) job_.filters |= kPngChooseByEntropy;
            return holdWhole(filteredImage);
        }
        // igzip streaming is not worth its own code: --fast beyond the
        // memory for a whole picture falls back on zlib's fastest level.
        const int level = settings_.fast ? kFallbackFastZlibLevel : settings_.zlibLevel;
        line_.resize(rowBytes + 1);
        streamOut_.resize(kStreamBufferBytes);
        if (deflateInit2(&stream_, level, Z_DEFLATED, kZlibWindowBits, kDeflateMemLevel,
                         strategy_) != Z_OK) {
            return false;
        }
        streamOpen_ = true;
        return true;
    }

    bool holdWhole(uint64_t filteredImage) {
        whole_.emplace();
        whole_->reserve(filteredImage);
        return true;
    }

    bool bandRow(std::span<const uint8_t> bytes) {
        if (band_ == nullptr) {
            band_ = std::make_shared<RawBand>();
            band_->rowBytes = job_.rowBytes;
            band_->hasAbove = previous_ != nullptr;
            band_->rows.reserve((uint64_t{bandRows_} + 1) * job_.rowBytes);
            if (band_->hasAbove) {
                const uint8_t* above = previous_->row(previous_->count - 1);
                band_->rows.insert(band_->rows.end(), above, above + job_.rowBytes);
            }
        }
        band_->rows.insert(band_->rows.end(), bytes.begin(), bytes.end());
        ++band_->count;
        const bool last = rows_ == height_;
        if (band_->count < bandRows_ && !last) return true;
        std::shared_ptr<const RawBand> band = std::move(band_);
        std::shared_ptr<const RawBand> before = std::move(previous_);
        previous_ = band;
        // The dictionary is the end of the band before, filtered again here:
        // a row's filtered bytes depend only on it and the row above.
        return deflate_->add(
            [job = job_, band, before](DeflateBand& out) {
                std::vector<uint8_t> scratch;
                job.filter(*band, 0, out.bytes, scratch);
                if (before == nullptr) return;
                const uint64_t filtered = job.rowBytes + 1;
                const uint64_t tail = std::min<uint64_t>(before->count, (kDeflateWindowBytes + filtered - 1) / filtered);
                job.filter(*before, before->count - static_cast<uint32_t>(tail), out.dictionary, scratch);
            },
            last);
    }

    bool streamBytes(std::span<const uint8_t> bytes, int flush) {
        stream_.next_in = const_cast<Bytef*>(bytes.data());
        stream_.avail_in = static_cast<uInt>(bytes.size());
        for (;;) {
            stream_.next_out = streamOut_.data() + streamHeld_;
            stream_.avail_out = static_cast<uInt>(streamOut_.size() - streamHeld_);
            const int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR) return false;
            streamHeld_ = streamOut_.size() - stream_.avail_out;
            const bool ended = result == Z_STREAM_END;
            if (streamHeld_ == streamOut_.size() || (ended && streamHeld_ > 0)) {
                if (!writeChunk(kIdat, {streamOut_.data(), streamHeld_})) return false;
                streamHeld_ = 0;
            }
            if (ended) return true;
            if (flush == Z_NO_FLUSH && stream_.avail_in == 0) return true;
        }
    }

    // libdeflate at zlib's level deflated squares of 256 x 256 cut from the
    // photographs no larger than Pillow (0.9998 and 0.977 on two sets) in
    // 0.7 of the time one level up takes, which matters when a batch is
    // made of such files; larger pictures take the level up, 2% smaller
    // than Pillow on the whole photographs where the same level was 1%.
    int libdeflateLevel() const {
        const bool small = job_.rowBytes * height_ < kParallelMinRowBytes;
        return std::min(settings_.zlibLevel + (small ? 0 : 1), kLibdeflateMaxLevel);
    }

    bool deflateWhole() {
        if (settings_.fast) {
            const std::vector<uint8_t> deflated = IgzipFastZlib(*whole_);
            return !deflated.empty() && writeChunk(kIdat, deflated);
        }
        std::unique_ptr<libdeflate_compressor, LibdeflateFree> compressor(
            libdeflate_alloc_compressor(libdeflateLevel()));
        if (compressor == nullptr) return false;
        std::vector<uint8_t> deflated(libdeflate_zlib_compress_bound(compressor.get(), whole_->size()));
        const size_t n = libdeflate_zlib_compress(compressor.get(), whole_->data(), whole_->size(), deflated.data(),
                                                  deflated.size());
        return n != 0 && writeChunk(kIdat, {deflated.data(), n});
    }

    FILE* out_;
    PngSettings settings_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool good_ = false;
    uint32_t height_ = 0;
    uint32_t rows_ = 0;
    FilterJob job_;
    int strategy_ = Z_DEFAULT_STRATEGY;
    std::vector<uint8_t> above_;
    std::vector<uint8_t> scratch_;
    // Bands on a pool.
    std::unique_ptr<ThreadPool> pool_;
    std::unique_ptr<ParallelDeflate> deflate_;
    uint32_t bandRows_ = 0;
    std::shared_ptr<RawBand> band_;
    std::shared_ptr<const RawBand> previous_;
    // The whole image at once.
    std::optional<std::vector<uint8_t>> whole_;
    // zlib streaming.
    z_stream stream_{};
    bool streamOpen_ = false;
    std::vector<uint8_t> line_;
    std::vector<uint8_t> streamOut_;
    size_t streamHeld_ = 0;
};

}  // namespace

PngSettings DefaultPngSettings() {
    PngSettings s;
    s.zlibLevel = kDefaultZlibLevel;
    s.filters = kPngFilterByColour;
    s.zlibStrategy = kZlibStrategyByColour;
    return s;
}

// Chosen on photographs converted to TGA (bench/photo_set): see the README.
int DefaultPngFilters(OutputColour colour) {
    switch (colour) {
        case OutputColour::Palette: return PNG_FILTER_NONE;
        case OutputColour::Grey: case OutputColour::GreyAlpha: return PNG_ALL_FILTERS;
        case OutputColour::Rgb: case OutputColour::Rgba: return kAdaptiveWithoutAverage;
    }
    return kAdaptiveWithoutAverage;
}

// Z_FILTERED suits filtered rows (it favours short matches and literals);
// unfiltered palette indices do better with the default.
int DefaultZlibStrategy(OutputColour colour) {
    return colour == OutputColour::Palette ? Z_DEFAULT_STRATEGY : Z_FILTERED;
}

bool PngFilterNamed(const std::string& name, int* filters) {
    static constexpr struct {
        const char* name;
        int filters;
    } kFilters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                    {"avg", PNG_FILTER_AVG},     {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS},
                    {"all", PNG_ALL_FILTERS}};
    for (const auto& f : kFilters) {
        if (name == f.name) {
            *filters = f.filters;
            return true;
        }
    }
    return false;
}

std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings) {
    return std::make_unique<PngWriter>(out, settings);
}
