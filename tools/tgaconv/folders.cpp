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

}  // namespace

bool MakeFolders(const std::string& folder, std::vector<std::string>* made) {
    if (folder.empty() || IsFolder(folder)) return true;
    std::string parent = folder;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(parent.substr(0, slash), made)) return false;
    if (mkdir(parent.c_str(), kFolderMode) == 0) {
        made->push_back(parent);
        return true;
    }
    // Another job may have made it a moment ago.
    if (errno == EEXIST && IsFolder(parent)) return true;
    return false;
}

void RemoveEmptyFolders(std::vector<std::string>* made) {
    // rmdir takes only an empty folder: one that another job has filled stays.
    for (auto it = made->rbegin(); it != made->rend(); ++it) {
        if (rmdir(it->c_str()) != 0) break;
    }
    made->clear();
}
