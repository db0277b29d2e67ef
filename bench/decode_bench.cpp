// Decoding through the routine table, beside memcpy of the decoded bytes and
// stb_image decoding the same file from memory, in the same run. Both sides
// are measured twice:
//   warm: our host writes into an image it keeps, stb_image's allocations
//         come from blocks kept between decodes;
//   cold: our host allocates its image for every decode, stb_image
//         allocates through malloc, as it ships.
// The filter's time over each baseline's is a counter on its line and a
// table at the end (lower is better).
//
//   tga_bench [--image_size=N] [benchmark flags]    N x N pictures, 4096 by default
//
// --benchmark_out=FILE --benchmark_out_format=json keeps the same run for
// bench/chart.py; --benchmark_format=json prints it instead of the tables.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_kinds.h"
#include "bench/image_sink.h"
#include "bench/stb_baseline.h"
#include "read/tga_read.h"
#include "read/decoder.h"
#include "read/filter_library.h"
#include "read/host_stream.h"

namespace {

// The side of the square pictures when no flag is given: 4096 x 4096 is 16,777,216 pixels. The
// type is 16 bits wide because BenchFile takes the side as a uint16_t.
constexpr uint16_t kDefaultImageSize = 4096;
constexpr double kPixelsPerMegapixel = 1e6;
constexpr double kMillisecondsPerSecond = 1e3;

// The kind also decoded with one read call per row.
constexpr size_t kRowCallsKind = 2;

// Set by TakeImageSize before anything is registered and left alone afterwards. File() remembers
// the kind but not the size, so a change between benchmarks would leave a picture of the old size
// in its cache.
uint16_t g_imageSize = kDefaultImageSize;

// Loads the filter on the first call and hands out the same instance from then on, so decoders can
// keep referring to it until the process ends. A failed load ends the program, since none of the
// filter's lines could be measured without it.
const FilterLibrary& Library() {
    static const std::unique_ptr<FilterLibrary> library = [] {
        std::string error;
        auto loaded = FilterLibrary::Load(TGA_FILTER_PATH, &error);
        if (loaded == nullptr) {
            fprintf(stderr, "tga_bench: %s\n", error.c_str());
            exit(EXIT_FAILURE);
        }
        return loaded;
    }();
    return *library;
}

// The file of one kind. Benchmarks of a kind run one after another, so only
// the latest is kept: all of them at once would not fit small machines.
const std::vector<uint8_t>& File(size_t kind) {
    // SIZE_MAX is no index into kKinds, so the first call generates a file whatever kind it asks
    // for.
    static size_t cachedKind = SIZE_MAX;
    static std::vector<uint8_t> cached;
    if (cachedKind != kind) {
        // The old file is dropped before the new one is generated, so that the two need not fit in
        // memory together. A reference returned earlier shows the new kind's bytes after this, so
        // callers must not hold one across a change of kind.
        cached.clear();
        cached.shrink_to_fit();
        cached = BenchFile(kind, g_imageSize);
        cachedKind = kind;
    }
    return cached;
}

// One factor is widened first because uint16_t operands would be multiplied as int: 65535 x 65535
// is 4,294,836,225, more than a 32-bit int holds.
uint64_t Pixels() { return uint64_t{g_imageSize} * g_imageSize; }

// The counter is given the pixels of one iteration. The rate flag makes the library multiply that
// by the iterations and divide by the time, so the line shows pixels per second however many
// iterations were run.
void CountPixels(benchmark::State& state) {
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(Pixels()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

enum class Memory { Warm, Cold };

// One decode into `sink`; false, with the error given to `state`, when it failed.
bool DecodeOnce(benchmark::State& state, BufferStream& stream, ImageSink& sink, bool rowPerCall) {
    // Opening the decoder belongs to the measured work: each call opens a new one on the caller's
    // stream, so header handling is timed together with the rows.
    DecodeError error;
    const std::unique_ptr<Decoder> decoder = Decoder::Open(Library(), stream, &error);
    if (decoder == nullptr) {
        state.SkipWithError(error.message.c_str());
        return false;
    }
    // This has to come before read(), which delivers the whole picture in one go.
    if (rowPerCall) decoder->setRowsPerCall(1);
    decoder->read(sink);
    // read() hands back no result here, so a decode cut short shows up only through complete().
    // Without this test a partial decode would count as a fast one.
    if (!decoder->complete()) {
        state.SkipWithError("the filter did not deliver every row");
        return false;
    }
    // Nothing reads the image afterwards. These two calls make the compiler treat the pixels as
    // used and memory as observed, so it cannot drop the stores being timed.
    benchmark::DoNotOptimize(sink.data());
    benchmark::ClobberMemory();
    return true;
}

// Runs one filter benchmark. Where the sink is constructed is the whole difference between warm
// and cold: outside the loop its memory serves every iteration, inside the loop each iteration
// pays for its own.
void DecodeWithFilter(benchmark::State& state, size_t kind, Memory memory, bool rowPerCall) {
    BufferStream stream(File(kind));
    const uint64_t bytes = DeliveredBytes(kKinds[kind], g_imageSize, g_imageSize);
    if (memory == Memory::Warm) {
        ImageSink sink(bytes, ImageSink::Memory::Warm);
        for (auto _ : state) {
            // SkipWithError does not leave the loop by itself, so a failed decode has to break out
            // of it.
            if (!DecodeOnce(state, stream, sink, rowPerCall)) break;
        }
    } else {
        for (auto _ : state) {
            // Constructed and destroyed within the iteration, so the allocation, the first touch
            // of its pages and the release are all timed.
            ImageSink sink(bytes, ImageSink::Memory::Cold);
            if (!DecodeOnce(state, stream, sink, rowPerCall)) break;
        }
    }
    CountPixels(state);
}

// The memcpy baseline copies as many bytes as the filter delivers for this kind, not the size of
// the file, so x_memcpy compares equal amounts of output.
void CopyDecodedSize(benchmark::State& state, size_t kind) {
    const uint64_t bytes = DeliveredBytes(kKinds[kind], g_imageSize, g_imageSize);
    // Both vectors are filled when constructed, so their pages have been touched before the timing
    // starts and the loop measures copying alone.
    const std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 0);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

// Times stb_image on the same bytes the filter gets. A null `blocks` selects the cold case;
// otherwise `kept` outlives the loop and its blocks serve each decode. StbDecode returning 0 is
// taken as failure.
void DecodeWithStb(benchmark::State& state, size_t kind, Memory memory) {
    const std::vector<uint8_t>& file = File(kind);
    StbKeptMemory kept;
    StbKeptMemory* blocks = memory == Memory::Warm ? &kept : nullptr;
    // The first decode makes the kept blocks; it is not timed.
    if (blocks != nullptr && StbDecode(file, blocks) == 0) {
        state.SkipWithError("stb_image could not decode the file");
        return;
    }
    for (auto _ : state) {
        if (StbDecode(file, blocks) == 0) {
            state.SkipWithError("stb_image could not decode the file");
            break;
        }
    }
    // The label marks lines where the two decoders do not do equal work. A raw 24-bit kind gets
    // "stb_image swaps red and blue", while a grey kind gets no label.
    if (!StbDoesTheSame(kKinds[kind])) state.SetLabel(std::string("stb_image ") + StbDoesBesides(kKinds[kind]));
    CountPixels(state);
}

// libtga-read beside stb_image, one call each from a file on disk to RGBA:
// tga_read_file(path, TGA_RGBA8) against stbi_load(path, ..., 4). Warm, both
// sides: stb_image's blocks are kept, and malloc keeps what
// tga_read_file's pixels were freed to (these run last, so that no cold
// line sees the heap kept).
std::string KindFile(size_t kind) {
    // All kinds share one path, and this remembers which kind it holds. Calling KindFile for
    // another kind overwrites the file, so a returned path is good for its kind only until then.
    static size_t writtenKind = SIZE_MAX;
    const char* dir = getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tga_bench-" +
                             std::to_string(getpid()) + ".tga";
    // The static makes the handler register once. atexit takes a plain function pointer, so the
    // lambda can capture nothing and builds the path again; both expressions must stay the same or
    // the file is left behind.
    static const bool removedAtExit = [] {
        atexit([] {
            const char* d = getenv("TMPDIR");
            remove((std::string(d != nullptr && *d != '\0' ? d : "/tmp") + "/tga_bench-" + std::to_string(getpid()) + ".tga").c_str());
        });
        return true;
    }();
    (void)removedAtExit;
    if (writtenKind != kind) {
        const std::vector<uint8_t>& bytes = File(kind);
        FILE* out = fopen(path.c_str(), "wb");
        // fclose is part of the test because buffered bytes may reach the disk only then, and a
        // full disk can show up as late as that.
        if (out == nullptr || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0) {
            fprintf(stderr, "tga_bench: cannot write %s\n", path.c_str());
            exit(EXIT_FAILURE);
        }
        writtenKind = kind;
    }
    return path;
}

// Both thresholds hold for the whole process and are not put back. The first is the size from
// which malloc maps a block separately, the second how much free memory at the top of the heap it
// keeps before returning it to the system.
void KeepFreedMemory() {
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, INT32_MAX);
        mallopt(M_TRIM_THRESHOLD, INT32_MAX);
        return true;
    }();
    (void)kept;
}

// Times the library's whole path from file name to RGBA pixels. KindFile runs before the loop, so
// generating and writing the picture is not timed, but opening and reading it is.
void ReadFileWithLibrary(benchmark::State& state, size_t kind) {
    KeepFreedMemory();
    const std::string path = KindFile(kind);
    uint32_t width = 0, height = 0;
    tga_format format = TGA_FORMAT_AUTO;
    tga_status status = TGA_OK;
    // An untimed first call, its pixels freed at once, so that the loop starts with the file
    // already read and the heap already used.
    tga_read_free(tga_read_file(path.c_str(), TGA_RGBA8, &width, &height, &format, &status));
    for (auto _ : state) {
        void* pixels = tga_read_file(path.c_str(), TGA_RGBA8, &width, &height, &format, &status);
        if (pixels == nullptr || status != TGA_OK) {
            state.SkipWithError(tga_status_text(status));
            tga_read_free(pixels);
            break;
        }
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        tga_read_free(pixels);
    }
    CountPixels(state);
}

// The counterpart of ReadFileWithLibrary on the same file. The untimed first load fills `kept`,
// whose blocks the timed loads then reuse, and it catches a file that cannot be loaded before the
// loop begins.
void LoadFileWithStb(benchmark::State& state, size_t kind) {
    constexpr int kRgba = 4;
    KeepFreedMemory();
    const std::string path = KindFile(kind);
    StbKeptMemory kept;
    if (StbLoadFile(path.c_str(), kRgba, &kept) == 0) {
        state.SkipWithError("stb_image could not load the file");
        return;
    }
    for (auto _ : state) {
        if (StbLoadFile(path.c_str(), kRgba, &kept) == 0) {
            state.SkipWithError("stb_image could not load the file");
            break;
        }
    }
    CountPixels(state);
}

// The name is also the key by which RatioReporter finds a time, so registration and lookup must
// both build it here. For kind 0 the baseline is "stbi_load 4 warm | raw grey 8-bit".
std::string LibraryBenchName(bool library, size_t kind) {
    return std::string(library ? "tga_read_file RGBA warm" : "stbi_load 4 warm") + " | " + kKinds[kind].name;
}

// stb_image is registered before the library for each kind, so its time is already recorded when
// the library's line is reported and x_stb can be worked out.
void RegisterLibrary() {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        if (!KindAvailable(kKinds[k])) continue;
        benchmark::RegisterBenchmark(LibraryBenchName(false, k).c_str(), LoadFileWithStb, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(LibraryBenchName(true, k).c_str(), ReadFileWithLibrary, k)->Unit(benchmark::kMillisecond);
    }
}

// BenchName uses the enumerator's value as an index into kRoleNames, so the two lists must keep
// the same order and length.
enum class Role { Memcpy, StbWarm, FilterWarm, StbCold, FilterCold, FilterRowCalls };
constexpr const char* kRoleNames[] = {"memcpy",         "stb_image warm", "filter warm",
                                      "stb_image cold", "filter cold",    "filter warm, a read call per row"};

std::string BenchName(Role role, size_t kind) {
    return std::string(kRoleNames[static_cast<size_t>(role)]) + " | " + kKinds[kind].name;
}

// Adds the ratios to the baselines of the same run to the filter's lines,
// and prints the tables once every benchmark has run. With repetitions the
// medians are compared.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    // The library calls this as results come in. The runs arrive const, so a copy gets the extra
    // counters and is then printed. Times are recorded before ratios are taken, because Ratio
    // looks up the current line's time as well.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown = runs;
        for (Run& run : shown) {
            // A failed run leaves no time behind, which later keeps its row out of the tables.
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.function_name;
            // Single runs overwrite one another until a median arrives, and from then on it stays.
            // With repetitions of 10, 11 and 14 ms the entry holds 14 at first, then the median 11
            // replaces it.
            if (median || medians_.count(name) == 0) times_[name] = run.GetAdjustedCPUTime();
            if (median) medians_.insert(name);
            for (size_t k = 0; k < std::size(kKinds); ++k) {
                if (name == BenchName(Role::FilterWarm, k)) {
                    run.counters["x_memcpy"] = Ratio(name, BenchName(Role::Memcpy, k));
                    run.counters["x_stb"] = Ratio(name, BenchName(Role::StbWarm, k));
                } else if (name == BenchName(Role::FilterCold, k)) {
                    run.counters["x_stb"] = Ratio(name, BenchName(Role::StbCold, k));
                } else if (name == LibraryBenchName(true, k)) {
                    run.counters["x_stb"] = Ratio(name, LibraryBenchName(false, k));
                } else if (name == BenchName(Role::FilterRowCalls, k)) {
                    run.counters["x_one_call"] = Ratio(name, BenchName(Role::FilterWarm, k));
                }
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\nWarm: both sides decode into memory they keep.\n\n"
               "| kind | stb_image's work besides ours | MP/s | x memcpy | x stb_image |\n|---|---|---|---|---|\n");
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            const std::string filter = BenchName(Role::FilterWarm, k);
            // A kind that was filtered out, failed or is unavailable has no time and gets no row.
            // The test is also what keeps MegapixelsPerSecond from throwing, as it looks the name
            // up with at().
            if (times_.count(filter) == 0) continue;
            printf("| %s | %s | %.0f | %.2f | %.2f |\n", kKinds[k].name, StbDoesBesides(kKinds[k]),
                   MegapixelsPerSecond(filter), Ratio(filter, BenchName(Role::Memcpy, k)),
                   Ratio(filter, BenchName(Role::StbWarm, k)));
        }
        printf("\nCold: both sides allocate their image for every decode.\n\n"
               "| kind | stb_image's work besides ours | MP/s | x stb_image |\n|---|---|---|---|\n");
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            const std::string filter = BenchName(Role::FilterCold, k);
            if (times_.count(filter) == 0) continue;
            printf("| %s | %s | %.0f | %.2f |\n", kKinds[k].name, StbDoesBesides(kKinds[k]),
                   MegapixelsPerSecond(filter), Ratio(filter, BenchName(Role::StbCold, k)));
        }
        for (const BenchKind& kind : kKinds) {
            if (!KindAvailable(kind)) printf("\n%s: skipped, %s is not installed\n", kind.name, kRealPhotographPath);
        }
        PrintLibraryTable();
        const std::string rowCalls = BenchName(Role::FilterRowCalls, kRowCallsKind);
        if (times_.count(rowCalls) != 0) {
            printf("\nA read call per row, %s, warm: x%.3f the time of one read call per image\n",
                   kKinds[kRowCallsKind].name, Ratio(rowCalls, BenchName(Role::FilterWarm, kRowCallsKind)));
        }
    }

