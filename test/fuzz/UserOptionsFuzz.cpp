// A user's JVM options file from hostile bytes. The file is anybody's text: a file the reader
// takes must give only options (a line starting with '-', never blank around it, never a
// line break or NUL inside), each from the file's own bytes, and the same options again when
// written out one a line; a file it refuses gives none.
#include <cstddef>
#include <string>

#include "FuzzInput.h"
#include "UserOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzzBytes(data, size);
    const UserOptions::Parsed parsed = UserOptions::parse(input);
    if (!parsed.problem.empty()) {
        require(parsed.options.empty(), "a refused file gave options");
        return 0;
    }
    require(input.size() <= UserOptions::largestFile, "a file over the limit was taken");
    std::string written;
    for (const tstring& option : parsed.options) {
        const std::string bytes = tstrings::toUtf8(option);
        require(!bytes.empty() && bytes[0] == '-', "an option that does not start with '-'");
        require(bytes.find_first_of(std::string("\n\0", 2)) == std::string::npos,
                "a line break or NUL inside an option");
        const char last = bytes.back();
        require(last != ' ' && last != '\t' && last != '\r', "blank at the end of an option");
        require(input.find(bytes) != std::string::npos, "an option not in the file");
        written += bytes + "\n";
    }
    const UserOptions::Parsed again = UserOptions::parse(written);
    require(again.problem.empty() && again.options == parsed.options,
            "the options written one a line read back otherwise");
    return 0;
}
