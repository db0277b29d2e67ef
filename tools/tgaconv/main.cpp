// tgaconv: TGA files to PNG or PGM/PPM/PAM through the loaded filter.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/tgaconv/batch_order.h"
#include "tools/tgaconv/cli.h"
#include "tools/tgaconv/convert_file.h"
#include "tools/tgaconv/destinations.h"
#include "tools/tgaconv/dry_run.h"
#include "tools/tgaconv/encode/jpeg_writer.h"
#include "tools/tgaconv/encode/webp_writer.h"
#include "tools/tgaconv/input_files.h"
#include "tools/tgaconv/system/output_file.h"
#include "tools/tgaconv/system/shared_sync.h"
#include "tools/tgaconv/progress.h"
#include "tools/tgaconv/system/temp_files.h"
#include "text/text_escape.h"
#include "tools/tgaconv/summary.h"
#include "tools/tgaconv/system/thread_pool.h"

namespace {

constexpr const char* kProgram = "tgaconv";
constexpr const char* kOutOfMemory = "out of memory; a smaller --memory or fewer --jobs may help";

int Status(ExitStatus s) { return static_cast<int>(s); }

// Names and what a file says go to a terminal escaped: see TerminalText.
std::string Line(const std::string& name, const std::string& what) {
    return TerminalText(std::string(kProgram) + ": " + name + ": " + what, false);
}

// A record of --json with the reason the input could not be read as a field.
std::string WithError(std::string record, const std::string& error) {
    record.pop_back();
    return record + ", \"error\": " + JsonString(error) + "}";
}

constexpr uint32_t kHeaderBytes = 18;

int ShowInfo(const CommandLine& cl) {
    int status = 0;
    const InputLimits limits{cl.convert.maxPixels, true};
    for (const std::string& name : cl.inputs) {
        OpenedInput in = OpenInput(name, limits);
        InfoReader reader;
        if (in.open()) ReadInfo(in, name, reader);
        const tga_info* header = tga_read_info(reader.reader);
        std::string error = !in.open() ? in.error : header == nullptr ? std::string("empty file")
                            : header->header_bytes < kHeaderBytes ? std::string(header->problem) : std::string();
        if (!error.empty()) {
            fprintf(stderr, "%s\n", Line(name, error).c_str());
            status = std::max(status, Status(ExitStatus::Refused));
        }
        if (cl.json) {
            const char* record = in.open() ? tga_read_info_json(reader.reader) : nullptr;
            if (in.open() && record == nullptr) throw std::bad_alloc();
            printf("%s\n", in.open() ? record : WithError("{\"file\": " + JsonString(name) + "}", error).c_str());
        } else if (header != nullptr) {
            const char* text = tga_read_info_text(reader.reader);
            if (text == nullptr) throw std::bad_alloc();
            if (cl.inputs.size() > 1) printf("%s:\n", TerminalText(name).c_str());
            printf("%s", text);
        }
    }
    return status;
}

// A writer whose refusal outlives it: the output file drops its writer
// as soon as the picture is turned down.
class RefusalKept final : public PictureWriter {
public:
    RefusalKept(std::unique_ptr<PictureWriter> writer, std::string* refusal) : writer_(std::move(writer)), refusal_(refusal) {}
    bool begin(const PictureLayout& layout) override {
        if (writer_->begin(layout)) return true;
        *refusal_ = writer_->refusal();
        return false;
    }
    bool row(uint32_t y, std::span<const uint8_t> bytes) override { return writer_->row(y, bytes); }
    bool finish() override {
        if (writer_->finish()) return true;
        *refusal_ = writer_->refusal();
        return false;
    }

private:
    std::unique_ptr<PictureWriter> writer_;
    std::string* refusal_;
};

class Converter {
public:
    // The jobs running at once share the cores. Each file's memory budget is
    // one account: the writer takes its part as it begins, the decode the rest.
    Converter(const CommandLine& cl, const std::string& filter, ProgressBar& progress, const ConvertSettings& options)
        : cl_(cl), filter_(filter), progress_(progress), png_(cl.png), options_(options) {
        png_.threads = ThreadsPerJob(cl.threads, options.concurrentJobs, OnlineCores());
        webp_.quality = cl.quality;
        webp_.losslessLevel = cl.level.value_or(kDefaultWebpLosslessLevel);
        webp_.threads = png_.threads;
        jpeg_.quality = cl.quality.value_or(kDefaultJpegQuality);
        jpeg_.background = cl.background;
    }

