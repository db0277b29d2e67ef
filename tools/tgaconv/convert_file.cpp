/*
 * Turns one opened TGA input into a picture, pulling rows from a C reader and pushing them one at
 * a time into a PictureSink. The main conversion opens the reader, copies header facts into the
 * result, builds a layout, lets the sink begin, hands the decoder the budget left over, then loops
 * over the rows. Refusals and output failures come back in the ConvertResult, while exhausted
 * memory is thrown as std::bad_alloc. The sink and the decoder share one MemoryAccount, so the
 * order of those steps matters.
 */
#include "tools/tgaconv/convert_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "format/alpha.h"

namespace {

// What the reader says when memory ran out inside it: the program's own
// answer to that is said where it is caught.
constexpr const char* kReaderOutOfMemory = "out of memory";

// Closes the reader on every way out of a function, thrown exceptions included.
struct ReaderClose {
    void operator()(tga_reader* r) const { tga_read_close(r); }
};
using Reader = std::unique_ptr<tga_reader, ReaderClose>;

// TGA_INCOMPLETE is no error here: a cut-short picture still reaches the sink and ends as
// Truncated.
bool IsError(tga_status s) { return s != TGA_OK && s != TGA_INCOMPLETE; }

// A refusal of the reader: every one refuses the input, but memory that ran
// out in the reader, which the program answers as its own.
ConvertResult Refused(ConvertResult result, const tga_reader* r, tga_status s) {
    const std::string message = tga_read_message(r);
    // Both tests must hold; an out-of-memory status with any other message stays an ordinary
    // refusal that shows that message.
    if (s == TGA_OUT_OF_MEMORY && message == kReaderOutOfMemory) throw std::bad_alloc();
    result.status = s == TGA_NO_FILTER ? ExitStatus::NoFilter : ExitStatus::Refused;
    result.error = message;
    return result;
}

ConvertResult OutputFailed(ConvertResult result) {
    result.status = ExitStatus::OutputFailed;
    result.error = "cannot write the output";
    return result;
}

PictureColour ColourOf(tga_format f) {
    switch (f) {
        case TGA_GREY8: return PictureColour::Grey;
        case TGA_GREY_ALPHA8: return PictureColour::GreyAlpha;
        case TGA_RGBA8: return PictureColour::Rgba;
        case TGA_INDEX8: return PictureColour::Palette;
        default: return PictureColour::Rgb;
    }
}

constexpr uint32_t kPaletteEntryBytes = 4;

PictureLayout LayoutOf(const tga_info& info, bool strip) {
    PictureLayout layout;
    layout.colour = ColourOf(info.format);
    layout.width = info.width;
    layout.height = info.height;
    if (layout.colour == PictureColour::Palette) {
        for (uint32_t k = 0; k < info.palette_entries; ++k) {
            const uint8_t* e = info.palette + size_t{k} * kPaletteEntryBytes;
            layout.palette.push_back({e[0], e[1], e[2]});
            // Alpha is kept apart from the colours so its opaque tail can be dropped: alphas 0,
            // opaque, 128, opaque leave three entries, and a wholly opaque map leaves none.
            layout.paletteAlpha.push_back(e[3]);
        }
        while (!layout.paletteAlpha.empty() && layout.paletteAlpha.back() == kOpaqueAlpha) layout.paletteAlpha.pop_back();
    }
    if (!strip) layout.metadata = MetadataOf(info);
    return layout;
}

// Bridges the reader's C callback to the std::function whose address travels in `user`; that
// object must outlive the reader.
void Progress(uint64_t done, uint64_t total, void* user) {
    (*static_cast<const std::function<void(uint64_t, uint64_t)>*>(user))(done, total);
}

}  // namespace

// Names match exactly, case included, and `mode` is left untouched when false is returned.
bool AlphaModeNamed(const std::string& name, tga_alpha_mode* mode) {
    if (name == "auto") *mode = TGA_ALPHA_AUTO;
    else if (name == "keep") *mode = TGA_ALPHA_KEEP;
    else if (name == "drop") *mode = TGA_ALPHA_DROP;
    else return false;
    return true;
}

ConvertResult ConvertInput(OpenedInput& in, const std::string& filterPath, const ConvertSettings& settings,
                           PictureSink& sink) {
    MemoryAccount memory(settings.memoryBudget);
    return ConvertInput(in, filterPath, settings, sink, memory);
}

