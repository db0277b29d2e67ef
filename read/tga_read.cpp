// The C API of tga_read.h. A first cut: arguments are checked and every
// status has its text; the readers follow.
#include "read/tga_read.h"

#include <cstdlib>

#define TGA_READ_API extern "C" __attribute__((visibility("default")))

struct tga_reader {
    const char* message = "reading is not built yet";
};

TGA_READ_API const char* tga_status_text(tga_status status) {
    switch (status) {
        case TGA_OK: return "ok";
        case TGA_INCOMPLETE: return "data ended early";
        case TGA_NOT_TGA: return "not a TGA file";
        case TGA_UNSUPPORTED: return "unsupported TGA file";
        case TGA_TOO_LARGE: return "image too large";
        case TGA_OUT_OF_MEMORY: return "out of memory";
        case TGA_IO_ERROR: return "input/output error";
        case TGA_NO_FILTER: return "filter not found";
        case TGA_BAD_ARGUMENT: return "bad argument";
    }
    return "unknown status";
}

TGA_READ_API void* tga_read_file(const char* path, tga_format, uint32_t*, uint32_t*, tga_format*, tga_status* status) {
    if (status != nullptr) *status = path == nullptr ? TGA_BAD_ARGUMENT : TGA_UNSUPPORTED;
    return nullptr;
}

TGA_READ_API void tga_read_free(void* pixels) { free(pixels); }

TGA_READ_API tga_status tga_read_open_file(const char* path, const tga_options*, tga_reader** reader) {
    if (reader == nullptr || path == nullptr) return TGA_BAD_ARGUMENT;
    *reader = nullptr;
    return TGA_UNSUPPORTED;
}

TGA_READ_API tga_status tga_read_open_memory(const void* data, size_t, const tga_options*, tga_reader** reader) {
    if (reader == nullptr || data == nullptr) return TGA_BAD_ARGUMENT;
    *reader = nullptr;
    return TGA_UNSUPPORTED;
}

TGA_READ_API tga_status tga_read_open_io(const tga_io* io, void*, const tga_options*, tga_reader** reader) {
    if (reader == nullptr || io == nullptr) return TGA_BAD_ARGUMENT;
    *reader = nullptr;
    return TGA_UNSUPPORTED;
}

TGA_READ_API const tga_info* tga_read_info(const tga_reader*) { return nullptr; }

TGA_READ_API tga_status tga_read_rows(tga_reader* reader, tga_format, void* rows, size_t, uint32_t, uint32_t* delivered) {
    if (delivered != nullptr) *delivered = 0;
    return reader == nullptr || rows == nullptr ? TGA_BAD_ARGUMENT : TGA_UNSUPPORTED;
}

TGA_READ_API const char* tga_read_message(const tga_reader* reader) { return reader == nullptr ? "" : reader->message; }

TGA_READ_API const char* tga_read_info_json(const tga_reader*) { return nullptr; }

TGA_READ_API void tga_read_close(tga_reader* reader) { delete reader; }
