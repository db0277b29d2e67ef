#include "tools/tgaconv/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr mode_t kFolderMode = 0777;  // less the umask, as mkdir -p

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder above `path`, or empty at the top of a relative or absolute name.
std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return WithoutTrailingSlashes(path.substr(0, slash));
}

}  // namespace

bool MadeFolders::make(const std::string& folder) {
    std::lock_guard lock(mutex_);
    return makeLocked(WithoutTrailingSlashes(folder));
}

bool MadeFolders::makeLocked(const std::string& folder) {
    if (folder.empty() || IsFolder(folder)) return true;
    const std::string parent = Parent(folder);
    if (!parent.empty() && !makeLocked(parent)) return false;
    if (mkdir(folder.c_str(), kFolderMode) == 0) {
        made_.insert(folder);
        return true;
    }
    // Another process may have made it a moment ago.
    return errno == EEXIST && IsFolder(folder);
}

void MadeFolders::removeEmpty(const std::string& folder) {
    std::lock_guard lock(mutex_);
    // rmdir takes only an empty folder: one another job has filled stays,
    // and so do those above it.
    for (std::string f = WithoutTrailingSlashes(folder); !f.empty() && made_.count(f) != 0; f = Parent(f)) {
        if (rmdir(f.c_str()) != 0) break;
        made_.erase(f);
    }
}
