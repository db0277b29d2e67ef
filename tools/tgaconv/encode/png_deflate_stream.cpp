// Each row filtered and handed to zlib as it comes: memory for one row and
// zlib's state, whatever the picture's size.
#include <zlib.h>

#include <new>

#include "tools/tgaconv/encode/png_deflate.h"
#include "tools/tgaconv/encode/png_filter.h"

namespace {

// zlib's output between two IDAT chunks.
constexpr size_t kStreamBufferBytes = 256 * 1024;
constexpr int kZlibWindowBits = 15;

// Gathers zlib's output across rows, so that `output_` gets full buffers of 256 KiB and a shorter
// piece only at the end of the stream. start() must succeed before the first row().
class StreamDeflate final : public PngDeflate {
public:
    // The row above the first counts as zeros in PNG's filters; `line_` has one byte more for the
    // filter type.
    StreamDeflate(const PngRows& rows, IdatOutput output)
        : rows_(rows), output_(std::move(output)), above_(rows.rowBytes, 0), line_(rows.rowBytes + 1),
          out_(kStreamBufferBytes) {}
    ~StreamDeflate() override {
        if (open_) deflateEnd(&stream_);
    }

    bool start(int level, int strategy) {
        const int init = deflateInit2(&stream_, level, Z_DEFLATED, kZlibWindowBits, kDeflateMemLevel, strategy);
        // zlib short of memory is memory running out, not a failed output.
        if (init == Z_MEM_ERROR) throw std::bad_alloc();
        // deflateEnd may run only on a stream that was set up, so the destructor goes by this.
        open_ = init == Z_OK;
        return open_;
    }

    bool row(std::span<const uint8_t> bytes) override {
        FilterPngRow(rows_.filters, rows_.pixelBytes, above_, bytes, line_.data(), scratch_);
        // The filters predict from unfiltered bytes, so the raw row is kept, and only once the
        // filter has read the old one.
        std::copy(bytes.begin(), bytes.end(), above_.begin());
        return deflateBytes(line_, Z_NO_FLUSH);
    }

    bool finish() override { return deflateBytes({}, Z_FINISH); }

private:
    bool deflateBytes(std::span<const uint8_t> bytes, int flush) {
        stream_.next_in = const_cast<Bytef*>(bytes.data());
        stream_.avail_in = static_cast<uInt>(bytes.size());
        for (;;) {
            // There is room here on each pass: a full buffer is handed on and `held_` reset before
            // the loop comes round.
            stream_.next_out = out_.data() + held_;
            stream_.avail_out = static_cast<uInt>(out_.size() - held_);
            const int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR) return false;
            held_ = out_.size() - stream_.avail_out;
            const bool ended = result == Z_STREAM_END;
            if (held_ == out_.size() || (ended && held_ > 0)) {
                if (!output_({out_.data(), held_})) return false;
                held_ = 0;
            }
            if (ended) return true;
            // Output short of a full buffer waits in `out_` for the next row. Under Z_FINISH the
            // loop goes on until zlib reports the stream's end.
            if (flush == Z_NO_FLUSH && stream_.avail_in == 0) return true;
        }
    }

    PngRows rows_;
    IdatOutput output_;
    std::vector<uint8_t> above_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> line_;
    std::vector<uint8_t> out_;
    size_t held_ = 0;
    // Zeroed because deflateInit2 reads the allocator fields: null selects zlib's own.
    z_stream stream_{};
    bool open_ = false;
};

}  // namespace

std::unique_ptr<PngDeflate> MakeStreamPngDeflate(const PngRows& rows, int level, int strategy, IdatOutput output) {
    auto deflater = std::make_unique<StreamDeflate>(rows, std::move(output));
    if (!deflater->start(level, strategy)) return nullptr;
    return deflater;
}
