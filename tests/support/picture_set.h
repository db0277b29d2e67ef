// A set of small pictures made with our writer, one per kind of file the
// filter meets: every image type, every pixel depth it delivers, with and
// without ID field, colour map (and offset) and packets across rows. Seeds
// the fuzzers and feeds the sweeps and the thread test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Pictures of `width` x `height` pixels; a larger size makes files that span
// several 4096-byte blocks.
std::vector<NamedFile> WriterPictureSet(uint16_t width, uint16_t height);

// Every file under `folder` whose name ends in `extension` ("" for all),
// sorted by name; none when there is no such folder.
std::vector<NamedFile> FilesUnder(const std::string& folder, const std::string& extension);
