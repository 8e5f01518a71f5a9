#include "PeLinks.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "Bytes.h"
#include "PeImage.h"

namespace {

// A malformed table stops the reading with this: what is wrong, for the finding.
struct Unreadable {
    std::string problem;
};

// The most names a table is read for: a real library imports from a few hundred DLLs at most
// and exports a few thousand names; a table claiming more is read that far.
const size_t maxEntries = 65536;
const size_t maxNameLength = 4096;

uint32_t wordAt(const PeImage& image, uint64_t rva, const char* what) {
    const std::optional<std::string> bytes = image.bytesAt(rva, 4);
    if (!bytes) {
        throw Unreadable{std::string("its ") + what + " lies outside the file"};
    }
    return readLittleEndian(*bytes, 0, 4);
}

std::string nameAt(const PeImage& image, uint64_t rva, const char* what) {
    const std::optional<std::string> name = image.textAt(rva, maxNameLength);
    if (!name) {
        throw Unreadable{std::string("a name in its ") + what + " does not end inside the file"};
    }
    return *name;
}

void addOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}

// Import descriptors are 20 bytes with the name at 12, delay-load descriptors 32 bytes with
// the name at 4; both tables end with a descriptor of zeros.
std::vector<std::string> dllNames(const PeImage& image, size_t directory, size_t descriptorSize,
                                  size_t nameAt_, const char* what) {
    std::vector<std::string> names;
    const uint32_t table = image.directory(directory).rva;
    if (table == 0) {
        return names;
    }
    for (size_t i = 0; i < maxEntries; ++i) {
        const uint64_t at = table + static_cast<uint64_t>(i) * descriptorSize;
        const uint32_t name = wordAt(image, at + nameAt_, what);
        if (name == 0) {
            return names;
        }
        addOnce(names, nameAt(image, name, what));
    }
    return names;
}

std::vector<std::string> exportedNames(const PeImage& image) {
    std::vector<std::string> names;
    const uint32_t table = image.directory(PeDirectoryIndex::exports).rva;
    if (table == 0) {
        return names;
    }
    const char* what = "export table";
    const uint32_t count = std::min<uint32_t>(wordAt(image, table + 24, what), maxEntries);
    const uint32_t nameTable = wordAt(image, table + 32, what);
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(nameAt(image, wordAt(image, nameTable + 4ull * i, what), what));
    }
    return names;
}

} // namespace

PeLinks readPeLinks(const std::string& bytes, std::string& problem) {
    PeLinks links;
    problem.clear();
    const PeImage image(bytes);
    if (!image.hasHeaders()) {
        problem = image.problem();
        return links;
    }
    links.machine = image.machine();
    links.isDll = (image.characteristics() & 0x2000) != 0;
    if (!image.valid()) {
        problem = image.problem();
        return links;
    }
    try {
        links.imports = dllNames(image, PeDirectoryIndex::imports, 20, 12, "import table");
        links.delayImports =
            dllNames(image, PeDirectoryIndex::delayImports, 32, 4, "delay-load import table");
        links.exports = exportedNames(image);
    } catch (const Unreadable& e) {
        problem = e.problem;
    }
    return links;
}