private:
    // A row needs both times, because both speeds are printed; a benchmark filter that selects
    // just one side leaves this table empty.
    void PrintLibraryTable() const {
        printf("\nOne call from a file to RGBA, warm: tga_read_file(path, TGA_RGBA8) and stbi_load(path, ..., 4).\n\n"
               "| kind | tga_read_file MP/s | stbi_load MP/s | x stbi_load |\n|---|---|---|---|\n");
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            const std::string library = LibraryBenchName(true, k), stb = LibraryBenchName(false, k);
            if (times_.count(library) == 0 || times_.count(stb) == 0) continue;
            printf("| %s | %.0f | %.0f | %.2f |\n", kKinds[k].name, MegapixelsPerSecond(library), MegapixelsPerSecond(stb),
                   Ratio(library, stb));
        }
    }

    // Time of `of` over time of `to`: 12 ms against 8 ms gives 1.50. A missing entry or a baseline
    // that is not positive gives 0, so a printed 0.00 means there was nothing to compare with.
    double Ratio(const std::string& of, const std::string& to) const {
        const auto a = times_.find(of), b = times_.find(to);
        if (a == times_.end() || b == times_.end() || b->second <= 0) return 0;
        return a->second / b->second;
    }
    // Times are per iteration in milliseconds.
    double MegapixelsPerSecond(const std::string& name) const {
        // At the default size 8 ms is 16.777216 megapixels in 0.008 s, printed as 2097. The
        // division by 1000 relies on every benchmark being registered with the millisecond unit.
        return static_cast<double>(Pixels()) / kPixelsPerMegapixel / (times_.at(name) / kMillisecondsPerSecond);
    }

    // CPU time per iteration by benchmark name, filled by ReportRuns and read again by Finalize.
    std::map<std::string, double> times_;
    // Names whose entry in times_ is already a median and must not be overwritten by a single run.
    std::set<std::string> medians_;
};

