// Folders made for an output as it is written, and taken away again when
// the output is not: a run leaves no folder it did not fill.
#pragma once

#include <string>
#include <vector>

// Makes `folder` and whichever folders above it are missing, as mkdir -p;
// appends each one made to `made`, outermost first. False, with errno set,
// when one cannot be made.
bool MakeFolders(const std::string& folder, std::vector<std::string>* made);

// Removes the folders of `made` that are still empty, innermost first, and
// forgets them all.
void RemoveEmptyFolders(std::vector<std::string>* made);