    struct Result {
        int status = 0;
        std::string message;  // what was said of the input, without its name
    };

    // A file converted as far as its output, which may still wait for its
    // name; nothing is said of it until it is reported.
    struct Staged {
        size_t index = 0;
        const Destination* d = nullptr;
        // Settled before any output was begun: what is told, and whether
        // it is said on standard error.
        std::optional<Result> settled;
        bool say = true;
        ConvertResult report;
        std::string refusal;  // why the format cannot hold the picture
        std::unique_ptr<OutputFile> file;

        bool placing() const { return file != nullptr && file->placing(); }
    };

    // Converts file `index` and writes its output, short of putting a
    // temporary in place.
    Staged stage(size_t index, const Destination& d) {
        progress_.startFile(index, d.input);
        Staged s;
        s.index = index;
        s.d = &d;
        try {
            convertOne(d, s);
        } catch (const std::bad_alloc&) {
            // Whatever was made for this file was undone on the way here.
            s.settled = Result{Status(ExitStatus::OutOfMemory), kOutOfMemory};
        } catch (const std::length_error&) {
            s.settled = Result{Status(ExitStatus::OutOfMemory), kOutOfMemory};
        }
        return s;
    }

    // Puts the output in place where it still waits for that, synced with
    // the files placed beside it through `together` where given: a
    // failure is the file's. Nothing leaves it.
    void place(Staged& s, SharedSync* together = nullptr) noexcept {
        if (s.placing() && !s.file->place(together)) s.report.status = ExitStatus::OutputFailed;
    }

    // Puts the output in place where it waits for that, then tells what
    // became of the file: its messages, its record, its count, the worst
    // status. Nothing leaves it, so that it may run on any thread.
    void report(Staged& s) noexcept {
        place(s);
        int status;
        try {
            const Destination& d = *s.d;
            Result result;
            try {
                result = reportOne(s);
            } catch (const std::bad_alloc&) {
                result = said(d.input, Status(ExitStatus::OutOfMemory), kOutOfMemory);
            } catch (const std::length_error&) {
                result = said(d.input, Status(ExitStatus::OutOfMemory), kOutOfMemory);
            }
            const Outcome outcome = d.kept ? Outcome::Kept : OutcomeOfStatus(result.status);
            tally_.add(outcome);
            if (cl_.json) {
                progress_.print(stdout, OutcomeJson(d.input, d.output, OutcomeName(outcome), result.status, result.message));
            }
            progress_.fileDone(s.index);
            status = result.status;
        } catch (const std::bad_alloc&) {
            // Memory short even for the message: said without the file's name.
            fprintf(stderr, "%s: %s\n", kProgram, kOutOfMemory);
            status = Status(ExitStatus::OutOfMemory);
        } catch (const std::length_error&) {
            fprintf(stderr, "%s: %s\n", kProgram, kOutOfMemory);
            status = Status(ExitStatus::OutOfMemory);
        }
        noteStatus(status);
    }

    // The file put in place on one of `committer`'s threads, synced through
    // `together`, and reported there once `before` (the job's file before,
    // if any) is reported: here, at once, where no thread takes it. Ready
    // when reported.
    std::shared_future<void> reportWhenPlaced(Staged s, ThreadPool& committer, SharedSync& together,
                                              std::shared_future<void> before) {
        std::shared_ptr<Placing> placing;
        try {
            placing = std::make_shared<Placing>();
        } catch (const std::bad_alloc&) {
            if (before.valid()) before.wait();
            report(s);
            return {};
        }
        placing->staged = std::move(s);
        placing->together = &together;
        placing->before = std::move(before);
        std::shared_future<void> done = placing->done.get_future().share();
        try {
            committer.post([this, placing] { reportPlacing(*placing); });
        } catch (const std::bad_alloc&) {
            reportPlacing(*placing);
        }
        return done;
    }

