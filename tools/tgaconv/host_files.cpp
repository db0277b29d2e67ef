#include "tools/tgaconv/host_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kCopyBytes = 1 << 16;

std::unique_ptr<HostStreamBase> SpoolStandardInput(std::string* error) {
    FILE* spool = tmpfile();
    if (spool == nullptr) {
        *error = std::string("cannot make a temporary file: ") + strerror(errno);
        return nullptr;
    }
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kCopyBytes);
    ssize_t n;
    while ((n = read(STDIN_FILENO, buffer.get(), kCopyBytes)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = std::string("cannot read standard input: ") + strerror(errno);
            fclose(spool);
            return nullptr;
        }
        if (fwrite(buffer.get(), 1, static_cast<size_t>(n), spool) != static_cast<size_t>(n)) {
            *error = std::string("cannot keep standard input: ") + strerror(errno);
            fclose(spool);
            return nullptr;
        }
    }
    const int fd = fflush(spool) == 0 ? dup(fileno(spool)) : -1;
    fclose(spool);
    if (fd < 0) {
        *error = std::string("cannot keep standard input: ") + strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileStream>(fd);
}

}  // namespace

std::unique_ptr<HostStreamBase> OpenInput(const std::string& name, std::string* error) {
    if (name != "-") {
        struct stat st {};
        if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            *error = "is a folder";
            return nullptr;
        }
        return FileStream::Open(name, error);
    }
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        const int fd = dup(STDIN_FILENO);
        if (fd >= 0) return std::make_unique<FileStream>(fd);
    }
    return SpoolStandardInput(error);
}

std::string FilterPath(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    if (const char* env = getenv("TGACONV_FILTER"); env != nullptr && *env != '\0') return env;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return TGACONV_FILTER_NAME;
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    // Installed, the filter lies where the install put it; in the build tree, in ../lib.
    const std::string installed = dir + "/" TGACONV_FILTER_RELDIR "/" TGACONV_FILTER_NAME;
    const std::string built = dir + "/../lib/" TGACONV_FILTER_NAME;
    return access(installed.c_str(), F_OK) == 0 || access(built.c_str(), F_OK) != 0 ? installed : built;
}
