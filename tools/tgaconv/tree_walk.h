// The inputs of a run: the names given, and with --recursive every TGA file
// under the folders among them.
#pragma once

#include <string>
#include <vector>

struct FoundInput {
    std::string path;      // as given, or a folder given joined with the names under it
    // Where its picture goes under an output folder, without the extension's
    // change: the name under the folder given, or the base name of a file given.
    std::string relative;
    // A folder met on the way that cannot be read, reported as this input's refusal.
    std::string error;
};

struct WalkOptions {
    bool recursive = false;
    bool followLinks = false;  // -L: symbolic links to folders are walked too
};

// Each name given in order; with `recursive`, a folder gives every file
// whose name ends in .tga (any case) under it, sorted by name, hidden files
// and folders skipped (those given by name are taken), no folder walked
// twice (a link loop, or two names of one folder).
std::vector<FoundInput> FindInputs(const std::vector<std::string>& named, const WalkOptions& options);

// Whether `path` is a folder, symbolic links followed.
bool IsFolderPath(const std::string& path);
