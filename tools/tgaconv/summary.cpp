/*
 * Turns the results of conversions into text for people and for scripts. An exit status becomes an
 * Outcome, whose value picks a counter in Tally and whose name appears in the closing line.
 * OutcomeJson() stands apart from the counters and builds one record from the strings it is given.
 */
#include "tools/tgaconv/summary.h"

#include <cstdio>
#include <utility>

#include "tools/tgaconv/exit_status.h"
#include "text/text_escape.h"

namespace {

constexpr size_t kDigitGroup = 3;

}  // namespace

// Never answers Kept, which no status here stands for; a status not listed counts as not written.
Outcome OutcomeOfStatus(int status) {
    switch (static_cast<ExitStatus>(status)) {
        case ExitStatus::Ok: return Outcome::Converted;
        case ExitStatus::Truncated: return Outcome::Incomplete;
        case ExitStatus::Refused: return Outcome::Refused;
        default: return Outcome::NotWritten;
    }
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Converted: return "converted";
        case Outcome::Kept: return "kept";
        case Outcome::Refused: return "refused";
        case Outcome::Incomplete: return "incomplete";
        case Outcome::NotWritten: return "not written";
    }
    return "";
}

// Built forwards: g++ 12 at -O3 takes the insertions backwards for an
// overlapping copy (-Wrestrict) and fails the Release build.
std::string WithThousands(unsigned long n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / kDigitGroup);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one before
        // the 2 (6 left) and the 5 (3 left). The test for 0 keeps 123456 from starting with one.
        if (i != 0 && (digits.size() - i) % kDigitGroup == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string Tally::line(std::chrono::steady_clock::duration elapsed) const {
    auto count = [&](Outcome o) {
        // Each counter is read separately, so the figures belong together only once no job is
        // adding any more.
        return WithThousands(counts_[static_cast<size_t>(o)].load()) + " " + OutcomeName(o);
    };
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(elapsed).count());
    return count(Outcome::Converted) + ", " + count(Outcome::Refused) + ", " + count(Outcome::Incomplete) + ", " +
           count(Outcome::NotWritten) + ", " + count(Outcome::Kept) + " (" + seconds + " s)";
}

// `outcome` goes between quotes as it is, so it must be a plain name such as OutcomeName() gives;
// the paths and the message pass through JsonString().
std::string OutcomeJson(const std::string& input, const std::string& output, const char* outcome, int status,
                        const std::string& message) {
    std::string record = "{\"file\": " + JsonString(input) + ", \"output\": " + JsonString(output) + ", \"outcome\": \"" +
                         outcome + "\", \"status\": " + std::to_string(status) + ", \"message\": " + JsonString(message);
    // Names that are not UTF-8 were read as Latin-1 to be JSON; the record says which.
    std::string latin1;
    for (const auto& [field, text] : {std::pair<const char*, const std::string*>{"file", &input}, {"output", &output}}) {
        if (!IsUtf8(*text)) latin1 += std::string(latin1.empty() ? "" : ", ") + "\"" + field + "\"";
    }
    // The field is left out when both names are UTF-8; when neither is, it reads ["file",
    // "output"].
    if (!latin1.empty()) record += ", \"readAsLatin1\": [" + latin1 + "]";
    return record + "}";
}