ConvertResult ConvertInput(OpenedInput& in, const std::string& filterPath, const ConvertSettings& settings,
                           PictureSink& sink, MemoryAccount& memory) {
    ConvertResult result;
    tga_options options{};
    // The reader takes 0 for its defaults: the least budget is a byte.
    options.memory_budget = settings.memoryBudget != 0 ? settings.memoryBudget : 1;
    options.max_pixels = settings.maxPixels;
    options.alpha = settings.alpha;
    options.flags = (settings.force ? TGA_READ_FORCE : 0u) | (settings.thumbnail ? TGA_READ_POSTAGE_STAMP : 0u);
    options.filter_path = filterPath.c_str();
    if (settings.progress) {
        options.progress = Progress;
        options.progress_user = const_cast<std::function<void(uint64_t, uint64_t)>*>(&settings.progress);
    }
    in.seek(0);
    tga_reader* opened = nullptr;
    const tga_status status = tga_read_open_io(&OpenedInput::kIo, &in, &options, &opened);
    // Owned before the status is looked at, because a failed open can still hand back a reader,
    // and Refused needs it for the message.
    const Reader reader(opened);
    if (reader == nullptr) throw std::bad_alloc();
    if (IsError(status)) return Refused(std::move(result), reader.get(), status);
    const tga_info& info = *tga_read_info(reader.get());
    // The reader takes a limit of 0 for its default: none is judged here.
    if (settings.maxPixels == 0 && uint64_t{info.image_width} * info.image_height > 0) {
        result.status = ExitStatus::Refused;
        result.error = OverPixelLimitReason(info.image_width, info.image_height, 0);
        return result;
    }
    // Filled in before the sink begins, so a failure further on still reports the header.
    result.width = info.image_width;
    result.height = info.image_height;
    result.imageType = info.image_type;
    result.pixelDepth = info.pixel_depth;
    result.alpha = info.alpha_reason;
    result.alphaCarried = info.alpha_carried != 0;
    const PictureLayout layout = LayoutOf(info, settings.strip);
    const bool bottomUp = info.orientation == TGA_BOTTOM_LEFT || info.orientation == TGA_BOTTOM_RIGHT;
    // Must precede sink.begin, which takes its share of the account. With 500 rows of 3000 bytes,
    // a bottom-up image announces 1500000 bytes; a top-down one announces 0.
    memory.setFlipWhole(bottomUp ? layout.rowBytes() * layout.height : 0);
    if (!sink.begin(layout)) return OutputFailed(std::move(result));
    // One budget: the decode turns the picture upright in what the writer
    // left (no row is read yet, so the reader takes it).
    tga_read_set_memory_budget(reader.get(), std::max<uint64_t>(memory.left(), 1));
    // One buffer serves every row and is overwritten by the next read.
    std::vector<uint8_t> row(layout.rowBytes());
    // Starts from the open's status, so TGA_INCOMPLETE is not lost if no row is read.
    tga_status read = status;
    for (uint32_t y = 0; y < layout.height; ++y) {
        uint32_t got = 0;
        read = tga_read_rows(reader.get(), TGA_FORMAT_AUTO, row.data(), row.size(), 1, &got);
        // Rows already pushed stay with the sink; nothing here takes them back.
        if (IsError(read)) return Refused(std::move(result), reader.get(), read);
        if (got == 0) break;
        if (!sink.row(y, row)) return OutputFailed(std::move(result));
    }
    // Gathered after the loop to include warnings raised while decoding, and copied before the
    // reader closes.
    for (uint32_t k = 0, n = tga_read_warning_count(reader.get()); k < n; ++k) {
        result.warnings.emplace_back(tga_read_warning(reader.get(), k));
    }
    result.banded = tga_read_banded(reader.get()) != 0;
    if (read == TGA_INCOMPLETE) result.status = ExitStatus::Truncated;
    return result;
}

bool FilterLoads(const std::string& path, std::string* error) {
    tga_options options{};
    options.filter_path = path.c_str();
    tga_reader* opened = nullptr;
    // An empty input is enough to probe the filter: only TGA_NO_FILTER counts as failure, and
    // `error` is written only then.
    const tga_status status = tga_read_open_memory(nullptr, 0, &options, &opened);
    const Reader reader(opened);
    if (status != TGA_NO_FILTER) return true;
    // "cannot load the filter PATH: why"
    const std::string message = tga_read_message(reader.get());
    // For path "f.bin", the message "cannot load the filter f.bin: no such file" is cut to "no
    // such file"; a message without that prefix is passed on whole.
    const std::string said = "cannot load the filter " + path + ": ";
    *error = message.compare(0, said.size(), said) == 0 ? message.substr(said.size()) : message;
    return false;
}
