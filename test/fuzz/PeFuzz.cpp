// PE files from hostile bytes: the parsed view and its addresses, the headers as the launcher
// and the packager check them, the import and export tables, the resource tree, and stamping. What
// the stamping writes must read back with the new resources and the true checksum, and stamping it
// again must change nothing.
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "PeHeaders.h"
#include "PeImage.h"
#include "PeLinks.h"
#include "PeResources.h"
#include "VersionBlock.h"

namespace {

IconImage tinyIcon() {
    IconImage icon;
    icon.width = 1;
    icon.height = 1;
    icon.planes = 1;
    icon.bitCount = 32;
    icon.data = std::string("\x28\0\0\0\1\0\0\0\2\0\0\0\1\0\x20\0", 16) + std::string(32, '\0');
    return icon;
}

bool holdsVersion(const std::vector<Resource>& resources, const std::string& block) {
    for (const Resource& resource : resources) {
        if (resource.type.is(ResourceType::version) && resource.data == block) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<IconImage> icons{tinyIcon()};
    static const std::string version = versionBlock(parseVersion(L"1.2.3"), {{L"Fuzz", L"z"}});
    const std::string exe = fuzzBytes(data, size);
    const PeHeaders headers = readPeHeaders(exe);
    require(!headers.valid || headers.checksumOffset + 4 <= exe.size(),
            "a checksum field outside the file");
    // Whatever the directories say, the view resolves them to bytes of the file or to none.
    const PeImage image(exe);
    for (size_t i = 0; i < image.directoryCount(); ++i) {
        const PeDirectory d = image.directory(i);
        const std::optional<uint64_t> offset = image.rvaToOffset(d.rva, d.size);
        require(!offset || (*offset <= exe.size() && d.size <= exe.size() - *offset),
                "an address resolved outside the file");
        const std::optional<std::string> text = image.textAt(d.rva, 64);
        require(!text || (text->size() <= 64 && text->find('\0') == std::string::npos),
                "a text longer than asked or with a zero in it");
    }
    // The import and export tables read to names that end inside the file, or to a problem.
    std::string problem;
    const PeLinks links = readPeLinks(exe, problem);
    for (const std::vector<std::string>* names :
         {&links.imports, &links.delayImports, &links.exports}) {
        for (const std::string& name : *names) {
            require(name.size() <= 4096 && name.find('\0') == std::string::npos,
                    "an import or export name longer than the reader allows or with a zero in it");
        }
    }
    std::string checked = exe;
    require(writeChecksum(checked) == headers.valid, "a checksum written to a file not valid");

    refusalsAllowed([&] { readResources(exe, L"fuzz.exe"); });
    std::string stamped;
    refusalsAllowed([&] { stamped = stampResources(exe, L"fuzz.exe", icons, version); });
    if (stamped.empty()) {
        return 0;
    }
    const PeHeaders after = readPeHeaders(stamped);
    require(after.valid && after.checksum == computeChecksum(stamped, after.checksumOffset),
            "a stamped file without its true checksum");
    require(holdsVersion(readResources(stamped, L"stamped.exe"), version),
            "a stamped file without the new version block");
    require(stampResources(stamped, L"stamped.exe", icons, version) == stamped,
            "stamping a stamped file again changed it");
    return 0;
}
