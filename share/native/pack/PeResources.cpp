/*
 * Exchanges the icons and version of an exe by rebuilding its resource section in memory.
 * stampResources takes the list from readResources, edits it and passes it to replaceResources,
 * which lays out a new section and patches the headers around it. Both of those run readLayout
 * first, since it finds the resource section and refuses files that cannot be changed this way.
 * The section keeps its address and file position, so only what follows it moves. The input string
 * is not altered; the result is a new one.
 */
#include "PeResources.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "ErrorHandling.h"
#include "PeHeaders.h"
#include "PeImage.h"

namespace {

// In an entry's first word this marks the offset of a name instead of a number, and in its second
// word the offset of a subdirectory instead of a data entry.
const uint32_t highBit = 0x80000000u;
const uint32_t initializedData = 0x40; // IMAGE_SCN_CNT_INITIALIZED_DATA
const uint16_t usEnglish = 0x0409;

// Whether length bytes from pos lie inside a buffer of the size; no sum can overflow.
bool fits(size_t size, uint64_t pos, uint64_t length) {
    // With size 100 and pos 96, 4 bytes are left: a length of 4 fits and 8 does not. The test of
    // pos has to come first, or size - pos would wrap.
    return pos <= size && length <= size - pos;
}

// An aligned value stays as it is: with an alignment of 0x200, 0x650 becomes 0x800 and 0x800 stays
// 0x800. The alignment must not be zero.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Overwrites bytes in place, so the buffer must already reach pos + size. Only the lowest size
// bytes of the value are written: 0x1234 in 4 bytes gives 34 12 00 00.
void putLittleEndian(std::string& bytes, size_t pos, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Ends the work with an error that names the launcher. Neither call returns, so the checks below
// go on without a return of their own after a refusal.
class Refusal {
public:
    explicit Refusal(const tstring& path) : path(path) {}

    [[noreturn]] void operator()(const std::string& problem) const {
        THROW_ERROR(tstrings::Builder()
                    << "The launcher \"" << path
                    << "\" cannot be stamped with the icon and version: " << problem
                    << ". Give --launcher a launcher.exe or launcher-console.exe as the build "
                       "makes it");
    }
    [[noreturn]] void signature() const {
        THROW_ERROR(tstrings::Builder()
                    << "The launcher \"" << path
                    << "\" carries a digital signature, which stamping the icon and version "
                       "would break: package with an unsigned launcher and sign the "
                       "application's exe after packaging");
    }

private:
    // A reference, so the caller's path must outlive this object.
    const tstring& path;
};

// The exe's headers, and which of its sections holds the resources that a new section
// replaces.
struct Layout {
    explicit Layout(const std::string& exe) : image(exe) {}

    PeImage image;
    // Means something only once readLayout has set it; before that, resources() would give the
    // first section, whatever it holds.
    size_t resourceSection = 0; // its index in the image's sections

    const std::vector<PeSection>& sections() const { return image.sections(); }
    const PeSection& resources() const { return sections()[resourceSection]; }
};

// The sections after the resource section move when it grows; that is safe for the
// relocation section alone, and only if nothing else refers to an address inside the moved
// range or the resource section.
void checkMovable(const Layout& layout, const Refusal& refuse) {
    const PeImage& image = layout.image;
    const std::string& exe = image.bytes();
    const PeSection& rsrc = layout.resources();
    const PeDirectory relocations = image.directory(PeDirectoryIndex::relocations);
    for (size_t i = 0; i < layout.sections().size(); ++i) {
        const PeSection& s = layout.sections()[i];
        // The file is later cut at the start and end of the resource section's bytes. Data of an
        // earlier section behind the start would be overwritten or shifted without its header
        // being updated.
        if (i < layout.resourceSection && s.rawSize && s.rawEnd() > rsrc.rawPointer) {
            refuse("its section \"" + s.name + "\" lies after its resource section in the file");
        }
        if (i <= layout.resourceSection) {
            continue;
        }
        // A section after the resources is accepted only if it holds the relocation table, whose
        // one directory entry replaceResources can correct, and only if its bytes also come later
        // in the file.
        if (!s.holds(relocations.rva) || (s.rawSize && s.rawPointer < rsrc.rawEnd())) {
            refuse("its resource section is not the last one and the section \"" + s.name +
                   "\" after it cannot be moved");
        }
        // The new raw size is a multiple of the file alignment, so the shift is one too only if
        // the old size was. Otherwise the section behind would land on an unaligned file position.
        if (rsrc.rawSize % image.fileAlignment() != 0) {
            refuse("its section table is wrong: the resource section's size is not aligned");
        }
    }
    const uint64_t movedStart = rsrc.virtualAddress;
    if (image.entryPoint() >= movedStart) {
        refuse("its entry point lies in or after its resource section");
    }
    for (size_t i = 0; i < image.directoryCount(); ++i) {
        const PeDirectory d = image.directory(i);
        // These three may point there: the resource entry is rewritten, the relocation entry is
        // shifted along with its section, and the certificate entry holds a file position instead
        // of an address.
        const bool own = i == PeDirectoryIndex::resources || i == PeDirectoryIndex::certificates ||
                         (i == PeDirectoryIndex::relocations && !rsrc.holds(d.rva));
        if (d.rva != 0 && d.rva >= movedStart && !own) {
            refuse("its data directory " + std::to_string(i) +
                   " points into or after its resource section");
        }
    }
    const PeDirectory debug = image.directory(PeDirectoryIndex::debug);
    const uint64_t debugPos = image.rvaToOffset(debug.rva, debug.size).value_or(0);
    // Debug entries are 28 bytes long, with the size of their data at 16 and its file position at
    // 24. The directory check above compares addresses, so it does not see these positions.
    for (uint64_t pos = debugPos; debugPos && pos + 28 <= debugPos + debug.size; pos += 28) {
        if (readLittleEndian(exe, pos + 16, 4) != 0 &&
            readLittleEndian(exe, pos + 24, 4) >= rsrc.rawPointer) {
            refuse("its debug information lies in or after its resource section");
        }
    }
    // A relocation applied inside the moved range would be lost when it moves.
    if (relocations.rva == 0 || relocations.size == 0) {
        return;
    }
    const std::optional<uint64_t> tablePos = image.rvaToOffset(relocations.rva, relocations.size);
    if (!tablePos) {
        refuse("its relocation table lies outside its sections");
    }
    const uint64_t table = *tablePos;
    for (uint64_t pos = table; pos < table + relocations.size;) {
        if (table + relocations.size - pos < 8) {
            refuse("its relocation table is damaged");
        }
        const uint32_t page = readLittleEndian(exe, pos, 4);
        const uint32_t blockSize = readLittleEndian(exe, pos + 4, 4);
        // A block counts its own 8-byte header in its size. A size of zero would keep pos in place
        // and the loop would not end; one beyond the table would lead the reads out of it.
        if (blockSize < 8 || blockSize > table + relocations.size - pos) {
            refuse("its relocation table is damaged");
        }
        for (uint64_t entry = pos + 8; entry + 2 <= pos + blockSize; entry += 2) {
            const uint32_t value = readLittleEndian(exe, entry, 2);
            // The top 4 bits are the relocation's type and the low 12 its offset in the page:
            // 0xA018 in page 0x3000 is type 10 at address 0x3018. Type 0 is padding and applies to
            // nothing.
            if ((value >> 12) != 0 && page + (value & 0xFFF) >= movedStart) {
                refuse("it has relocations in or after its resource section");
            }
        }
        pos += blockSize;
    }
}

// The headers as every reader of PE files checks them, then what stamping needs besides: no
// signature, nothing after the last section, a resource section that can be replaced.
void readLayout(Layout& layout, const Refusal& refuse) {
    const PeImage& image = layout.image;
    if (!image.hasHeaders()) {
        refuse(image.problem());
    }
    // Comes before the check for bytes after the last section, because a certificate table is
    // normally stored there and a signed launcher should get the message about its signature.
    if (image.directory(PeDirectoryIndex::certificates).size != 0) {
        refuse.signature();
    }
    if (!image.valid()) {
        refuse(image.problem());
    }
    const uint64_t rawEnd = image.sectionsEnd();
    if (image.bytes().size() > rawEnd) {
        refuse("it has " + std::to_string(image.bytes().size() - rawEnd) +
               " bytes after its last section (a symbol table, a signature or appended data), "
               "which a new resource section would cut off");
    }

    const PeDirectory resources = image.directory(PeDirectoryIndex::resources);
    if (resources.rva == 0) {
        refuse("it has no resource section");
    }
    // The number of sections stands for "not found" until the loop meets a section that starts
    // exactly at the resource directory. An exact start is needed because the whole section is
    // replaced, and because offsets in the tree are counted from it.
    layout.resourceSection = layout.sections().size();
    for (size_t i = 0; i < layout.sections().size(); ++i) {
        if (layout.sections()[i].virtualAddress == resources.rva) {
            layout.resourceSection = i;
        }
    }
    if (layout.resourceSection == layout.sections().size()) {
        refuse("its resource directory does not start a section of its own");
    }
    checkMovable(layout, refuse);
}

// Reads the three levels of the resource tree (type, name, language) from the section's
// bytes; every directory may be reached once, which ends any loop.
class TreeReader {
public:
    TreeReader(const std::string& exe, const PeSection& section, const Refusal& refuse)
        : exe(exe), section(section), refuse(refuse) {}

    // Good for one call: the result is moved out, and offset 0 stays in visited, so a second call
    // would be refused as a loop.
    std::vector<Resource> read() {
        Resource resource;
        readDirectory(0, 0, resource);
        return std::move(resources);
    }

private:
    // The section's bytes as the file holds them.
    bool inside(uint64_t offset, uint64_t length) const {
        // The smaller of the two sizes is the limit: with a rawSize of 0x400 and a span of 0x350,
        // 16 bytes fit at 0x340 but not at 0x348.
        return fits(std::min<uint64_t>(section.rawSize, section.span()), offset, length);
    }
    // Does no check of its own; callers pass the range through inside() first.
    uint32_t at(uint64_t offset, size_t size) const {
        return readLittleEndian(exe, section.rawPointer + offset, size);
    }
    void outside() const { refuse("its resource directory points outside its resource section"); }

    ResourceId idOf(uint32_t field) const {
        if (!(field & highBit)) {
            if (field > 0xFFFF) {
                refuse("an entry of its resource directory is damaged");
            }
            return ResourceId::number(static_cast<uint16_t>(field));
        }
        const uint32_t offset = field & ~highBit;
        // The length is itself read from the section, so its two bytes are checked before it is
        // used. For the field 0x80000120 the length is at 0x120, counted in UTF-16 units, and the
        // text starts at 0x122.
        if (!inside(offset, 2) || !inside(offset + 2, 2 * uint64_t(at(offset, 2)))) {
            outside();
        }
        std::u16string name;
        for (uint32_t i = 0; i < at(offset, 2); ++i) {
            name += static_cast<char16_t>(at(offset + 2 + 2 * i, 2));
        }
        // An id made from an empty text would carry nothing to tell it from a numbered one.
        if (name.empty()) {
            refuse("an entry of its resource directory has an empty name");
        }
        return ResourceId::text(name);
    }

    // Calls itself for types (level 0), names (level 1) and languages (level 2). The one resource
    // is shared on the way down: each level sets its own field before it descends, so a leaf finds
    // all three filled in.
    void readDirectory(uint32_t offset, int level, Resource& resource) {
        // A directory shared by two entries is refused here as well, not just a true loop.
        if (!visited.insert(offset).second) {
            refuse("its resource directory loops");
        }
        if (!inside(offset, 16)) {
            outside();
        }
        // Named and numbered entries are counted separately but stored in one row. Counts of 1 and
        // 2 make 3 entries, so the directory takes 16 + 24 = 40 bytes.
        const uint32_t count = at(offset + 12, 2) + at(offset + 14, 2);
        if (!inside(offset + 16, 8 * uint64_t(count))) {
            outside();
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t entry = offset + 16 + 8 * uint64_t(i);
            const ResourceId id = idOf(at(entry, 4));
            const uint32_t target = at(entry + 4, 4);
            if (level == 0) {
                resource.type = id;
            } else if (level == 1) {
                resource.name = id;
            } else if (id.isName()) {
                refuse("its resource directory names a language with a text");
            } else {
                resource.language = id.id;
            }
            const bool isDirectory = (target & highBit) != 0;
            // The first two levels must lead to directories and the third to data, which also
            // limits the recursion to three levels.
            if (isDirectory != (level < 2)) {
                refuse(isDirectory ? "its resource directory loops or is more than three "
                                     "levels deep"
                                   : "its resource directory has data where a type or name "
                                     "belongs");
            }
            if (isDirectory) {
                readDirectory(target & ~highBit, level + 1, resource);
            } else {
                readData(target, resource);
            }
        }
    }

    // Takes the resource by value: the data and code page go into this copy, and the caller's type
    // and name stay usable for the next entry.
    void readData(uint32_t offset, Resource resource) {
        if (!inside(offset, 16)) {
            outside();
        }
        const uint64_t rva = at(offset, 4);
        const uint64_t size = at(offset + 4, 4);
        // Unlike the offsets in the directories, a data entry holds an address in the loaded
        // image. With the section at address 0x5000 and file position 0x1800, data at 0x5060 is
        // read from 0x1860.
        if (rva < section.virtualAddress || !inside(rva - section.virtualAddress, size)) {
            outside();
        }
        // Each datum fits the section by itself, but together they can exceed it only if some
        // bytes are used twice. The limit also keeps many entries for the same large datum from
        // multiplying the memory copied.
        dataSize += size;
        if (dataSize > section.rawSize) {
            refuse("the data of its resources overlap");
        }
        resource.codePage = at(offset + 8, 4);
        resource.data = exe.substr(section.rawPointer + (rva - section.virtualAddress), size);
        resources.push_back(std::move(resource));
    }

    const std::string& exe;
    const PeSection& section;
    const Refusal& refuse;
    std::set<uint32_t> visited;
    uint64_t dataSize = 0;
    std::vector<Resource> resources;
};

// The levels point to resources owned by the caller, which must stay alive and in place while the
// tree is used. The order of the maps is the order in which the entries are written.
typedef std::map<uint16_t, const Resource*> LanguageLevel;
typedef std::map<ResourceId, LanguageLevel> NameLevel;
typedef std::map<ResourceId, NameLevel> TypeLevel;

uint64_t directorySize(size_t entries) {
    return 16 + 8 * static_cast<uint64_t>(entries);
}

// A new resource section laid out as linkers lay it out: the directories breadth first, then
// the data entries, the names and the data, each datum on an 8-byte boundary.
std::string sectionBytes(const TypeLevel& tree, uint32_t sectionRva) {
    // A first pass gives every part its position, a second one writes, since entries point forward
    // to parts that come later. For a single resource with numbered ids, the directories start at
    // 0, 24 and 48, the data entry at 72 and the data at 88.
    uint64_t pos = directorySize(tree.size());
    // Keyed by the address of each level in the tree, which holds because the tree does not change
    // in here.
    std::map<const void*, uint64_t> directoryAt;
    for (const auto& type : tree) {
        directoryAt[&type.second] = pos;
        pos += directorySize(type.second.size());
    }
    // Collected in the tree's order. The writing loop below visits the tree in the same order, so
    // its counter leaf finds the matching dataAt; both loops must change together.
    std::vector<const Resource*> leaves;
    for (const auto& type : tree) {
        for (const auto& name : type.second) {
            directoryAt[&name.second] = pos;
            pos += directorySize(name.second.size());
            for (const auto& language : name.second) {
                leaves.push_back(language.second);
            }
        }
    }
    const uint64_t dataEntries = pos;
    pos += 16 * static_cast<uint64_t>(leaves.size());
    std::map<std::u16string, uint64_t> nameAt;
    for (const auto& type : tree) {
        // emplace fails for a text that already has a place, so a type and a name with the same
        // text share one copy. A copy takes 2 bytes for the length and 2 for each unit.
        if (type.first.isName() && nameAt.emplace(type.first.name, pos).second) {
            pos += 2 + 2 * type.first.name.size();
        }
        for (const auto& name : type.second) {
            if (name.first.isName() && nameAt.emplace(name.first.name, pos).second) {
                pos += 2 + 2 * name.first.name.size();
            }
        }
    }
    std::vector<uint64_t> dataAt;
    for (const Resource* leaf : leaves) {
        pos = alignUp(pos, 8);
        dataAt.push_back(pos);
        pos += leaf->data.size();
    }

    // The zero fill matters: reserved fields and the padding between data are not written
    // afterwards.
    std::string out(pos, '\0');
    for (const auto& name : nameAt) {
        putLittleEndian(out, name.second, name.first.size(), 2);
        for (size_t i = 0; i < name.first.size(); ++i) {
            putLittleEndian(out, name.second + 2 + 2 * i, name.first[i], 2);
        }
    }
    // Characteristics, time stamp and version stay zero; the counts of named and numbered
    // entries follow, then the entries in the loader's order.
    const auto header = [&out](uint64_t at, const auto& level) {
        uint64_t named = 0;
        for (const auto& entry : level) {
            named += entry.first.isName() ? 1 : 0;
        }
        putLittleEndian(out, at + 12, named, 2);
        putLittleEndian(out, at + 14, level.size() - named, 2);
    };
    const auto entry = [&out, &nameAt](uint64_t at, const ResourceId& id, uint64_t target) {
        // Callers set highBit in the target themselves when it is a subdirectory; for the id it is
        // added here if the id is a name.
        putLittleEndian(out, at, id.isName() ? (nameAt[id.name] | highBit) : id.id, 4);
        putLittleEndian(out, at + 4, target, 4);
    };
    header(0, tree);
    uint64_t typeEntry = 16;
    size_t leaf = 0;
    for (const auto& type : tree) {
        const uint64_t typeDir = directoryAt[&type.second];
        entry(typeEntry, type.first, typeDir | highBit);
        typeEntry += 8;
        header(typeDir, type.second);
        uint64_t nameEntry = typeDir + 16;
        for (const auto& name : type.second) {
            const uint64_t nameDir = directoryAt[&name.second];
            entry(nameEntry, name.first, nameDir | highBit);
            nameEntry += 8;
            // header() does not fit this level, since its keys are plain numbers without isName().
            // Languages all count as numbered entries.
            putLittleEndian(out, nameDir + 12, 0, 2);
            putLittleEndian(out, nameDir + 14, name.second.size(), 2);
            uint64_t languageEntry = nameDir + 16;
            for (const auto& language : name.second) {
                const uint64_t data = dataEntries + 16 * leaf;
                putLittleEndian(out, languageEntry, language.first, 4);
                putLittleEndian(out, languageEntry + 4, data, 4);
                languageEntry += 8;
                // This has to be an address in the image, not an offset in the section: with the
                // section at 0x5000, data at offset 0x58 is entered as 0x5058.
                putLittleEndian(out, data, sectionRva + dataAt[leaf], 4);
                putLittleEndian(out, data + 4, language.second->data.size(), 4);
                putLittleEndian(out, data + 8, language.second->codePage, 4);
                out.replace(dataAt[leaf], language.second->data.size(), language.second->data);
                ++leaf;
            }
        }
    }
    return out;
}

// Changes a to z and leaves other characters alone, so names that differ in the case of an
// accented letter stay different.
char16_t upperAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

} // namespace

ResourceId ResourceId::number(uint16_t id) {
    ResourceId result;
    result.id = id;
    return result;
}

ResourceId ResourceId::text(const std::u16string& name) {
    ResourceId result;
    result.name = name;
    return result;
}

// Puts names before numbers, numbers in rising order and names by their text without regard to
// ASCII case. It decides the order of the written directories, and as the key of the tree it makes
// "Icon" and "ICON" one entry.
bool operator<(const ResourceId& a, const ResourceId& b) {
    if (a.isName() != b.isName()) {
        return a.isName();
    }
    if (!a.isName()) {
        return a.id < b.id;
    }
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](char16_t x, char16_t y) { return upperAscii(x) < upperAscii(y); });
}

