// What the dynamic loader sees of a built ELF file.
#pragma once

#include <string>
#include <vector>

namespace pt::test {

struct DynamicInfo {
    std::vector<std::string> needed;
    std::string runpath;
    std::string rpath;
    std::string soname;
    std::vector<std::string> defined;     // exported functions
    std::vector<std::string> exported;    // every symbol exported, functions or not
    std::vector<std::string> undefined;   // imported symbols
};

// Reads a 64-bit ELF file. Returns false if it is not one.
bool readDynamic(const std::string &path, DynamicInfo &info);

}
