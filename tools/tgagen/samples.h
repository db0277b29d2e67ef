// The pictures of samples/: small test patterns covering every image type,
// every depth, both row orders, right to left, an image ID field and a
// colour map that starts past index 0.
#pragma once

#include <string>
#include <vector>

#include "writer/tga_writer.h"

struct Sample {
    std::string name;  // file name in samples/
    TgaPicture picture;
};

std::vector<Sample> Samples();
