/*
 * Writes a picture as binary PNM, one row at a time. The header comes first, as P5, P6 or the P7
 * form that can carry alpha, and the samples follow it directly. Palette pictures are widened to
 * RGB or RGBA on the way, as these formats hold no palette. begin must run before row, which
 * depends on the layout and alpha flag stored there.
 */
#include <string>
#include <vector>

#include "format/alpha.h"
#include "tools/tgaconv/encode/picture_writer.h"

namespace {

// Goes into the P7 header only; the P5 and P6 headers spell out 255 themselves, so a change has to
// reach all of them.
constexpr uint32_t kMaxValue = 255;

class PnmWriter final : public PictureWriter {
public:
    explicit PnmWriter(FILE* out) : out_(out) {}

    bool begin(const PictureLayout& layout) override {
        layout_ = layout;
        const std::string size = std::to_string(layout.width) + " " + std::to_string(layout.height);
        std::string head;
        auto pam = [&](int depth, const char* type) {
            return "P7\nWIDTH " + std::to_string(layout.width) + "\nHEIGHT " + std::to_string(layout.height) +
                   "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(kMaxValue) + "\nTUPLTYPE " + type +
                   "\nENDHDR\n";
        };
        // Decided before the switch because the header's depth and the bytes row writes per pixel
        // must agree.
        withAlpha_ = layout.colour == PictureColour::Palette && !layout.paletteAlpha.empty();
        switch (layout.colour) {
            case PictureColour::Grey: head = "P5\n" + size + "\n255\n"; break;
            case PictureColour::Palette:
                head = withAlpha_ ? pam(4, "RGB_ALPHA") : "P6\n" + size + "\n255\n";
                break;
            case PictureColour::Rgb: head = "P6\n" + size + "\n255\n"; break;
            case PictureColour::GreyAlpha: head = pam(2, "GRAYSCALE_ALPHA"); break;
            case PictureColour::Rgba: head = pam(4, "RGB_ALPHA"); break;
        }
        return put(head.data(), head.size());
    }

    // The row number is ignored: rows land in the order of the calls, so they must come from the
    // top down.
    bool row(uint32_t, std::span<const uint8_t> bytes) override {
        if (layout_.colour != PictureColour::Palette) return put(bytes.data(), bytes.size());
        const size_t channels = withAlpha_ ? 4 : 3;
        // One index byte becomes 3 or 4 samples: 5 pixels with alpha fill 20 bytes. The buffer is
        // kept between rows.
        expanded_.resize(bytes.size() * channels);
        for (size_t x = 0; x < bytes.size(); ++x) {
            const PaletteColour c = bytes[x] < layout_.palette.size() ? layout_.palette[bytes[x]] : PaletteColour{};
            uint8_t* out = expanded_.data() + channels * x;
            out[0] = c.red;
            out[1] = c.green;
            out[2] = c.blue;
            // The alpha table may be shorter than the palette: with 3 entries, index 5 is opaque.
            if (withAlpha_) out[3] = bytes[x] < layout_.paletteAlpha.size() ? layout_.paletteAlpha[bytes[x]] : kOpaqueAlpha;
        }
        return put(expanded_.data(), expanded_.size());
    }

    // ferror also reports a write that failed earlier. The file is flushed but left open.
    bool finish() override { return fflush(out_) == 0 && ferror(out_) == 0; }

private:
    bool put(const void* data, size_t n) { return fwrite(data, 1, n, out_) == n; }

    FILE* out_;
    PictureLayout layout_;
    std::vector<uint8_t> expanded_;
    bool withAlpha_ = false;  // a palette with alpha: written as RGB_ALPHA
};

}  // namespace

std::unique_ptr<PictureWriter> MakePnmWriter(FILE* out) { return std::make_unique<PnmWriter>(out); }
