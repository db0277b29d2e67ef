#include "tools/tgaconv/destinations.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/tgaconv/sniff.h"
#include "tools/tgaconv/system/output_file.h"
#include "tools/tgaconv/tree_walk.h"

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

// The name without its last extension; a leading dot starts no extension.
std::string Stem(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return dot != std::string::npos && dot > base ? name.substr(0, dot) : name;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "a PNG", "an OpenEXR".
std::string WithArticle(const std::string& format) {
    return (strchr("AEIOU", format[0]) != nullptr ? "an " : "a ") + format;
}

// Whether the input was changed after the output was written, to the nanosecond.
bool NewerThan(const struct stat& input, const struct stat& output) {
    if (input.st_mtim.tv_sec != output.st_mtim.tv_sec) return input.st_mtim.tv_sec > output.st_mtim.tv_sec;
    return input.st_mtim.tv_nsec > output.st_mtim.tv_nsec;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const Identity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const Identity& o) const = default;
};

Identity IdentityOf(const struct stat& st) { return Identity{st.st_dev, st.st_ino}; }

// What stat() said of an input, or the errno it failed with: asked once,
// for the input's identity, its problems, its sniffing and its size.
struct InputStat {
    struct stat st {};
    int error = 0;
};

InputStat StatInput(const std::string& name) {
    InputStat s;
    if (name == "-") {
        // Standard input matters only as a file that a name could reach too.
        if (fstat(STDIN_FILENO, &s.st) != 0 || !S_ISREG(s.st.st_mode)) s.error = EBADF;
    } else if (stat(name.c_str(), &s.st) != 0) {
        s.error = errno;
    }
    return s;
}

std::optional<Identity> FileIdentity(const InputStat& s) {
    if (s.error != 0) return std::nullopt;
    return IdentityOf(s.st);
}

// The end of a chain of symbolic links; `dangling` when it names nothing.
// `found` with `st` when the end is there (not a link, so its own stat).
struct Followed {
    std::string path;
    bool dangling = false;
    bool found = false;
    struct stat st {};
    std::string error;
};

Followed FollowLinks(const std::string& path) {
    Followed f;
    f.path = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(f.path.c_str(), &st) != 0) {
            f.dangling = hop > 0;
            return f;
        }
        if (!S_ISLNK(st.st_mode)) {
            f.found = true;
            f.st = st;
            return f;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(f.path.c_str(), link, sizeof link - 1);
        if (n < 0) {
            f.error = strerror(errno);
            return f;
        }
        link[n] = '\0';
        const std::string dir = DirOf(f.path);
        f.path = link[0] == '/' || dir == "." ? std::string(link) : dir + "/" + link;
    }
    f.error = strerror(ELOOP);
    return f;
}

// What two outputs must share to be one file: the file itself when it
// exists, else the nearest folder above it that exists and the names below
// it (folders yet to be made are named alike by every output in them).
std::string FileKey(const Destination& d, const struct stat& target) {
    if (d.exists) return "file " + std::to_string(target.st_dev) + ":" + std::to_string(target.st_ino);
    struct stat st {};
    std::string below = BaseOf(d.target);
    for (std::string dir = DirOf(d.target);; dir = DirOf(dir)) {
        if (stat(dir.c_str(), &st) == 0) {
            return "name " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + below;
        }
        if (dir == "." || dir == "/") return "path " + d.target;
        below = BaseOf(dir) + "/" + below;
    }
}

std::string OutputNameFor(const CommandLine& cl, const FoundInput& input, OutputFormat format) {
    if (cl.outputIsFolder) {
        const std::string under = input.path == "-" ? std::string("stdin") : Stem(input.relative);
        return WithoutTrailingSlashes(cl.output) + "/" + under + ExtensionOf(format);
    }
    if (!cl.output.empty()) return cl.output;
    return input.path == "-" ? std::string("-") : Stem(input.path) + ExtensionOf(format);
}

// What each input is: its stat, and where it might be a picture of
// another format, what its first bytes say. Gathered on up to `threads`
// threads, a few dozen inputs each at least: a batch waits for its whole
// plan before it converts anything.
struct InputFacts {
    InputStat stat;
    std::string otherFormat;  // empty for a TGA file, or when not sniffed
};

constexpr size_t kInputsPerThread = 64;