    void noteStatus(int status) {
        int seen = worst_.load();
        while (status > seen && !worst_.compare_exchange_weak(seen, status)) {}
    }

    int worst() const { return worst_.load(); }
    const Tally& tally() const { return tally_; }

private:
    struct Placing {
        Staged staged;
        SharedSync* together = nullptr;
        std::shared_future<void> before;
        std::promise<void> done;
    };

    // The syncs of a job's files overlap, and those of every job's files
    // share the syncs of their filesystem; their reports keep the job's
    // order. The pool takes its tasks in the order posted, so the file
    // before is taken already and none waits for a task still queued.
    void reportPlacing(Placing& p) noexcept {
        place(p.staged, p.together);
        if (p.before.valid()) p.before.wait();
        report(p.staged);
        // The output file goes before its job hears the file is reported.
        p.staged.file.reset();
        p.done.set_value();
    }

    // A message on standard error, and the result it tells.
    Result said(const std::string& input, int status, std::string message) {
        progress_.message(Line(input, message));
        return Result{status, std::move(message)};
    }

    std::unique_ptr<PictureWriter> makeWriter(OutputFormat format, FILE* out, MemoryAccount& memory) const {
        switch (format) {
            case OutputFormat::Png: return MakePngWriter(out, png_, memory);
            case OutputFormat::Pnm: return MakePnmWriter(out);
            case OutputFormat::Webp: return MakeWebpWriter(out, webp_);
            case OutputFormat::Jpeg: return MakeJpegWriter(out, jpeg_);
        }
        return MakePngWriter(out, png_, memory);
    }

    void convertOne(const Destination& d, Staged& s) {
        const std::string& input = d.input;
        if (!d.inputProblem.empty()) {
            s.settled = Result{Status(ExitStatus::Refused), d.inputProblem};
            return;
        }
        if (!d.refusal.empty()) {
            s.settled = Result{Status(ExitStatus::Refused), d.refusal + "; nothing converted"};
            return;
        }
        if (d.kept) {
            const std::string why =
                d.output + (std::string(d.keptBy) == "--update" ? " is up to date" : " exists") + "; kept (" + d.keptBy + ")";
            s.settled = Result{Status(ExitStatus::Ok), why};
            s.say = cl_.verbose;
            return;
        }
        OpenedInput in = OpenInput(input, InputLimits{options_.maxPixels, options_.force});
        if (!in.open() || !in.whole) {
            s.settled = Result{Status(ExitStatus::Refused), in.error};
            return;
        }
        const OutputFormat format = d.format;
        std::string refusal;
        MemoryAccount memory(options_.memoryBudget);
        // Made after what its writer refers to, so gone before it should this throw.
        auto file = std::make_unique<OutputFile>(
            d.output == "-" ? d.output : d.target,
            [this, format, &refusal, &memory](FILE* out) {
                return std::make_unique<RefusalKept>(makeWriter(format, out, memory), &refusal);
            },
            d.exists ? std::optional<mode_t>(d.mode) : std::nullopt);
        if (cl_.outputIsFolder) file->makeFolders(&folders_);
        ConvertSettings options = options_;
        if (progress_.enabled()) {
            const size_t index = s.index;
            options.progress = [this, index](uint64_t done, uint64_t total) { progress_.rows(index, done, total); };
        }
        s.report = ConvertInput(in, filter_, options, *file, memory);
        if (s.report.status == ExitStatus::Ok || s.report.status == ExitStatus::Truncated) {
            if (!file->finish()) s.report.status = ExitStatus::OutputFailed;
        } else {
            file->discard();
        }
        s.refusal = std::move(refusal);
        s.file = std::move(file);
    }