void Register(Role role, size_t kind, void (*fn)(benchmark::State&, size_t, Memory, bool), Memory memory,
              bool rowPerCall) {
    benchmark::RegisterBenchmark(BenchName(role, kind).c_str(), fn, kind, memory, rowPerCall)
        ->Unit(benchmark::kMillisecond);
}

// Within a kind, the baselines come before the filter lines that are divided by them, since
// ReportRuns needs their times by then. Keeping a kind's benchmarks together also lets File()
// generate its picture once for the group.
void RegisterAll() {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        if (!KindAvailable(kKinds[k])) {
            fprintf(stderr, "tga_bench: skipping \"%s\": %s is not installed (Debian's plasma-workspace-wallpapers)\n",
                    kKinds[k].name, kRealPhotographPath);
            continue;
        }
        benchmark::RegisterBenchmark(BenchName(Role::Memcpy, k).c_str(), CopyDecodedSize, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(BenchName(Role::StbWarm, k).c_str(), DecodeWithStb, k, Memory::Warm)
            ->Unit(benchmark::kMillisecond);
        Register(Role::FilterWarm, k, DecodeWithFilter, Memory::Warm, false);
        benchmark::RegisterBenchmark(BenchName(Role::StbCold, k).c_str(), DecodeWithStb, k, Memory::Cold)
            ->Unit(benchmark::kMillisecond);
        Register(Role::FilterCold, k, DecodeWithFilter, Memory::Cold, false);
        if (k == kRowCallsKind) Register(Role::FilterRowCalls, k, DecodeWithFilter, Memory::Warm, true);
    }
}

