#include "tools/tgaconv/dry_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "read/convert.h"
#include "read/text_escape.h"
#include "tools/tgaconv/host_files.h"
#include "tools/tgaconv/summary.h"

namespace {

struct Plan {
    const char* action;  // convert, keep, refuse
    ConvertStatus status;
    std::string why;
};

// What the header of a regular file tells; a pipe or standard input is not
// read, for reading it would take what the real run needs.
std::string HeaderProblem(const CommandLine& cl, const std::string& input) {
    struct stat st {};
    if (input == "-" || stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    OpenedInput in = OpenInput(input, InputLimits{cl.convert.maxPixels, cl.convert.force});
    if (in.stream == nullptr) return in.error;
    size_t present = 0;
    const auto header = ReadStreamHeader(*in.stream, &present);
    if (!header) return "empty file";
    if (present < kTgaHeaderBytes) return ShortHeaderReason(present);
    std::string why;
    if (!cl.convert.force && !PlausibleTgaHeader(*header, static_cast<uint64_t>(st.st_size), &why)) return why;
    if (header->pixels() > cl.convert.maxPixels) return OverPixelLimitReason(*header, cl.convert.maxPixels);
    return {};
}

Plan PlanOf(const CommandLine& cl, const Destination& d) {
    if (!d.inputProblem.empty()) return Plan{"refuse", ConvertStatus::Refused, d.inputProblem};
    if (!d.refusal.empty()) return Plan{"refuse", ConvertStatus::Refused, d.refusal};
    if (d.kept) {
        return Plan{"keep", ConvertStatus::Ok,
                    std::string(d.keptBy) == "--update" ? "up to date (--update)" : "exists (--no-clobber)"};
    }
    if (std::string why = HeaderProblem(cl, d.input); !why.empty()) return Plan{"refuse", ConvertStatus::Refused, why};
    return Plan{"convert", ConvertStatus::Ok, {}};
}

}  // namespace

int ShowPlan(const CommandLine& cl, const std::vector<Destination>& plan) {
    int status = 0;
    for (const Destination& d : plan) {
        const Plan p = PlanOf(cl, d);
        status = std::max(status, static_cast<int>(p.status));
        if (cl.json) {
            printf("%s\n", OutcomeJson(d.input, d.output, p.action, static_cast<int>(p.status), p.why).c_str());
            continue;
        }
        std::string line = d.input;
        if (!d.output.empty()) line += " -> " + d.output;
        line += std::string(": ") + p.action;
        if (!p.why.empty()) line += ": " + p.why;
        printf("%s\n", TerminalText(line, false).c_str());
    }
    if (fflush(stdout) != 0) status = std::max(status, static_cast<int>(ConvertStatus::OutputFailed));
    return status;
}
