#include "tools/tgaconv/destinations.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "tools/tgaconv/system/output_file.h"

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

struct NamedFormat {
    const char* extension;
    OutputFormat format;
};

constexpr NamedFormat kExtensions[] = {
    {".png", OutputFormat::Png}, {".pnm", OutputFormat::Pnm}, {".ppm", OutputFormat::Pnm},
    {".pgm", OutputFormat::Pnm}, {".pam", OutputFormat::Pnm},
};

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

const char* ExtensionOf(OutputFormat format) { return format == OutputFormat::Png ? ".png" : ".pnm"; }

std::optional<OutputFormat> FormatOfName(const std::string& name) {
    const std::string base = BaseOf(name);
    for (const NamedFormat& f : kExtensions) {
        const size_t n = strlen(f.extension);
        if (base.size() > n && strcasecmp(base.c_str() + base.size() - n, f.extension) == 0) return f.format;
    }
    return std::nullopt;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const Identity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const Identity& o) const = default;
};

Identity IdentityOf(const struct stat& st) { return Identity{st.st_dev, st.st_ino}; }

std::optional<Identity> FileIdentity(const std::string& name) {
    struct stat st {};
    if (name == "-") {
        // Standard input or output matters only as a file that a name could reach too.
        if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    } else if (stat(name.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return IdentityOf(st);
}

// The end of a chain of symbolic links; `dangling` when it names nothing.
struct Followed {
    std::string path;
    bool dangling = false;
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
        if (!S_ISLNK(st.st_mode)) return f;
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
// exists, else its folder and name (a lexical path when the folder is new).
std::string FileKey(const Destination& d) {
    struct stat st {};
    if (stat(d.target.c_str(), &st) == 0) return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (stat(DirOf(d.target).c_str(), &st) == 0) {
        return "name " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + BaseOf(d.target);
    }
    return "path " + d.target;
}

std::string OutputNameFor(const CommandLine& cl, const std::string& input, OutputFormat format) {
    if (cl.outputIsFolder) {
        const std::string base = input == "-" ? std::string("stdin") : Stem(BaseOf(input));
        return WithoutTrailingSlashes(cl.output) + "/" + base + ExtensionOf(format);
    }
    if (!cl.output.empty()) return cl.output;
    return input == "-" ? std::string("-") : Stem(input) + ExtensionOf(format);
}

}  // namespace

std::optional<std::vector<Destination>> PlanDestinations(const CommandLine& cl, std::string* error) {
    std::map<Identity, std::string> inputsByIdentity;
    std::vector<std::optional<Identity>> identities;
    for (const std::string& input : cl.inputs) {
        identities.push_back(FileIdentity(input));
        if (identities.back()) inputsByIdentity.emplace(*identities.back(), input);
    }
    std::vector<Destination> plan;
    std::map<std::string, std::string> inputByFile;
    for (size_t i = 0; i < cl.inputs.size(); ++i) {
        const std::string& input = cl.inputs[i];
        // An output that is an input is named by that input, its own first.
        auto sameAs = [&](const struct stat& st) -> std::optional<std::string> {
            const Identity id = IdentityOf(st);
            if (identities[i] == id) return input;
            const auto other = inputsByIdentity.find(id);
            return other != inputsByIdentity.end() ? std::optional<std::string>(other->second) : std::nullopt;
        };
        Destination d;
        d.input = input;
        const OutputFormat chosen = cl.format.value_or(OutputFormat::Png);
        d.output = OutputNameFor(cl, input, chosen);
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
        struct stat st {};
        d.exists = stat(d.target.c_str(), &st) == 0;
        // Devices and pipes are written in place and take the format asked for.
        const bool file = !d.exists || S_ISREG(st.st_mode);
        if (!cl.format && !cl.outputIsFolder && !cl.output.empty() && file) {
            const auto named = FormatOfName(d.output);
            if (!named) {
                *error = d.output + ": no format we write has this name; name it .png, .pnm, .ppm, .pgm or .pam, or give --format";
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
            } else if (S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || access(d.target.c_str(), W_OK) != 0) &&
                       !cl.convert.force) {
                // Even when we could replace it (as root, or by renaming over
                // it), a file its owner made read-only stays, as cp keeps it.
                d.refusal = "the output " + d.output + " is read-only (--force replaces it)";
            }
            d.mode = st.st_mode & 07777;
        }
        if (file) {
            const auto [at, fresh] = inputByFile.emplace(FileKey(d), input);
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
