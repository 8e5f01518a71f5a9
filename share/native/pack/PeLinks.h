// What a PE file needs from other libraries and offers to them: the DLL names of its import and
// delay-load import tables and the names it exports, read from its bytes with every offset
// checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeLinks {
    uint16_t machine = 0;
    bool isDll = false;
    // DLL names as the tables write them, in their order, each once.
    std::vector<std::string> imports;
    std::vector<std::string> delayImports;
    // The exported names (ordinal-only exports have none).
    std::vector<std::string> exports;
};

// The links of the file; problem says what cannot be read (empty when all was read), and the
// tables read before it are kept.
PeLinks readPeLinks(const std::string& bytes, std::string& problem);
