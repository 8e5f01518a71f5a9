// The launcher's configuration from hostile bytes, with its values' macros expanded as the
// launcher expands them. The input's first line gives the macros' replacements, separated by
// '|' ($APPDIR, $BINDIR, $ROOTDIR: paths of the installed image, which may hold a '$'); the
// rest is the file. Expansion must settle or be refused, never hang or grow without bound.
#include <algorithm>
#include <string>

#include "CfgFile.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzzBytes(data, size);
    const size_t firstLineEnd = std::min(input.find('\n'), input.size());
    const std::string firstLine = input.substr(0, firstLineEnd);
    const char* const names[] = {"$APPDIR", "$BINDIR", "$ROOTDIR"};
    CfgFile::MacroTable macros;
    size_t start = 0;
    for (const char* name : names) {
        const size_t end = std::min(firstLine.find('|', start), firstLine.size());
        const std::string value =
            start < firstLine.size() ? firstLine.substr(start, end - start) : std::string("C:\\P");
        macros[tstring(name, name + std::char_traits<char>::length(name))] =
            tstring(value.begin(), value.end());
        start = end + 1;
    }
    refusalsAllowed([&] {
        const CfgFile cfg =
            CfgFile::parse(input.substr(std::min(firstLineEnd + 1, input.size())), L"fuzz.cfg");
        cfg.withMacrosExpanded(macros);
    });
    return 0;
}
