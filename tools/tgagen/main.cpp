// tgagen FOLDER: writes the sample files into FOLDER.
#include <cstdio>

#include "tools/tgagen/samples.h"

// Writes each sample into a folder that must already exist and prints its path, stopping with
// status 1 at the first failure. fclose is checked because buffered bytes may fail to reach the
// file only then.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tgagen FOLDER\n");
        return 1;
    }
    for (const Sample& s : Samples()) {
        const std::vector<uint8_t> bytes = WriteTga(s.picture);
        const std::string path = std::string(argv[1]) + "/" + s.name;
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
            perror(path.c_str());
            return 1;
        }
        printf("%s\n", path.c_str());
    }
    return 0;
}