    Result reportOne(Staged& s) {
        const Destination& d = *s.d;
        const std::string& input = d.input;
        if (s.settled) {
            if (s.say) progress_.message(Line(input, s.settled->message));
            return *s.settled;
        }
        ConvertResult& report = s.report;
        OutputFile& file = *s.file;
        if (report.status == ExitStatus::OutputFailed && !s.refusal.empty()) {
            // The format cannot hold this picture: the input is refused, as for any other limit.
            report.status = ExitStatus::Refused;
            report.error = s.refusal + "; nothing converted";
        } else if (report.status == ExitStatus::OutputFailed) {
            report.error = "cannot write " + d.output + (file.error().empty() ? "" : ": " + file.error());
        }
        if (!report.error.empty()) progress_.message(Line(input, report.error));
        if (!cl_.quiet) {
            for (const std::string& w : report.warnings) progress_.message(Line(input, "warning: " + w));
        }
        if (cl_.verbose && report.error.empty()) {
            std::string line = input + " -> " + d.output + ": " + std::to_string(report.width) + " x " +
                               std::to_string(report.height) + ", type " + std::to_string(report.imageType) + ", " +
                               std::to_string(report.pixelDepth) + " bits" + (report.banded ? ", banded" : "");
            // Where the pixels could carry alpha, what became of it and why.
            if (report.alphaCarried) line += "; alpha " + report.alpha;
            if (d.output == "-") {
                progress_.message(line);
            } else {
                progress_.print(stdout, line);
            }
        }
        std::string message = report.error;
        for (const std::string& w : report.warnings) message += (message.empty() ? "warning: " : "; warning: ") + w;
        return Result{report.exitStatus(), message};
    }

