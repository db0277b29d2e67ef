/*
 * Writes a picture as a short text header followed by raw 8-bit samples, with no compression.
 * begin() must come first, since it keeps the layout that row() needs to turn palette indexes into
 * colours. Rows then go out in the order they are given, and finish() flushes the stream.
 */
#include <string>
#include <vector>

#include "tools/tgaconv/picture_writer.h"

namespace {

// Used in the PAM header; the P5 and P6 headers spell out the same 255.
constexpr uint32_t kMaxValue = 255;

class PnmWriter final : public PictureWriter {
public:
    explicit PnmWriter(FILE* out) : out_(out) {}

    bool begin(const OutputLayout& layout) override {
        layout_ = layout;
        const std::string size = std::to_string(layout.width) + " " + std::to_string(layout.height);
        std::string head;
        // These formats have no palette, so palette pictures are declared as RGB. 640 by 480 gives
        // "P6\n640 480\n255\n"; samples start right after that last newline.
        switch (layout.colour) {
            case OutputColour::Grey: head = "P5\n" + size + "\n255\n"; break;
            case OutputColour::Palette:
            case OutputColour::Rgb: head = "P6\n" + size + "\n255\n"; break;
            case OutputColour::GreyAlpha:
                head = "P7\nWIDTH " + std::to_string(layout.width) + "\nHEIGHT " + std::to_string(layout.height) +
                       "\nDEPTH 2\nMAXVAL " + std::to_string(kMaxValue) + "\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
                break;
        }
        return put(head.data(), head.size());
    }

    bool row(uint32_t, std::span<const uint8_t> bytes) override {
        if (layout_.colour != OutputColour::Palette) return put(bytes.data(), bytes.size());
        // Three bytes per index, so 4 pixels become 12; the buffer is kept between rows.
        expanded_.resize(bytes.size() * 3);
        for (size_t x = 0; x < bytes.size(); ++x) {
            // An index beyond the palette, such as 20 with 16 entries, gets a default Rgb instead
            // of a read past the end.
            const Rgb c = bytes[x] < layout_.palette.size() ? layout_.palette[bytes[x]] : Rgb{};
            expanded_[3 * x] = c.red;
            expanded_[3 * x + 1] = c.green;
            expanded_[3 * x + 2] = c.blue;
        }
        return put(expanded_.data(), expanded_.size());
    }

    bool finish() override { return fflush(out_) == 0 && ferror(out_) == 0; }

private:
    // A short write counts as failure.
    bool put(const void* data, size_t n) { return fwrite(data, 1, n, out_) == n; }

    FILE* out_;
    OutputLayout layout_;
    std::vector<uint8_t> expanded_;
};

}  // namespace

std::unique_ptr<PictureWriter> MakePnmWriter(FILE* out) { return std::make_unique<PnmWriter>(out); }
