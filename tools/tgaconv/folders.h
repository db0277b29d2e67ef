// Folders made for the outputs of a run as they are written, and taken away
// again when what was to go in them is not written: a run leaves no folder
// it did not fill, and never removes one it did not make.
#pragma once

#include <mutex>
#include <set>
#include <string>

// Shared by the jobs of a run.
class MadeFolders {
public:
    // Makes `folder` and whichever folders above it are missing, as mkdir -p.
    // False, with errno set, when one cannot be made.
    bool make(const std::string& folder);
    // Removes `folder` and the folders above it that this run made, while
    // they are empty.
    void removeEmpty(const std::string& folder);

private:
    bool makeLocked(const std::string& folder);

    std::mutex mutex_;
    std::set<std::string> made_;
};
