/*
 * Settles what would become of each planned input and prints it. ShowPlan passes each destination
 * to PlanOf, which goes by what the plan already records and turns to HeaderProblem, the one step
 * that opens an input, only when nothing there decides it.
 */
#include "tools/tgaconv/dry_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "text/text_escape.h"
#include "tools/tgaconv/input_files.h"
#include "tools/tgaconv/summary.h"

namespace {

constexpr uint32_t kHeaderBytes = 18;

struct Plan {
    const char* action;  // convert, keep, refuse
    ExitStatus status;
    std::string why;
};

// What the header of a regular file tells; a pipe or standard input is not
// read, for reading it would take what the real run needs.
std::string HeaderProblem(const CommandLine& cl, const std::string& input) {
    struct stat st {};
    // An empty string means no objection, and is also the answer for an input not looked into.
    if (input == "-" || stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    OpenedInput in = OpenInput(input, InputLimits{cl.convert.maxPixels, cl.convert.force});
    if (!in.open()) return in.error;
    InfoReader reader;
    ReadInfo(in, input, reader);
    const tga_info* header = tga_read_info(reader.reader);
    if (header == nullptr) return "empty file";
    if (header->header_bytes < kHeaderBytes) return header->problem;
    if (!cl.convert.force && *header->problem != '\0') return header->problem;
    // The pixel limit holds even with --force. Widening comes first because 65535 x 65535 is
    // 4294836225, more than a signed 32-bit int holds.
    if (uint64_t{header->image_width} * header->image_height > cl.convert.maxPixels) {
        return OverPixelLimitReason(header->image_width, header->image_height, cl.convert.maxPixels);
    }
    return {};
}

Plan PlanOf(const CommandLine& cl, const Destination& d) {
    if (!d.inputProblem.empty()) return Plan{"refuse", ExitStatus::Refused, d.inputProblem};
    if (!d.refusal.empty()) return Plan{"refuse", ExitStatus::Refused, d.refusal};
    if (d.kept) {
        // Made a std::string so that the text is compared, not the pointers.
        return Plan{"keep", ExitStatus::Ok,
                    std::string(d.keptBy) == "--update" ? "up to date (--update)" : "exists (--no-clobber)"};
    }
    if (std::string why = HeaderProblem(cl, d.input); !why.empty()) return Plan{"refuse", ExitStatus::Refused, why};
    return Plan{"convert", ExitStatus::Ok, {}};
}

}  // namespace

int ShowPlan(const CommandLine& cl, const std::vector<Destination>& plan) {
    int status = 0;
    for (const Destination& d : plan) {
        const Plan p = PlanOf(cl, d);
        // The numerically highest status wins, whatever the order of the inputs.
        status = std::max(status, static_cast<int>(p.status));
        if (cl.json) {
            printf("%s\n", OutcomeJson(d.input, d.output, p.action, static_cast<int>(p.status), p.why).c_str());
            continue;
        }
        std::string line = d.input;
        // An input with a problem of its own was planned without an output name.
        if (!d.output.empty()) line += " -> " + d.output;
        line += std::string(": ") + p.action;
        if (!p.why.empty()) line += ": " + p.why;
        printf("%s\n", TerminalText(line, false).c_str());
    }
    // Output is buffered, so a failed write may show only here.
    if (fflush(stdout) != 0) status = std::max(status, static_cast<int>(ExitStatus::OutputFailed));
    return status;
}