// Built on the order above, so two names that differ only in ASCII case are equal here too.
bool operator==(const ResourceId& a, const ResourceId& b) {
    return !(a < b) && !(b < a);
}

std::vector<Resource> readResources(const std::string& exe, const tstring& path) {
    const Refusal refuse(path);
    Layout layout(exe);
    // Must run before resources() is used, as it sets the section's index. The same holds in
    // replaceResources.
    readLayout(layout, refuse);
    return TreeReader(exe, layout.resources(), refuse).read();
}

std::string replaceResources(const std::string& exe, const tstring& path,
                             const std::vector<Resource>& resources) {
    const Refusal refuse(path);
    Layout layout(exe);
    readLayout(layout, refuse);
    const PeImage& image = layout.image;
    // The list is dropped; the call is there for its checks, so that an exe with a damaged
    // resource tree is refused even if the caller has not read it before.
    TreeReader(exe, layout.resources(), refuse).read();
    TypeLevel tree;
    for (const Resource& resource : resources) {
        // Two resources with the same type, name and language share one slot, and the later one in
        // the list wins.
        tree[resource.type][resource.name][resource.language] = &resource;
    }
    const PeSection& rsrc = layout.resources();
    // The old address can be used for the new section because only the sections behind it are
    // moved.
    std::string section = sectionBytes(tree, rsrc.virtualAddress);
    const uint64_t newSize = section.size();
    const uint64_t newRaw = alignUp(newSize, image.fileAlignment());
    const uint64_t alignment = image.sectionAlignment();
    // Both differences are signed, as the new section may be smaller. With alignments of 0x200 and
    // 0x1000, going from 0x400 to 0x650 bytes gives a raw size of 0x800 and a file shift of 0x400,
    // while the address shift is 0, because both sizes fill one page of 0x1000.
    const int64_t fileDelta = static_cast<int64_t>(newRaw) - static_cast<int64_t>(rsrc.rawSize);
    const int64_t virtualDelta = static_cast<int64_t>(alignUp(newSize, alignment)) -
                                 static_cast<int64_t>(alignUp(rsrc.span(), alignment));
    const uint64_t imageEnd =
        alignUp(layout.sections().back().virtualEnd(), alignment) + virtualDelta;
    // Tested before the section is padded and the exe put together, and before the sizes are cut
    // to their 4-byte header fields.
    if (newRaw > 0x7FFFFFFF || imageEnd > 0x7FFFFFFF) {
        refuse("the new resources would make it larger than an exe can be");
    }
    section.resize(newRaw, '\0');

    std::string out = exe.substr(0, rsrc.rawPointer) + section + exe.substr(rsrc.rawEnd());
    // The header gets the exact size at 8 and the padded one at 16. Its address and file position
    // remain valid and are not touched.
    putLittleEndian(out, rsrc.header + 8, newSize, 4);
    putLittleEndian(out, rsrc.header + 16, newRaw, 4);
    for (size_t i = layout.resourceSection + 1; i < layout.sections().size(); ++i) {
        const PeSection& s = layout.sections()[i];
        putLittleEndian(out, s.header + 12, s.virtualAddress + virtualDelta, 4);
        // A section without bytes in the file has no position there to shift.
        if (s.rawSize) {
            putLittleEndian(out, s.header + 20, s.rawPointer + fileDelta, 4);
        }
    }
    // Only the size, the second word of the directory entry, changes; the address stays.
    putLittleEndian(out, image.directoryOffset(PeDirectoryIndex::resources) + 4, newSize, 4);
    const PeDirectory relocations = image.directory(PeDirectoryIndex::relocations);
    // True only if the relocation table lies behind the resources; checkMovable has refused a
    // table inside them. A table in front has not moved.
    if (relocations.rva > rsrc.virtualAddress) {
        putLittleEndian(out, image.directoryOffset(PeDirectoryIndex::relocations),
                        relocations.rva + virtualDelta, 4);
    }
    putLittleEndian(out, image.sizeOfImageOffset(), imageEnd, 4);
    // The header's total of initialized data includes this section only if it is marked as such,
    // so the total follows the change in raw size only then. It is held at zero if the old total
    // was smaller than the decrease.
    if (rsrc.characteristics & initializedData) {
        const int64_t initialized = readLittleEndian(exe, image.initializedDataOffset(), 4);
        putLittleEndian(out, image.initializedDataOffset(),
                        static_cast<uint64_t>(std::max<int64_t>(0, initialized + fileDelta)), 4);
    }
    // Has to stay the last change, because the checksum is computed from the finished bytes and a
    // later patch would make it wrong.
    putLittleEndian(out, image.checksumOffset(), computeChecksum(out, image.checksumOffset()), 4);
    return out;
}

