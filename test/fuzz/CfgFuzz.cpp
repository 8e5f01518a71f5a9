// The launcher's configuration from hostile bytes, with its values' macros expanded as the
// launcher expands them (one macro leads to another).
#include "CfgFile.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    refusalsAllowed([&] {
        const CfgFile cfg = CfgFile::parse(fuzzBytes(data, size), L"fuzz.cfg");
        cfg.withMacrosExpanded(
            {{L"$APPDIR", L"C:\\P\\app"}, {L"$BINDIR", L"$APPDIR\\bin"}, {L"$ROOTDIR", L"C:\\P"}});
    });
    return 0;
}
