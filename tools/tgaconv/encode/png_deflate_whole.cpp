// The filtered picture held whole, deflated at once by libdeflate (which has
// no streaming) or by igzip.
#include <libdeflate.h>

#include <new>

#include "tools/tgaconv/encode/png_deflate.h"
#include "tools/tgaconv/encode/png_filter.h"

namespace {

struct LibdeflateFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

class WholeDeflate final : public PngDeflate {
public:
    WholeDeflate(const PngRows& rows, WholeEngine engine, IdatOutput output)
        : rows_(rows), engine_(engine), output_(std::move(output)), above_(rows.rowBytes, 0) {
        whole_.reserve(rows.filteredBytes());
    }

    bool row(std::span<const uint8_t> bytes) override {
        const uint64_t filtered = rows_.rowBytes + 1;
        whole_.resize(whole_.size() + filtered);
        FilterPngRow(rows_.filters, rows_.pixelBytes, above_, bytes, whole_.data() + whole_.size() - filtered, scratch_);
        std::copy(bytes.begin(), bytes.end(), above_.begin());
        return true;
    }

    bool finish() override {
        if (engine_.igzip) {
            const std::vector<uint8_t> deflated = IgzipFastZlib(whole_);
            return !deflated.empty() && output_(deflated);
        }
        std::unique_ptr<libdeflate_compressor, LibdeflateFree> compressor(
            libdeflate_alloc_compressor(engine_.libdeflateLevel));
        if (compressor == nullptr) throw std::bad_alloc();  // its levels are all valid: only memory fails it
        std::vector<uint8_t> deflated(libdeflate_zlib_compress_bound(compressor.get(), whole_.size()));
        const size_t n = libdeflate_zlib_compress(compressor.get(), whole_.data(), whole_.size(), deflated.data(),
                                                  deflated.size());
        return n != 0 && output_({deflated.data(), n});
    }

private:
    PngRows rows_;
    WholeEngine engine_;
    IdatOutput output_;
    std::vector<uint8_t> above_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> whole_;
};

}  // namespace

std::unique_ptr<PngDeflate> MakeWholePngDeflate(const PngRows& rows, WholeEngine engine, IdatOutput output) {
    return std::make_unique<WholeDeflate>(rows, engine, std::move(output));
}
