// Writes the seed corpus of the fuzzers: the picture set, each file once
// with plain steering and once with steering that stops, checkpoints and
// restores; and a few steering prefixes over tiny files.
//   make_seed_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/host_sequence.h"
#include "tests/support/picture_set.h"

namespace {

constexpr uint16_t kSeedWidth = 7;
constexpr uint16_t kSeedHeight = 5;

using Steering = std::vector<uint8_t>;

// Plain; stop after every row and restore into a second instance; a failed
// read; the row buffer refused; a damaged save area.
const std::vector<std::pair<const char*, Steering>> kSteerings = {
    {"plain", {0, 7, 0, 0, 0, 0, 0, 0}},
    {"stop-restore2", {0xFF, 7, 4, 0, 0, 0x52, 0, 0}},
    {"stop-restore1", {0x55, 3, 0, 0, 0, 0x81, 0, 0}},
    {"failread", {0, 7, 0, 0, 2, 0, 0, 0}},
    {"norowbuf", {0, 7, 0, 3, 0, 0, 0, 0}},
    {"damaged", {0xFF, 7, 0, 0, 0, 0x72, 3, 0x40}},
};

bool Write(const std::filesystem::path& path, const Steering& steer, const std::vector<uint8_t>& file) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(steer.data()), static_cast<std::streamsize>(steer.size()));
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    bool ok = true;
    for (const NamedFile& picture : WriterPictureSet(kSeedWidth, kSeedHeight)) {
        for (const auto& [name, steer] : kSteerings) {
            ok &= Write(folder / (picture.name + "." + name), steer, picture.bytes);
        }
    }
    // Tiny files: three bytes open as 65535 x 65535, no bytes as image type 255.
    ok &= Write(folder / "tiny-3-bytes", kSteerings[1].second, {0, 0, 2});
    ok &= Write(folder / "tiny-empty", kSteerings[0].second, {});
    ok &= Write(folder / "steering-only", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {});
    if (!ok) fprintf(stderr, "%s: cannot write the corpus\n", folder.c_str());
    return ok ? 0 : 1;
}
