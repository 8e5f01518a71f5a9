// The resources of a PE file read from its bytes, and a copy of the file with a new resource
// section written from scratch: no system call is involved, so every host writes the same
// bytes for the same input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IconFile.h"
#include "tstrings.h"

// A resource type or name: a number, or a text when the text is not empty.
struct ResourceId {
    uint16_t id = 0;
    std::u16string name;

    static ResourceId number(uint16_t id);
    static ResourceId text(const std::u16string& name);
    bool isName() const { return !name.empty(); }
    bool is(uint16_t number) const { return !isName() && id == number; }
};

// The loader's order: names first, compared without regard to ASCII case as the loader
// compares them, then numbers ascending.
bool operator<(const ResourceId& a, const ResourceId& b);
bool operator==(const ResourceId& a, const ResourceId& b);

struct Resource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::string data;
};

namespace ResourceType {
constexpr uint16_t icon = 3;
constexpr uint16_t groupIcon = 14;
constexpr uint16_t version = 16;
constexpr uint16_t manifest = 24;
} // namespace ResourceType

// Every resource of the exe in the order of its resource directory. Raises an error naming
// the file and what is wrong for anything that cannot be read and rewritten safely: a file
// that is not a PE file or is cut short, a section table that contradicts itself or the file,
// a resource directory that loops or points outside its section, a signature or other data
// after the last section, a resource section that is not last and cannot be moved.
std::vector<Resource> readResources(const std::string& exe, const tstring& path);

// The exe with its resource section replaced by one that holds exactly the given resources
// (a later one replaces an earlier one of the same type, name and language). The sections
// after it move as the new size requires; the image size, the initialized data size, the
// resource and relocation directories and the checksum are brought up to date. The
// directories' time stamps are zero, so the bytes depend on the input only.
std::string replaceResources(const std::string& exe, const tstring& path,
                             const std::vector<Resource>& resources);

// The exe with the icon group and its images replaced in every language it has them in (when
// icons is not empty) and the version block replaced; every other resource stays byte for byte.
std::string stampResources(const std::string& exe, const tstring& path,
                           const std::vector<IconImage>& icons, const std::string& versionBlock);
