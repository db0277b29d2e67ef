/*
 * Encodes a picture as WebP through libwebp, lossy or lossless by the settings. begin checks the
 * size and prepares the XMP packet, row only collects samples in memory, and finish does the
 * encoding, adds the packet and writes the file in one go. So nothing reaches the output before
 * finish, and encoding or write errors show up there.
 */
#include "tools/tgaconv/encode/webp_writer.h"

#include <webp/encode.h>

#include <new>
#include <string>
#include <vector>

#include "tools/tgaconv/encode/webp_metadata.h"
#include "tools/tgaconv/encode/whole_picture.h"

namespace {

class WebpWriter final : public PictureWriter {
public:
    WebpWriter(FILE* out, const WebpSettings& settings) : out_(out), settings_(settings) {}

    bool begin(const PictureLayout& layout) override {
        // Checked before any row is stored; refusal then gives the reason, and stays empty for
        // other failures.
        if (layout.width > WEBP_MAX_DIMENSION || layout.height > WEBP_MAX_DIMENSION) {
            refusal_ = "WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) + " x " +
                       std::to_string(WEBP_MAX_DIMENSION) + " pixels";
            return false;
        }
        // Settles both the sample format collected here and the import function finish calls,
        // which must match.
        alpha_ = HasAlpha(layout);
        xmp_ = XmpPacket(layout.metadata);
        picture_.begin(layout, alpha_ ? Samples::Rgba : Samples::Rgb, std::nullopt);
        return true;
    }

    bool row(uint32_t y, std::span<const uint8_t> bytes) override {
        picture_.row(y, bytes);
        return true;
    }

    bool finish() override {
        WebPConfig config;
        if (!WebPConfigInit(&config)) return false;
        // A given quality means lossy; without one the lossless preset takes the level, and fails
        // if it is outside 0 to 9.
        if (settings_.quality) {
            config.quality = static_cast<float>(*settings_.quality);
        } else if (!WebPConfigLosslessPreset(&config, settings_.losslessLevel)) {
            return false;
        } else {
            // Without it libwebp may alter the colour under fully transparent pixels to compress
            // better.
            config.exact = 1;  // the colour of a transparent pixel is the picture's too
        }
        config.thread_level = settings_.threads > 1 ? 1 : 0;
        WebPPicture pic;
        if (!WebPPictureInit(&pic)) return false;
        pic.width = static_cast<int>(picture_.width());
        pic.height = static_cast<int>(picture_.height());
        // Must be set before the import, which fills ARGB or YUV samples according to it.
        pic.use_argb = config.lossless;
        const int stride = static_cast<int>(picture_.stride());
        const bool imported = alpha_ ? WebPPictureImportRGBA(&pic, picture_.data(), stride) != 0
                                     : WebPPictureImportRGB(&pic, picture_.data(), stride) != 0;
        WebPMemoryWriter memory;
        WebPMemoryWriterInit(&memory);
        pic.writer = WebPMemoryWrite;
        pic.custom_ptr = &memory;
        const bool encoded = imported && WebPEncode(&config, &pic) != 0;
        // Only noted here and thrown at the end, once the picture and the memory writer have been
        // freed.
        const bool oom = pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY;
        WebPPictureFree(&pic);
        std::vector<uint8_t> bytes;
        // Copied out because the clear below frees the writer's buffer.
        if (encoded) bytes.assign(memory.mem, memory.mem + memory.size);
        WebPMemoryWriterClear(&memory);
        // The XMP chunk goes in after encoding, since the mux works on a complete WebP file.
        if (encoded && !xmp_.empty()) {
            std::vector<uint8_t> with;
            if (!WithXmp(bytes, xmp_, &with)) return false;
            bytes.swap(with);
        }
        const bool written = encoded && fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size() && fflush(out_) == 0;
        if (oom) throw std::bad_alloc();
        return written;
    }

    std::string refusal() const override { return refusal_; }

private:
    FILE* out_;
    WebpSettings settings_;
    WholePicture picture_;
    bool alpha_ = false;
    // Empty when there is no metadata to write; finish then keeps the encoder's output as it is.
    std::string xmp_;
    std::string refusal_;
};

}  // namespace

std::unique_ptr<PictureWriter> MakeWebpWriter(FILE* out, const WebpSettings& settings) {
    return std::make_unique<WebpWriter>(out, settings);
}
