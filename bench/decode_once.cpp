// One decode of one benchmark kind, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect=VwStreamRead tga_decode_once KIND SIZE
//
// KIND is the line of the benchmark's table, from 0. Prints the delivered
// bytes, the figure the instruction count is divided by.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_kinds.h"
#include "bench/image_sink.h"
#include "read/decoder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tga_decode_once KIND SIZE\n");
        for (size_t k = 0; k < std::size(kKinds); ++k) fprintf(stderr, "  %zu  %s\n", k, kKinds[k].name);
        return EXIT_FAILURE;
    }
    const size_t kind = strtoul(argv[1], nullptr, 10);
    const long size = strtol(argv[2], nullptr, 10);
    if (kind >= std::size(kKinds) || size < 1 || size > UINT16_MAX) {
        fprintf(stderr, "tga_decode_once: no such kind or size\n");
        return EXIT_FAILURE;
    }
    std::string error;
    const auto library = FilterLibrary::Load(TGA_FILTER_PATH, &error);
    if (library == nullptr) {
        fprintf(stderr, "tga_decode_once: %s\n", error.c_str());
        return EXIT_FAILURE;
    }
    std::vector<uint8_t> file = BenchFile(kind, static_cast<uint16_t>(size));
    if (file.empty()) {
        fprintf(stderr, "tga_decode_once: %s is not installed\n", kRealPhotographPath);
        return EXIT_FAILURE;
    }
    BufferStream stream(std::move(file));
    DecodeError decodeError;
    const auto decoder = Decoder::Open(*library, stream, &decodeError);
    if (decoder == nullptr) {
        fprintf(stderr, "tga_decode_once: %s\n", decodeError.message.c_str());
        return EXIT_FAILURE;
    }
    ImageSink sink(DeliveredBytes(kKinds[kind], decoder->description().width, decoder->description().height),
                   ImageSink::Memory::Warm);
    decoder->read(sink);
    if (!decoder->complete()) {
        fprintf(stderr, "tga_decode_once: not every row was delivered\n");
        return EXIT_FAILURE;
    }
    printf("%s: %llu delivered bytes\n", kKinds[kind].name,
           static_cast<unsigned long long>(DeliveredBytes(kKinds[kind], static_cast<uint32_t>(size),
                                                          static_cast<uint32_t>(size))));
    return EXIT_SUCCESS;
}
