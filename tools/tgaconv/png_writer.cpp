/*
 * Encodes a picture as an 8-bit PNG by driving libpng over a stdio stream. Calls must come in the
 * order begin(), the rows from top to bottom, then finish(): begin() sends everything that
 * precedes the pixels, each row is compressed as it arrives, and finish() closes the PNG and
 * flushes the stream. good_ links these steps: it turns true once the header is out, and a failure
 * turns it false, so later calls give up without entering libpng again. The functions at the end
 * choose the default settings, look up filter names and create the writer.
 */
#include <png.h>

#include <zlib.h>

#include <csetjmp>
#include <vector>

#include "tools/tgaconv/picture_writer.h"

namespace {

constexpr int kDefaultZlibLevel = 6;
// A bigger buffer than libpng's 8 KiB means fewer, larger zlib calls.
constexpr size_t kZlibBufferBytes = 256 * 1024;

int PngColourType(OutputColour colour) {
    switch (colour) {
        case OutputColour::Grey: return PNG_COLOR_TYPE_GRAY;
        case OutputColour::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        // Transparency of a palette picture is no colour type of its own in PNG: writeHeader adds
        // it as a separate tRNS chunk.
        case OutputColour::Palette: return PNG_COLOR_TYPE_PALETTE;
        case OutputColour::Rgb: return PNG_COLOR_TYPE_RGB;
        case OutputColour::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    // Reached just for a value outside the enum; with no default case above, the compiler can warn
    // when a colour is added.
    return PNG_COLOR_TYPE_RGB;
}

// libpng reports errors by longjmp: each call into it sits in a function of
// its own, with nothing in its frame that needs destroying.
class PngWriter final : public PictureWriter {
public:
    PngWriter(FILE* out, const PngSettings& settings) : out_(out), settings_(settings) {
        // When this gives null, info_ stays null as well, so begin() can test info_ alone for both
        // failures.
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngWriter::OnError, &PngWriter::OnWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    // libpng accepts null pointers here, so this also suits a constructor that got only halfway.
    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    bool begin(const OutputLayout& layout) override {
        if (info_ == nullptr) return false;
        std::vector<png_color> palette;
        for (const Rgb& c : layout.palette) palette.push_back({c.red, c.green, c.blue});
        // libpng copies the texts when they are set; these outlive that call.
        std::vector<png_text> texts;
        // Latin-1 text goes into a tEXt chunk and other text into iTXt, which holds UTF-8, both
        // uncompressed. The length belongs in the field for the chosen kind, and the other stays
        // 0.
        for (const PictureText& t : layout.metadata.texts) {
            png_text text{};
            text.compression = t.latin1 ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
            text.key = const_cast<char*>(t.key.c_str());
            text.text = const_cast<char*>(t.text.c_str());
            text.text_length = t.latin1 ? t.text.size() : 0;
            text.itxt_length = t.latin1 ? 0 : t.text.size();
            texts.push_back(text);
        }
        // The vectors live in this frame and not in writeHeader's: a longjmp lands in writeHeader,
        // which returns normally, and they are then freed here.
        return good_ = writeHeader(layout, palette.data(), static_cast<int>(palette.size()), texts);
    }

    // The row number is ignored, since libpng counts rows itself: they must come in order, without
    // gaps. libpng takes a bare pointer, so `bytes` must hold the full width times the channels,
    // e.g. 300 bytes for 100 RGB pixels.
    bool row(uint32_t, std::span<const uint8_t> bytes) override {
        if (!good_) return false;
        return good_ = writeRow(bytes.data());
    }

    bool finish() override {
        if (!good_) return false;
        // The order matters: libpng's last chunk must be in the stream before fflush pushes it
        // out, and ferror also reports a write that failed earlier.
        return good_ = writeEnd() && fflush(out_) == 0 && ferror(out_) == 0;
    }

private:
    // libpng requires that its error handler never returns; the 1 makes the setjmp of the running
    // wrapper answer true, and that wrapper returns false.
    static void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    // Replaces libpng's default handler, which would print warnings on standard error.
    static void OnWarning(png_structp, png_const_charp) {}

    bool writeHeader(const OutputLayout& layout, const png_color* palette, int entries, std::vector<png_text>& texts) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, out_);
        png_set_compression_level(png_, settings_.zlibLevel);
        png_set_compression_buffer_size(png_, kZlibBufferBytes);
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, settings_.filters);
        png_set_compression_strategy(png_, settings_.zlibStrategy);
        // The header fields come before the palette, because libpng checks the palette's size
        // against the colour type and depth set here.
        png_set_IHDR(png_, info_, layout.width, layout.height, 8, PngColourType(layout.colour), PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        if (layout.colour == OutputColour::Palette) png_set_PLTE(png_, info_, palette, entries);
        // The alpha list may be shorter than the palette: with 2 alphas for 256 colours, entries 2
        // to 255 are opaque.
        if (layout.colour == OutputColour::Palette && !layout.paletteAlpha.empty()) {
            png_set_tRNS(png_, info_, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()), nullptr);
        }
        setMetadata(layout.metadata, texts);
        // Writes the chunks set so far, so metadata has to be set above this call; writeEnd passes
        // no info that could add more.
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
            // With the unit unknown, the two numbers give just the pixel's shape: 2 and 1 mean
            // twice as many pixels per unit across as down.
            png_set_pHYs(png_, info_, m.pixelsPerUnit->first, m.pixelsPerUnit->second, PNG_RESOLUTION_UNKNOWN);
        }
    }

    bool writeRow(const uint8_t* bytes) {
        // Set anew for each row, since the jump target of an earlier call lies in a frame that has
        // returned.
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_row(png_, bytes);
        return true;
    }

    bool writeEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return true;
    }

    FILE* out_;
    PngSettings settings_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool good_ = false;
};

}  // namespace

// Sub is the cheapest filter that still predicts, and with zlib's default
// strategy (libpng would choose Z_FILTERED) it gave both the fastest and the
// smallest files on photographs at level 6.
PngSettings DefaultPngSettings() { return {kDefaultZlibLevel, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY}; }

// Names match exactly, case included; for an unknown one `*filters` is left untouched.
bool PngFilterNamed(const std::string& name, int* filters) {
    static constexpr struct {
        const char* name;
        int filters;
    } kFilters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                    {"avg", PNG_FILTER_AVG},   {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
    for (const auto& f : kFilters) {
        if (name == f.name) {
            *filters = f.filters;
            return true;
        }
    }
    return false;
}

// Never answers null when libpng could not be set up; that failure shows as false from begin().
std::unique_ptr<PictureWriter> MakePngWriter(FILE* out, const PngSettings& settings) {
    return std::make_unique<PngWriter>(out, settings);
}
