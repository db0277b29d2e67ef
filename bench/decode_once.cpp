// One decode of one benchmark kind, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect=VwStreamRead tga_decode_once KIND SIZE
//   valgrind --tool=callgrind --toggle-collect=tga_read_file tga_decode_once KIND SIZE tga_read_file
//   valgrind --tool=callgrind --toggle-collect='StbLoadFile*' tga_decode_once KIND SIZE stbi_load
//
// KIND is the line of the benchmark's table, from 0. The first decodes
// through the routine table from memory and prints the delivered bytes, the
// figure the instruction count is divided by; the other two load the file
// from disk to RGBA, as the benchmark's last lines do, and print its pixels.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_kinds.h"
#include "bench/image_sink.h"
#include "bench/stb_baseline.h"
#include "read/decoder.h"
#include "read/tga_read.h"

namespace {

enum class Way { Filter, ReadFile, StbLoad };

int DecodeThroughFilter(size_t kind, std::vector<uint8_t> file) {
    std::string error;
    const auto library = FilterLibrary::Load(TGA_FILTER_PATH, &error);
    if (library == nullptr) {
        fprintf(stderr, "tga_decode_once: %s\n", error.c_str());
        return EXIT_FAILURE;
    }
    BufferStream stream(std::move(file));
    DecodeError decodeError;
    const auto decoder = Decoder::Open(*library, stream, &decodeError);
    if (decoder == nullptr) {
        fprintf(stderr, "tga_decode_once: %s\n", decodeError.message.c_str());
        return EXIT_FAILURE;
    }
    const uint32_t width = decoder->description().width, height = decoder->description().height;
    ImageSink sink(DeliveredBytes(kKinds[kind], width, height), ImageSink::Memory::Warm);
    decoder->read(sink);
    if (!decoder->complete()) {
        fprintf(stderr, "tga_decode_once: not every row was delivered\n");
        return EXIT_FAILURE;
    }
    printf("%s: %llu delivered bytes\n", kKinds[kind].name,
           static_cast<unsigned long long>(DeliveredBytes(kKinds[kind], width, height)));
    return EXIT_SUCCESS;
}

// The file on disk, RGBA out, by tga_read_file or by stbi_load.
int LoadToRgba(size_t kind, const std::vector<uint8_t>& file, Way way) {
    constexpr int kRgba = 4;
    const char* dir = getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tga_decode_once-" +
                             std::to_string(getpid()) + ".tga";
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr || fwrite(file.data(), 1, file.size(), out) != file.size() || fclose(out) != 0) {
        fprintf(stderr, "tga_decode_once: cannot write %s\n", path.c_str());
        return EXIT_FAILURE;
    }
    uint64_t pixels = 0;
    if (way == Way::ReadFile) {
        uint32_t width = 0, height = 0;
        tga_status status = TGA_OK;
        void* rgba = tga_read_file(path.c_str(), TGA_RGBA8, &width, &height, nullptr, &status);
        if (rgba != nullptr && status == TGA_OK) pixels = uint64_t{width} * height;
        tga_read_free(rgba);
    } else {
        StbKeptMemory kept;
        pixels = StbLoadFile(path.c_str(), kRgba, &kept) / kRgba;
    }
    remove(path.c_str());
    if (pixels == 0) {
        fprintf(stderr, "tga_decode_once: the file could not be loaded\n");
        return EXIT_FAILURE;
    }
    printf("%s: %llu pixels\n", kKinds[kind].name, static_cast<unsigned long long>(pixels));
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    Way way = Way::Filter;
    if (argc == 4 && std::string_view(argv[3]) == "tga_read_file") {
        way = Way::ReadFile;
    } else if (argc == 4 && std::string_view(argv[3]) == "stbi_load") {
        way = Way::StbLoad;
    } else if (argc != 3) {
        fprintf(stderr, "usage: tga_decode_once KIND SIZE [tga_read_file | stbi_load]\n");
        for (size_t k = 0; k < std::size(kKinds); ++k) fprintf(stderr, "  %zu  %s\n", k, kKinds[k].name);
        return EXIT_FAILURE;
    }
    const size_t kind = strtoul(argv[1], nullptr, 10);
    const long size = strtol(argv[2], nullptr, 10);
    if (kind >= std::size(kKinds) || size < 1 || size > UINT16_MAX) {
        fprintf(stderr, "tga_decode_once: no such kind or size\n");
        return EXIT_FAILURE;
    }
    std::vector<uint8_t> file = BenchFile(kind, static_cast<uint16_t>(size));
    if (file.empty()) {
        fprintf(stderr, "tga_decode_once: %s is not installed\n", kRealPhotographPath);
        return EXIT_FAILURE;
    }
    if (way == Way::Filter) return DecodeThroughFilter(kind, std::move(file));
    return LoadToRgba(kind, file, way);
}