    const CommandLine& cl_;
    const std::string& filter_;
    ProgressBar& progress_;
    PngSettings png_;
    WebpSettings webp_;
    JpegSettings jpeg_;
    ConvertSettings options_;
    Tally tally_;
    MadeFolders folders_;  // by all the jobs
    std::atomic<int> worst_{0};
};

// Standard output, or a device named as output (/dev/tty, /dev/stdout), that is a terminal.
bool IsTerminal(const Destination& d) {
    if (d.output == "-") return isatty(STDOUT_FILENO) != 0;
    struct stat st {};
    if (!d.exists || d.regular || stat(d.target.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const int fd = open(d.target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool terminal = fd >= 0 && isatty(fd) != 0;
    if (fd >= 0) close(fd);
    return terminal;
}

// Files of each job that may wait for their names at once, each holding
// its descriptor: what the descriptors left beside the jobs' inputs and
// outputs being written, and a reserve, allow; 0 where none is spare.
constexpr unsigned kMostPlacingPerJob = 4;
constexpr unsigned kMostCommitterThreads = 64;
constexpr uint64_t kReservedDescriptors = 32;
constexpr uint64_t kDescriptorsPerJob = 2;

unsigned PlacingDepth(unsigned jobs) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const uint64_t held = kReservedDescriptors + uint64_t{jobs} * kDescriptorsPerJob;
    const uint64_t spare = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur > held ? limit.rlim_cur - held : 0;
    return static_cast<unsigned>(std::min<uint64_t>(spare / jobs, kMostPlacingPerJob));
}

int ConvertAll(const CommandLine& cl) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const auto plan = PlanDestinations(cl, &error);
    if (!plan) {
        fprintf(stderr, "%s: %s\n", kProgram, TerminalText(error, false).c_str());
        return Status(ExitStatus::Usage);
    }
    if (std::any_of(plan->begin(), plan->end(), IsTerminal)) {
        fprintf(stderr, "%s: refusing to write a picture to a terminal; use -o or a redirect\n", kProgram);
        return Status(ExitStatus::Usage);
    }
    const std::string path = FilterPath(cl.filterPath);
    if (!FilterLoads(path, &error)) {
        fprintf(stderr, "%s: cannot load the filter %s: %s\n", kProgram, TerminalText(path, false).c_str(),
                TerminalText(error, false).c_str());
        return Status(ExitStatus::NoFilter);
    }
    if (cl.dryRun) return ShowPlan(cl, *plan);
    const unsigned jobs = static_cast<unsigned>(std::min<size_t>(cl.jobs, plan->size()));
    // The budget is the process's: the jobs running at once share it. Each
    // still decodes in bands however small its share, so none is starved.
    ConvertSettings options = cl.convert;
    options.memoryBudget = cl.convert.memoryBudget / jobs;
    options.concurrentJobs = jobs;
    ProgressBar progress(!cl.quiet && isatty(STDERR_FILENO) != 0, plan->size());
    Converter converter(cl, path, progress, options);
    const std::vector<size_t> order = BatchOrder(*plan, jobs);
    std::atomic<size_t> next{0};
    // A finished temporary is synced and renamed on the committer's threads
    // while its job goes on with its next files: a job waits for the disk
    // only when `depth` of its files wait for their names. None for a lone
    // file, placed where it is made.
    const unsigned depth = plan->size() > 1 ? PlacingDepth(jobs) : 0;
    const unsigned committerThreads = std::min(jobs * depth, kMostCommitterThreads);
    // Each sync of the outputs' filesystem for as many files as half the
    // committer's threads place, so that the jobs still convert meanwhile.
    SharedSync together(std::max(committerThreads / 2, 1u));
    ThreadPool committer(committerThreads);
    // One reader per file: the workers share nothing of the decode. A job
    // reports its files in the order it converted them.
    auto work = [&] {
        // This job's files waiting, oldest first; room for them all made
        // first, so that none is lost to a failed allocation.
        std::vector<std::shared_future<void>> placing;
        unsigned waiting = depth;
        try {
            placing.reserve(waiting);
        } catch (const std::bad_alloc&) {
            waiting = 0;
        }
        auto awaitReported = [&placing](size_t most) {
            while (placing.size() > most) {
                placing.front().wait();
                placing.erase(placing.begin());
            }
        };
        for (size_t taken; (taken = next++) < order.size();) {
            const size_t i = order[taken];
            // Nothing may leave a worker: the process would end with the
            // other jobs' temporary files in place. Memory short even for
            // the message is said without the file's name.
            try {
                Converter::Staged staged = converter.stage(i, (*plan)[i]);
                if (waiting == 0 || !staged.placing()) {
                    awaitReported(0);
                    converter.report(staged);
                    continue;
                }
                awaitReported(waiting - 1);
                std::shared_future<void> before = placing.empty() ? std::shared_future<void>() : placing.back();
                std::shared_future<void> done = converter.reportWhenPlaced(std::move(staged), committer, together, std::move(before));
                if (done.valid()) placing.push_back(std::move(done));
            } catch (const std::bad_alloc&) {
                fprintf(stderr, "%s: %s\n", kProgram, kOutOfMemory);
                converter.noteStatus(Status(ExitStatus::OutOfMemory));
            }
        }
        awaitReported(0);
    };
    std::vector<std::thread> workers;
    workers.reserve(jobs);
    for (unsigned j = 1; j < jobs; ++j) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer workers share the same files
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    work();
    for (std::thread& t : workers) t.join();
    int worst = converter.worst();
    progress.clear();
    if (const int error = progress.stdoutError(); error != 0) {
        fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram, strerror(error));
        clearerr(stdout);  // said once, here with its reason
        worst = std::max(worst, Status(ExitStatus::OutputFailed));
    }
    if (plan->size() > 1 && !cl.quiet) {
        fprintf(stderr, "%s: %s\n", kProgram, converter.tally().line(std::chrono::steady_clock::now() - start).c_str());
    }
    return worst;
}

int Run(int argc, char** argv) {
    std::string error;
    const auto cl = ParseCommandLine(argc, argv, &error);
    if (!cl) {
        fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, TerminalText(error, false).c_str(), kProgram);
        return Status(ExitStatus::Usage);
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

// A standard descriptor closed at start is held by /dev/null opened the
// other way: no file of ours takes its number (a -v line would go into a
// picture), and what we write to a closed standard output still fails.
void HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number: this one, those below it being open.
            if (open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC) != fd) return;
        }
    }
}

// What we promised on standard output (--info, records, -v lines, --help)
// and could not write is a failed output.
int WithStandardOutput(int status) {
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0) return status;
    const int error = errno;
    fprintf(stderr, "%s: cannot write standard output%s%s\n", kProgram, error != 0 ? ": " : "",
            error != 0 ? strerror(error) : "");
    return std::max(status, Status(ExitStatus::OutputFailed));
}

}  // namespace

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    InstallTempFileCleanup();
    try {
        return WithStandardOutput(Run(argc, argv));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "%s: %s\n", kProgram, kOutOfMemory);
        return Status(ExitStatus::OutOfMemory);
    }
}