std::string stampResources(const std::string& exe, const tstring& path,
                           const std::vector<IconImage>& icons, const std::string& versionBlock) {
    std::vector<Resource> resources;
    std::vector<uint16_t> groupLanguages;
    std::vector<ResourceId> groupNames;
    uint16_t versionLanguage = usEnglish;
    bool versionSeen = false;
    for (Resource& resource : readResources(exe, path)) {
        // Old version resources are all left out, whatever their number or language; the new one
        // takes over the language of the first, or US English if there was none.
        if (resource.type.is(ResourceType::version)) {
            if (!versionSeen) {
                versionLanguage = resource.language;
                versionSeen = true;
            }
            continue;
        }
        const bool icon =
            resource.type.is(ResourceType::icon) || resource.type.is(ResourceType::groupIcon);
        // Without new icons, the launcher's own icons and groups are kept like other resources.
        if (icon && !icons.empty()) {
            if (resource.type.is(ResourceType::groupIcon)) {
                groupLanguages.push_back(resource.language);
                groupNames.push_back(resource.name);
            }
            continue;
        }
        resources.push_back(std::move(resource));
    }
    if (!icons.empty()) {
        // A launcher without an icon group gets one, numbered 1.
        if (groupNames.empty()) {
            groupNames.push_back(ResourceId::number(1));
            groupLanguages.push_back(usEnglish);
        }
        // The 1 is the id of the first image and must agree with the 1 + i below, or the group
        // would refer to images that are not there.
        const std::string directory = groupIconDirectory(icons, 1);
        for (size_t group = 0; group < groupNames.size(); ++group) {
            // The images are added again for each group, in that group's language. Groups in two
            // languages get a set each; for two groups in the same language the second set falls
            // on the same slots in replaceResources, so the images are stored once.
            for (size_t i = 0; i < icons.size(); ++i) {
                resources.push_back({ResourceId::number(ResourceType::icon),
                                     ResourceId::number(static_cast<uint16_t>(1 + i)),
                                     groupLanguages[group], 0, icons[i].data});
            }
            resources.push_back({ResourceId::number(ResourceType::groupIcon), groupNames[group],
                                 groupLanguages[group], 0, directory});
        }
    }
    resources.push_back({ResourceId::number(ResourceType::version), ResourceId::number(1),
                         versionLanguage, 0, versionBlock});
    return replaceResources(exe, path, resources);
}
