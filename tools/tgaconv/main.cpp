// tgaconv: TGA files to PNG or PGM/PPM through the loaded filter.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/tgaconv/cli.h"
#include "tools/tgaconv/host_files.h"
#include "tools/tgaconv/output_file.h"
#include "tools/tgaconv/progress.h"
#include "tools/tgaconv/thread_pool.h"

namespace {

constexpr const char* kProgram = "tgaconv";

std::string Line(const std::string& name, const std::string& what) { return std::string(kProgram) + ": " + name + ": " + what; }

std::string BaseName(const std::string& input) {
    if (input == "-") return "stdin";
    std::string base = input.substr(input.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) base.erase(dot);
    return base;
}

std::string OutputPath(const CommandLine& cl, const std::string& input) {
    if (!cl.outputIsFolder) return cl.output;
    return cl.output + "/" + BaseName(input) + (cl.format == OutputFormat::Png ? ".png" : ".pnm");
}

int ShowInfo(const CommandLine& cl) {
    int status = 0;
    for (const std::string& name : cl.inputs) {
        std::string error;
        auto stream = OpenInput(name, &error);
        const auto header = stream != nullptr ? ReadStreamHeader(*stream) : std::nullopt;
        if (!header) {
            fprintf(stderr, "%s\n", Line(name, stream == nullptr ? error : "empty file").c_str());
            status = std::max(status, static_cast<int>(ConvertStatus::Refused));
            continue;
        }
        if (cl.json) {
            printf("%s\n", HeaderJson(*header, stream->size(), name).c_str());
        } else {
            if (cl.inputs.size() > 1) printf("%s:\n", name.c_str());
            printf("%s", HeaderText(*header, stream->size()).c_str());
        }
    }
    return status;
}

class Converter {
public:
    // `jobs` files at once share the cores, and each file's memory budget
    // is shared between the decode and the PNG writer's bands.
    Converter(const CommandLine& cl, const FilterLibrary& library, ProgressBar& progress, unsigned jobs)
        : cl_(cl), library_(library), progress_(progress), png_(cl.png), options_(cl.convert) {
        png_.threads = ThreadsPerJob(cl.threads, jobs, OnlineCores());
        if (cl.format == OutputFormat::Png) {
            png_.memoryBudget = options_.memoryBudget / kPngMemoryShare;
            options_.memoryBudget -= png_.memoryBudget;
        }
    }

    int convert(const std::string& input, bool showRows) {
        std::string error;
        auto stream = OpenInput(input, &error);
        if (stream == nullptr) {
            progress_.message(Line(input, error));
            return static_cast<int>(ConvertStatus::Refused);
        }
        const std::string output = OutputPath(cl_, input);
        OutputFile file(output, [this](FILE* out) {
            return cl_.format == OutputFormat::Png ? MakePngWriter(out, png_) : MakePnmWriter(out);
        });
        ConvertOptions options = options_;
        if (showRows) options.progress = [this](uint64_t done, uint64_t total) { progress_.rows(done, total); };
        ConvertReport report = ConvertTga(library_, *stream, options, file);
        if (report.status == ConvertStatus::Ok || report.status == ConvertStatus::Truncated) {
            if (!file.commit()) {
                report.status = ConvertStatus::OutputFailed;
                report.error = "cannot write the output";
            }
        } else {
            file.discard();
        }
        if (report.status == ConvertStatus::OutputFailed) {
            report.error = "cannot write " + output + (file.error().empty() ? "" : ": " + file.error());
        }
        if (!report.error.empty()) progress_.message(Line(input, report.error));
        if (!cl_.quiet) {
            for (const std::string& w : report.warnings) progress_.message(Line(input, "warning: " + w));
        }
        if (cl_.verbose && report.error.empty()) {
            const TgaHeader& h = *report.header;
            std::string line = input + " -> " + output + ": " + std::to_string(h.width) + " x " +
                               std::to_string(h.height) + ", type " + std::to_string(h.imageType) + ", " +
                               std::to_string(h.pixelDepth) + " bits" + (report.banded ? ", banded" : "");
            FILE* to = output == "-" ? stderr : stdout;
            fprintf(to, "%s\n", line.c_str());
            fflush(to);
        }
        progress_.fileDone();
        return report.exitStatus();
    }

private:
    const CommandLine& cl_;
    const FilterLibrary& library_;
    ProgressBar& progress_;
    PngSettings png_;
    ConvertOptions options_;
};

int ConvertAll(const CommandLine& cl) {
    if (cl.outputIsFolder && mkdir(cl.output.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "%s: cannot make folder %s: %s\n", kProgram, cl.output.c_str(), strerror(errno));
        return static_cast<int>(ConvertStatus::OutputFailed);
    }
    const std::string path = FilterPath(cl.filterPath);
    std::string error;
    const auto library = FilterLibrary::Load(path, &error);
    if (library == nullptr) {
        fprintf(stderr, "%s: cannot load the filter %s: %s\n", kProgram, path.c_str(), error.c_str());
        return static_cast<int>(ConvertStatus::NoFilter);
    }
    ProgressBar progress(!cl.quiet && isatty(STDERR_FILENO) != 0, cl.inputs.size());
    const unsigned jobs = std::min<size_t>(cl.jobs, cl.inputs.size());
    Converter converter(cl, *library, progress, jobs);
    std::atomic<size_t> next{0};
    std::atomic<int> worst{0};
    // One instance per file: the workers share the loaded library and nothing else.
    auto work = [&] {
        for (size_t i; (i = next++) < cl.inputs.size();) {
            const int status = converter.convert(cl.inputs[i], jobs == 1);
            int seen = worst.load();
            while (status > seen && !worst.compare_exchange_weak(seen, status)) {}
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    progress.clear();
    return worst.load();
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto cl = ParseCommandLine(argc, argv, &error);
    if (!cl) {
        fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
        return static_cast<int>(ConvertStatus::Usage);
    }
    if (cl->help) {
        fputs(UsageText(), stdout);
        return 0;
    }
    if (cl->version) {
        printf("%s %s\n", kProgram, TGACONV_VERSION);
        return 0;
    }
    return cl->info ? ShowInfo(*cl) : ConvertAll(*cl);
}
