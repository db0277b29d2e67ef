// Our own deflates, run-length and long-match, on any bytes: zlib's
// inflater gives them back from the finished stream and from the
// sync-ended one followed by a final block, and the stream is never much
// larger than the bytes stored. The long-match deflater is the same one
// for every input, as a thread's is from band to band.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/tgaconv/encode/long_match_deflate.h"
#include "tools/tgaconv/encode/run_length_deflate.h"

namespace {

// A final fixed block with nothing in it: what ends a stream that went on.
constexpr uint8_t kEmptyFinalFixedBlock[] = {0x03, 0x00};
// Stored blocks cost five bytes each of 65535, and the stream a few more.
constexpr size_t kStoredBlockBytes = 65535;
constexpr size_t kStoredHeaderBytes = 5;
constexpr size_t kStreamSlack = 16;

bool InflatesTo(const std::vector<uint8_t>& raw, const uint8_t* data, size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> back(size + 1);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int result = inflate(&z, Z_FINISH);
    const size_t made = back.size() - z.avail_out;
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole && made == size && std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(made), data);
}

}  // namespace

// libFuzzer brings the C++ library in ahead of the shared sanitizer runtime,
// which still starts first: the order check only stands in the way (as in
// fuzzer_support.cpp, which this fuzzer does without: it loads no filter).
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }

template <typename Deflate>
void Check(const uint8_t* data, size_t size, Deflate deflate) {
    const std::span<const uint8_t> bytes(data, size);
    std::vector<uint8_t> finished;
    deflate(bytes, true, finished);
    if (!InflatesTo(finished, data, size)) abort();
    if (finished.size() > size + (size / kStoredBlockBytes + 1) * kStoredHeaderBytes + kStreamSlack) abort();
    std::vector<uint8_t> goesOn;
    deflate(bytes, false, goesOn);
    goesOn.insert(goesOn.end(), std::begin(kEmptyFinalFixedBlock), std::end(kEmptyFinalFixedBlock));
    if (!InflatesTo(goesOn, data, size)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(data, size, RunLengthDeflate);
    static LongMatchDeflater longMatch;
    Check(data, size, [](std::span<const uint8_t> b, bool last, std::vector<uint8_t>& out) { longMatch.deflate(b, last, out); });
    return 0;
}
