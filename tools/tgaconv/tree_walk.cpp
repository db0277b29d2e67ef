/*
 * Turns the names of a run into a flat list of inputs. FindInputs hands each folder to one Walk,
 * which recurses depth first and appends to the caller's vector; other names go straight onto the
 * list. That Walk is shared by all the names of a call, so a folder met a second time, through a
 * link or another name, adds nothing. A folder that cannot be read becomes an entry with an error
 * text, and the walk goes on.
 */
#include "tools/tgaconv/tree_walk.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace {

constexpr const char* kTgaExtension = ".tga";

using FolderIdentity = std::pair<dev_t, ino_t>;

bool NamedTga(const std::string& name) {
    const size_t n = strlen(kTgaExtension);
    // A name must be longer than the extension, or the subtraction would point before its start.
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, kTgaExtension) == 0;
}

std::string Joined(const std::string& folder, const std::string& name) {
    // The top of the relative tree is "": without this case "a.tga" there would become "/a.tga",
    // an absolute path.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

class Walk {
public:
    Walk(const WalkOptions& options, std::vector<FoundInput>* found) : options_(options), found_(found) {}

    // `folder` is walked; `relative` is its place under the output folder.
    void folder(const std::string& path, const std::string& relative, const struct stat& st) {
        // Device and inode identify a folder whatever path led to it. It is recorded before its
        // children are visited, which is what ends a link loop.
        if (!visited_.insert(FolderIdentity{st.st_dev, st.st_ino}).second) return;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
        if (dir == nullptr) {
            found_->push_back(FoundInput{path, relative, std::string("cannot read the folder: ") + strerror(errno)});
            return;
        }
        std::vector<std::string> names;
        // readdir answers null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        while (const dirent* e = readdir(dir.get())) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        if (errno != 0) {
            found_->push_back(FoundInput{path, relative, std::string("cannot read the folder: ") + strerror(errno)});
            return;
        }
        // Closed before the recursion, so a deep tree does not hold a descriptor open for each
        // level.
        dir.reset();
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string child = Joined(path, name);
            const std::string under = Joined(relative, name);
            struct stat own {};
            if (lstat(child.c_str(), &own) != 0) continue;  // gone since it was listed
            struct stat target = own;
            if (S_ISLNK(own.st_mode) && stat(child.c_str(), &target) != 0) {
                // A link to nothing named as a picture is reported as the missing input it is.
                if (NamedTga(name)) found_->push_back(FoundInput{child, under, {}});
                continue;
            }
            if (S_ISDIR(target.st_mode)) {
                // `target` says what the entry leads to, `own` whether it is itself a link: real
                // folders are always entered, linked ones only with followLinks.
                if (!S_ISLNK(own.st_mode) || options_.followLinks) folder(child, under, target);
            } else if (NamedTga(name)) {
                found_->push_back(FoundInput{child, under, {}});
            }
        }
    }

private:
    const WalkOptions& options_;
    std::vector<FoundInput>* found_;
    std::set<FolderIdentity> visited_;
};

}  // namespace

bool IsFolderPath(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<FoundInput> FindInputs(const std::vector<std::string>& named, const WalkOptions& options) {
    std::vector<FoundInput> found;
    Walk walk(options, &found);
    for (const std::string& name : named) {
        struct stat st {};
        // A folder given by name is walked even through a link, as find -H does.
        if (options.recursive && name != "-" && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk.folder(name, "", st);
        } else {
            const size_t slash = name.rfind('/');
            // "in/a.tga" gets the relative name "a.tga". A name that stat fails on is listed too,
            // with no error text.
            found.push_back(FoundInput{name, slash == std::string::npos ? name : name.substr(slash + 1), {}});
        }
    }
    return found;
}