std::vector<InputFacts> LookAtInputs(const std::vector<FoundInput>& found, bool sniff, unsigned threads) {
    std::vector<InputFacts> facts(found.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> outOfMemory{false};
    auto work = [&] {
        try {
            for (size_t i; (i = next++) < found.size();) {
                InputFacts& f = facts[i];
                f.stat = StatInput(found[i].path);
                if (sniff && found[i].path != "-" && found[i].error.empty() && f.stat.error == 0) {
                    f.otherFormat = OtherPictureFormat(found[i].path, f.stat.st);
                }
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            next = found.size();
        }
    };
    const size_t helpers = std::min<size_t>(threads, found.size() / kInputsPerThread);
    std::vector<std::thread> started;
    for (size_t t = 1; t < helpers; ++t) {
        try {
            started.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads look at the same inputs
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    work();
    for (std::thread& t : started) t.join();
    if (outOfMemory) throw std::bad_alloc();
    return facts;
}

}  // namespace

std::optional<std::vector<Destination>> PlanDestinations(const CommandLine& cl, std::string* error) {
    const std::vector<FoundInput> found = FindInputs(cl.inputs, WalkOptions{cl.recursive, cl.followLinks});
    std::map<Identity, std::string> inputsByIdentity;
    std::vector<std::optional<Identity>> identities;
    const std::vector<InputFacts> facts = LookAtInputs(found, !cl.convert.force, cl.jobs);
    for (size_t i = 0; i < found.size(); ++i) {
        identities.push_back(FileIdentity(facts[i].stat));
        if (identities.back()) inputsByIdentity.emplace(*identities.back(), found[i].path);
    }
    std::vector<Destination> plan;
    std::map<std::string, std::string> inputByFile;
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string& input = found[i].path;
        // An output that is an input is named by that input, its own first.
        auto sameAs = [&](const struct stat& st) -> std::optional<std::string> {
            const Identity id = IdentityOf(st);
            if (identities[i] == id) return input;
            const auto other = inputsByIdentity.find(id);
            return other != inputsByIdentity.end() ? std::optional<std::string>(other->second) : std::nullopt;
        };
        Destination d;
        d.input = input;
        // What is wrong with the input itself is told first: it makes no output to clash.
        const struct stat& in = facts[i].stat.st;
        if (!found[i].error.empty()) {
            d.inputProblem = found[i].error;
        } else if (input != "-" && facts[i].stat.error != 0) {
            d.inputProblem = strerror(facts[i].stat.error);
        } else if (const std::string& other = facts[i].otherFormat; !other.empty()) {
            d.inputProblem = "not a TGA file (it is " + WithArticle(other) + ")";
        }
        if (!d.inputProblem.empty()) {
            plan.push_back(std::move(d));
            continue;
        }
        if (input != "-" && S_ISREG(in.st_mode)) d.inputBytes = static_cast<uint64_t>(in.st_size);
        const OutputFormat chosen = cl.format.value_or(OutputFormat::Png);
        d.output = OutputNameFor(cl, found[i], chosen);
        d.format = chosen;
        if (d.output == "-") {
            struct stat st {};
            if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
                if (const auto same = sameAs(st)) d.refusal = "standard output is the input " + *same;
            }
            plan.push_back(std::move(d));
            continue;
        }
        const Followed followed = FollowLinks(d.output);
        if (!followed.error.empty()) {
            *error = d.output + ": " + followed.error;
            return std::nullopt;
        }
        d.target = followed.path;
        const struct stat& st = followed.st;
        d.exists = followed.found;
        d.regular = d.exists && S_ISREG(st.st_mode);
        // Devices and pipes are written in place and take the format asked for.
        const bool file = !d.exists || S_ISREG(st.st_mode);
        if (!cl.format && !cl.outputIsFolder && !cl.output.empty() && file) {
            const auto named = FormatOfName(d.output);
            if (!named) {
                *error = d.output +
                         ": no format we write has this name; name it .png, .pnm, .ppm, .pgm, .pam, .webp, .jpg or "
                         ".jpeg, or give --format; a folder's name ends in /";
                return std::nullopt;
            }
            d.format = *named;
        }
        if (followed.dangling) {
            d.refusal = "the output " + d.output + " is a symbolic link to the missing " + d.target;
        } else if (d.exists) {
            if (const auto same = sameAs(st)) {
                d.refusal = "the output " + d.output + " is the input " + *same + (*same == input ? " itself" : "");
            } else if (cl.noClobber) {
                d.kept = true;
                d.keptBy = "--no-clobber";
            } else if (cl.update && S_ISREG(st.st_mode) && input != "-" && !NewerThan(in, st)) {
                d.kept = true;
                d.keptBy = "--update";
            } else if (S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || access(d.target.c_str(), W_OK) != 0) &&
                       !cl.convert.force) {
                // Even when we could replace it (as root, or by renaming over
                // it), a file its owner made read-only stays, as cp keeps it.
                d.refusal = "the output " + d.output + " is read-only (--force replaces it)";
            }
            d.mode = st.st_mode & 07777;
        }
        if (file) {
            const auto [at, fresh] = inputByFile.emplace(FileKey(d, st), input);
            if (!fresh) {
                *error = at->second + " and " + input + " would both be written to " + d.output +
                         "; nothing converted";
                return std::nullopt;
            }
        }
        plan.push_back(std::move(d));
    }
    return plan;
}
