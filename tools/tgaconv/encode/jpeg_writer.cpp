/*
 * Gathers the whole picture in memory and compresses it in one call when the last row is in.
 * begin() settles the sample format from the layout and the background, row() passes rows on to
 * the WholePicture, and finish() encodes and writes to the FILE, which it flushes but does not
 * close. A picture whose alpha was kept is checked for opacity first and refused if any pixel
 * fails.
 */
#include "tools/tgaconv/encode/jpeg_writer.h"

#include <turbojpeg.h>

#include <new>
#include <string>

#include "format/alpha.h"
#include "tools/tgaconv/encode/whole_picture.h"

namespace {

constexpr uint32_t kByteMask = 0xff;
constexpr uint32_t kGreenShift = 8;
constexpr uint32_t kRedShift = 16;
constexpr uint64_t kRgbaBytes = 4;
constexpr uint64_t kAlphaByte = 3;

bool GreyColour(uint32_t rgb) {
    const uint32_t b = rgb & kByteMask;
    // 0x808080 is grey, 0x808081 is not.
    return ((rgb >> kGreenShift) & kByteMask) == b && ((rgb >> kRedShift) & kByteMask) == b;
}

class JpegWriter final : public PictureWriter {
public:
    JpegWriter(FILE* out, const JpegSettings& settings) : out_(out), settings_(settings) {}

    bool begin(const PictureLayout& layout) override {
        // Without a background the alpha is kept to see, once the picture is
        // whole, whether any pixel is less than opaque.
        keptAlpha_ = HasAlpha(layout) && !settings_.background;
        // Grey with alpha stays grey only over a grey background. Reading the background relies on
        // HasAlpha() holding for GreyAlpha: with keptAlpha_ false, one must then be set.
        grey_ = !keptAlpha_ && (layout.colour == PictureColour::Grey ||
                                (layout.colour == PictureColour::GreyAlpha && GreyColour(*settings_.background)));
        picture_.begin(layout, keptAlpha_ ? Samples::Rgba : grey_ ? Samples::Grey : Samples::Rgb, settings_.background);
        return true;
    }

    bool row(uint32_t y, std::span<const uint8_t> bytes) override {
        picture_.row(y, bytes);
        return true;
    }

    bool finish() override {
        // This leaves a reason in refusal_; a failure to compress or write also returns false but
        // leaves it empty.
        if (keptAlpha_ && !Opaque()) {
            refusal_ = "the picture has alpha, which JPEG cannot hold: --background COLOUR composites it onto a "
                       "colour, --alpha drop leaves it out";
            return false;
        }
        tjhandle handle = tjInitCompress();
        if (handle == nullptr) throw std::bad_alloc();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // RGBX makes the library skip the fourth byte, which is known to be opaque by now.
        const int failed = tjCompress2(handle, picture_.data(), static_cast<int>(picture_.width()),
                                       static_cast<int>(picture_.stride()), static_cast<int>(picture_.height()),
                                       grey_ ? TJPF_GRAY : keptAlpha_ ? TJPF_RGBX : TJPF_RGB, &jpeg, &size, grey_ ? TJSAMP_GRAY : TJSAMP_420,
                                       settings_.quality, 0);
        tjDestroy(handle);
        // A failed compression skips the write. The flush brings out errors of buffered data while
        // they can still be reported.
        const bool written = failed == 0 && fwrite(jpeg, 1, size, out_) == size && fflush(out_) == 0;
        // The library allocated this buffer, so it is released on failure as well, and by its own
        // function.
        tjFree(jpeg);
        return written;
    }

    std::string refusal() const override { return refusal_; }

private:
    bool Opaque() const {
        const uint8_t* p = picture_.data();
        // The size is multiplied in 64 bits. Stepping by four across row ends needs a stride that
        // is a whole number of pixels.
        for (uint64_t i = 0, n = uint64_t{picture_.stride()} * picture_.height(); i < n; i += kRgbaBytes) {
            if (p[i + kAlphaByte] != kOpaqueAlpha) return false;
        }
        return true;
    }

    FILE* out_;
    JpegSettings settings_;
    WholePicture picture_;
    bool grey_ = false;
    bool keptAlpha_ = false;
    std::string refusal_;
};

}  // namespace

std::unique_ptr<PictureWriter> MakeJpegWriter(FILE* out, const JpegSettings& settings) {
    return std::make_unique<JpegWriter>(out, settings);
}
