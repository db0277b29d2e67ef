// The filtered rows held on this thread and deflated a band at a time (the
// whole picture a band of its own, for igzip where it fits).
#include <zlib.h>

#include <algorithm>

#include "tools/tgaconv/encode/png_deflate.h"
#include "tools/tgaconv/encode/png_filter.h"

namespace {

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

class HeldDeflate final : public PngDeflate {
public:
    HeldDeflate(const PngRows& rows, HeldPlan plan, IdatOutput output)
        : rows_(rows), plan_(plan), output_(std::move(output)), above_(rows.rowBytes, 0),
          bandRows_(std::clamp<uint32_t>(plan.bandRows, 1, std::max<uint32_t>(rows.height, 1))) {
        band_.bytes.reserve((rows.rowBytes + 1) * bandRows_);
    }

    bool row(std::span<const uint8_t> bytes) override {
        const uint64_t filtered = rows_.rowBytes + 1;
        std::vector<uint8_t>& held = band_.bytes;
        held.resize(held.size() + filtered);
        FilterPngRow(rows_.filters, rows_.pixelBytes, above_, bytes, held.data() + held.size() - filtered, scratch_);
        std::copy(bytes.begin(), bytes.end(), above_.begin());
        ++rowsIn_;
        if (rowsIn_ % bandRows_ != 0 || rowsIn_ == rows_.height) return true;
        return deflateBand(false);
    }

    bool finish() override {
        if (first_ && plan_.igzip) {
            const std::vector<uint8_t> deflated = IgzipFastZlib(band_.bytes);
            return !deflated.empty() && output_(deflated);
        }
        return deflateBand(true);
    }

private:
    bool deflateBand(bool last) {
        const DeflateEngine engine = plan_.igzip ? DeflateEngine::IgzipFast : plan_.engine;
        DeflatedBand d = DeflateOneBand(band_, plan_.libdeflateLevel, Z_DEFAULT_STRATEGY, last, engine, &deflaters_);
        if (!d.ok) return false;
        adler_ = static_cast<uint32_t>(adler32_combine(adler_, d.adler, static_cast<z_off_t>(d.length)));
        // The header and the trailer join the band's bytes in place: mostly
        // within what the deflater reserved, so the band is not copied.
        std::vector<uint8_t>& piece = d.deflated;
        if (first_) {
            const std::vector<uint8_t> header = ZlibHeader(plan_.igzip ? 1 : plan_.libdeflateLevel, Z_DEFAULT_STRATEGY);
            piece.insert(piece.begin(), header.begin(), header.end());
        }
        first_ = false;
        if (last) AppendBigEndian32(piece, adler_);
        std::vector<uint8_t>& held = band_.bytes;
        if (plan_.igzip) {
            // The next band is primed with the end of this one.
            const size_t keep = std::min(held.size(), kDeflateWindowBytes);
            band_.dictionary.assign(held.end() - static_cast<std::ptrdiff_t>(keep), held.end());
        }
        held.clear();
        return output_(piece);
    }

    PngRows rows_;
    HeldPlan plan_;
    IdatOutput output_;
    std::vector<uint8_t> above_;
    std::vector<uint8_t> scratch_;
    uint32_t bandRows_;
    uint32_t rowsIn_ = 0;
    DeflateBand band_;  // the rows held, filtered; for igzip the band before's end
    BandDeflaters deflaters_;
    bool first_ = true;
    uint32_t adler_ = 1;
};

}  // namespace

std::unique_ptr<PngDeflate> MakeHeldPngDeflate(const PngRows& rows, HeldPlan plan, IdatOutput output) {
    return std::make_unique<HeldDeflate>(rows, plan, std::move(output));
}