// Takes our own flag out of argv before the library sees the rest.
void TakeImageSize(int* argc, char** argv) {
    constexpr std::string_view kFlag = "--image_size=";
    // Arguments that are kept move down over the removed ones, starting after the program name.
    // From "tga_bench --image_size=512 --benchmark_filter=raw" argv[1] becomes the filter flag and
    // the count 2.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(kFlag)) {
            const long size = strtol(argv[i] + kFlag.size(), nullptr, 10);
            // Text without digits parses as 0 and is refused here too. The upper bound is what
            // makes the cast to uint16_t below lossless.
            if (size < 1 || size > UINT16_MAX) {
                fprintf(stderr, "tga_bench: --image_size must be 1 to 65535\n");
                exit(EXIT_FAILURE);
            }
            g_imageSize = static_cast<uint16_t>(size);
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
}

// Whether the library's own output was asked for (--benchmark_format=json or csv).
bool OtherFormatAsked(int argc, char** argv) {
    constexpr std::string_view kFlag = "--benchmark_format=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(kFlag) && arg.substr(kFlag.size()) != "console") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to precede both the registration, whose benchmarks use the size, and
    // ReportUnrecognizedArguments, which would reject the flag.
    TakeImageSize(&argc, argv);
    benchmark::AddCustomContext("image_size", std::to_string(g_imageSize));
    RegisterAll();
    RegisterLibrary();
    // Asked before Initialize, because that removes the flags it recognises from argv.
    const bool otherFormat = OtherFormatAsked(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
    // Without a reporter of ours the library picks the one its format flag names, so JSON and CSV
    // output carry neither the ratio counters nor the tables.
    if (otherFormat) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        // Colours only on a terminal, so that a log or a pipe reads clean.
        RatioReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_ColorTabular
                                                          : benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
