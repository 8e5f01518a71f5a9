// The resource section writer against the system's own loader: what it writes is found by
// FindResource, loads as an image at another base, and every hostile input is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "Bytes.h"
#include "FileTree.h"
#include "IconFile.h"
#include "PeHeaders.h"
#include "PeResources.h"
#include "TestSupport.h"
#include "VersionBlock.h"
#include "WinHeaders.h"

namespace {

// Offsets into a PE file's headers, for the tests to read and break them.
struct Pe {
    // The offsets below index this string. They are worked out once in the constructor and stay as
    // they were when a test cuts or replaces the bytes later.
    std::string bytes;
    size_t pe = 0;
    size_t optional = 0;
    size_t directories = 0;
    size_t table = 0;

    explicit Pe(std::string file) : bytes(std::move(file)) {
        // The DOS header holds the file offset of the PE signature at byte 60.
        pe = readLittleEndian(bytes, 60, 4);
        // 24 skips the four-byte signature and the 20-byte file header.
        optional = pe + 24;
        // In the 64-bit optional header the data directories start at byte 112; in the 32-bit one
        // it would be 96, so these offsets suit 64-bit images.
        directories = optional + 112;
        // The section table follows the optional header, whose size is the 16-bit field at pe +
        // 20.
        table = optional + readLittleEndian(bytes, pe + 20, 2);
    }
    uint32_t get(size_t pos, size_t size = 4) const { return readLittleEndian(bytes, pos, size); }
    void set(size_t pos, uint32_t value, size_t size = 4) {
        for (size_t i = 0; i < size; ++i) {
            // Lowest byte first: set(pos, 0x10) stores 10 00 00 00. With size 2 the two bytes
            // after the field stay untouched.
            bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
    size_t sectionCount() const { return get(pe + 6, 2); }
    // The section table entry of the named section.
    size_t section(const std::string& name) const {
        // Table entries are 40 bytes long and start with the name, padded with zeros to eight
        // bytes. Comparing one byte more than the name takes in the first padding zero, so ".rsrc"
        // does not match a longer name that begins alike.
        for (size_t i = 0; i < sectionCount(); ++i) {
            if (bytes.compare(table + 40 * i, name.size() + 1, name.c_str(), name.size() + 1) ==
                0) {
                return table + 40 * i;
            }
        }
        // ADD_FAILURE marks the test as failed but lets it run on, so an offset must still be
        // returned.
        ADD_FAILURE() << "no section " << name;
        return table;
    }
    // A directory is an address and a size of four bytes each. The tests use 1 for imports, 2 for
    // resources, 4 for the signature and 5 for relocations.
    size_t directory(size_t index) const { return directories + 8 * index; }
    // The file offset of the resource section's root directory.
    size_t resourceRoot() const { return get(section(".rsrc") + 20); }
    // The first entry's target below the directory at the section offset.
    uint32_t firstTarget(uint32_t directoryOffset) const {
        // A directory has a 16-byte header, then entries of eight bytes: the name or number, then
        // the target. The target's top bit marks a subdirectory and is masked off to get the
        // offset, so 0x80000018 leads to 0x18.
        return get(resourceRoot() + (directoryOffset & 0x7FFFFFFF) + 16 + 4);
    }
    size_t firstDataEntry() const {
        // Three steps go through the type, name and language levels. The last target is a data
        // entry, which holds the data's address at 0 and its size at 4.
        return resourceRoot() + firstTarget(firstTarget(firstTarget(0)));
    }
};

std::string launcherBytes() {
    return FileTree::readBytes(binDir() + L"\\launcher.exe");
}

std::string text(const std::u16string& name) {
    return utf8(tstring(name.begin(), name.end()));
}

std::string describe(const Resource& r) {
    const auto id = [](const ResourceId& i) {
        return i.isName() ? text(i.name) : std::to_string(i.id);
    };
    return id(r.type) + "/" + id(r.name) + "/" + std::to_string(r.language);
}

// The same resources, in the loader's order.
void expectSameResources(std::vector<Resource> a, std::vector<Resource> b) {
    // Type decides first, then name, then language. Sorting both lists alike makes the comparison
    // independent of the order they came in.
    const auto order = [](const Resource& x, const Resource& y) {
        return std::tie(x.type, x.name, x.language) < std::tie(y.type, y.name, y.language);
    };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    // A failed ASSERT leaves this helper, not the calling test, and keeps the loop from indexing
    // past the end of a shorter b.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(describe(a[i]), describe(b[i]));
        EXPECT_EQ(a[i].codePage, b[i].codePage) << describe(a[i]);
        // Comparing inside EXPECT_TRUE keeps the binary data out of the failure message; the
        // description names the resource instead.
        EXPECT_TRUE(a[i].data == b[i].data) << describe(a[i]);
    }
}

// The checksum as the system's image help library computes it, and the one stored.
std::pair<DWORD, DWORD> systemChecksum(const std::string& bytes) {
    // The function is looked up at run time, so its type is spelled out here.
    typedef PIMAGE_NT_HEADERS(WINAPI * CheckSumMappedFileFn)(PVOID, DWORD, PDWORD, PDWORD);
    HMODULE imagehlp = LoadLibraryW(L"imagehlp.dll");
    const auto checkSum = reinterpret_cast<CheckSumMappedFileFn>(
        reinterpret_cast<void*>(GetProcAddress(imagehlp, "CheckSumMappedFile")));
    DWORD stored = 0;
    DWORD computed = 0;
    // The third argument receives the checksum stored in the headers, the fourth the one computed
    // over the bytes. The pair is returned in that order, stored first. If the function was not
    // found, the && fails the expectation without calling through null.
    EXPECT_TRUE(checkSum && checkSum(const_cast<char*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size()), &stored, &computed));
    return {stored, computed};
}

// The file as the loader maps it for reading its resources.
struct DataFile {
    // The destructor's body unmaps the file before this member is destroyed. Windows does not
    // delete a file while it is mapped.
    TempDir dir{L"peres"};
    HMODULE module = nullptr;

    explicit DataFile(const std::string& bytes, DWORD flags = LOAD_LIBRARY_AS_DATAFILE) {
        writeFile(dir / L"written.exe", bytes);
        module = LoadLibraryExW((dir / L"written.exe").c_str(), nullptr, flags);
        // A constructor cannot use ASSERT, which returns from the function. After a failed load
        // module stays null, which the destructor checks for.
        EXPECT_NE(module, nullptr) << GetLastError();
    }
    ~DataFile() {
        if (module) {
            FreeLibrary(module);
        }
    }
    std::string find(LPCWSTR type, LPCWSTR name, WORD language) const {
        HRSRC found = FindResourceExW(module, type, name, language);
        if (!found) {
            return "(not found)";
        }
        // The loader's pointer leads into the mapping and dies with it, so the data is copied out.
        // The explicit size keeps zeros inside the data.
        return std::string(static_cast<const char*>(LockResource(LoadResource(module, found))),
                           SizeofResource(module, found));
    }
};

// A number travels in the pointer value itself; a name needs real characters. Those live in the
// caller's storage, so the result is valid only while that string exists unchanged, and type and
// name need a string each.
LPCWSTR loaderName(const ResourceId& id, std::wstring& storage) {
    if (!id.isName()) {
        return MAKEINTRESOURCEW(id.id);
    }
    storage.assign(id.name.begin(), id.name.end());
    return storage.c_str();
}

// Checks that the headers agree with the sections after a rewrite. The file before serves for what
// must stay equal, the size of the relocations, and for what must change by the same amount as the
// resource section.
void expectLayoutAdds(const Pe& before, const Pe& after) {
    const size_t rsrc = after.section(".rsrc");
    const uint32_t alignment = after.get(after.optional + 32);
    uint32_t end = 0;
    for (size_t i = 0; i < after.sectionCount(); ++i) {
        const size_t s = after.table + 40 * i;
        // A section's size in memory (at 8) and in the file (at 16) may each be the larger, so the
        // larger one counts as its extent.
        const uint32_t span = std::max(after.get(s + 8), after.get(s + 16));
        EXPECT_EQ(after.get(s + 12) % alignment, 0u);
        EXPECT_GE(after.get(s + 12), end) << "sections overlap";
        // Rounds up to the next aligned address: with alignment 0x1000, a section at 0x3000
        // spanning 0x1234 ends at 0x5000. The next section may not start below that, and after the
        // last one this is the image size.
        end = (after.get(s + 12) + span + alignment - 1) / alignment * alignment;
        EXPECT_LE(after.get(s + 20) + after.get(s + 16), after.bytes.size());
    }
    EXPECT_EQ(after.get(after.optional + 56), end) << "SizeOfImage";
    EXPECT_EQ(after.get(after.directory(2)), after.get(rsrc + 12));
    EXPECT_EQ(after.get(after.directory(2) + 4), after.get(rsrc + 8));
    // When the relocation section moves, its directory must follow it, while the size of its
    // contents stays the same.
    EXPECT_EQ(after.get(after.directory(5)), after.get(after.section(".reloc") + 12));
    EXPECT_EQ(after.get(after.directory(5) + 4), before.get(before.directory(5) + 4));
    // Signed 64-bit arithmetic, because a smaller resource section gives a negative growth, which
    // has to lower the header's total of initialized data.
    const int64_t rawGrowth =
        int64_t(after.get(rsrc + 16)) - before.get(before.section(".rsrc") + 16);
    EXPECT_EQ(int64_t(after.get(after.optional + 8)), before.get(before.optional + 8) + rawGrowth)
        << "SizeOfInitializedData";
    const auto stored = systemChecksum(after.bytes);
    EXPECT_EQ(stored.first, stored.second) << "the stored checksum is not the true one";
    // The file must hold the sum the system computes, and computeChecksum must reach the same one,
    // given the offset of the checksum field in the optional header.
    EXPECT_EQ(stored.second, computeChecksum(after.bytes, after.optional + 64));
}

} // namespace

TEST(PeResources, RewritingTheLaunchersResourcesKeepsEveryByte) {
    const std::string exe = launcherBytes();
    const std::vector<Resource> resources = readResources(exe, L"launcher.exe");
    std::vector<std::string> names;
    for (const Resource& r : resources) {
        names.push_back(describe(r));
    }
    // Type, name and language: three icons (3), an icon group (14), a version (16) and a manifest
    // (24), all in US English (1033). The comparison is not sorted, so it also fixes the order in
    // which readResources returns them.
    EXPECT_EQ(names, (std::vector<std::string>{"3/1/1033", "3/2/1033", "3/3/1033", "14/1/1033",
                                               "16/1/1033", "24/1/1033"}));
    const std::string rewritten = replaceResources(exe, L"launcher.exe", resources);
    expectSameResources(readResources(rewritten, L"rewritten.exe"), resources);
    expectLayoutAdds(Pe(exe), Pe(rewritten));
    EXPECT_EQ(replaceResources(rewritten, L"rewritten.exe", resources), rewritten)
        << "writing the same resources twice gives other bytes";
    // Every section before the resource section is where it was, byte for byte.
    const Pe before(exe);
    const size_t rsrcStart = before.get(before.section(".rsrc") + 20);
    // The range runs from the end of the section table to the start of the resource data. The
    // headers are left out, since the rewrite may change sizes, addresses and the checksum there.
    // Using the old offsets on both sides also proves that nothing in between moved.
    EXPECT_EQ(rewritten.compare(before.table + 40 * before.sectionCount(),
                                rsrcStart - (before.table + 40 * before.sectionCount()), exe,
                                before.table + 40 * before.sectionCount(),
                                rsrcStart - (before.table + 40 * before.sectionCount())),
              0);
}

TEST(PeResources, TheLoaderFindsNamesAndNumbersInTheWrittenOrder) {
    const std::string exe = launcherBytes();
    std::vector<Resource> resources = readResources(exe, L"launcher.exe");
    // Marks where the added resources begin, so that only those are reversed later.
    const size_t kept = resources.size();
    // Names in capitals, as resource compilers write them, among them characters that sit
    // between the capitals and the small letters, where comparing the small letters would
    // give another order.
    const std::u16string types[] = {u"ZETA", u"ALPHA", u"BETA2", u"BETA", u"_UNDER", u"X[1]"};
    // In capitals "AB" comes before "A_", as B is 0x42 and _ is 0x5F; in small letters b is 0x62
    // and the order turns round. "ZA" and "Z[" do the same. "A" and "AB" cover a name that begins
    // another.
    const std::u16string names[] = {u"B", u"A", u"A_", u"AB", u"AB_", u"Z9", u"Z[", u"ZA"};
    // Numbers out of order, with the largest a 16-bit id can hold.
    const uint16_t ids[] = {300, 5, 65535, 2};
    const uint16_t languages[] = {0x0409, 0, 0x0407};
    int n = 0;
    const auto add = [&](const ResourceId& type, const ResourceId& name) {
        for (const uint16_t language : languages) {
            // The counter gives each resource its own data, so a lookup that lands on the wrong
            // entry is noticed. Six types with twelve names and two types with eight make 88
            // names, in three languages 264 resources.
            resources.push_back({type, name, language, 1252, "data " + std::to_string(n++)});
        }
    };
    for (const auto& type : types) {
        for (const auto& name : names) {
            add(ResourceId::text(type), ResourceId::text(name));
        }
        for (const uint16_t id : ids) {
            add(ResourceId::text(type), ResourceId::number(id));
        }
    }
    // Numbered types with named resources, beside the named types above that mix names and
    // numbers.
    for (const uint16_t type : {uint16_t(300), uint16_t(255)}) {
        for (const auto& name : names) {
            add(ResourceId::number(type), ResourceId::text(name));
        }
    }
    // The input arrives in reverse, so the order checked below has to come from the writer.
    std::reverse(resources.begin() + kept, resources.end());
    const std::string written = replaceResources(exe, L"launcher.exe", resources);

    const std::vector<Resource> read = readResources(written, L"written.exe");
    ASSERT_EQ(read.size(), resources.size());
    for (size_t i = 1; i < read.size(); ++i) {
        const Resource& a = read[i - 1];
        const Resource& b = read[i];
        // The comparison is strict, so an entry that appears twice fails as well as one out of
        // order.
        const bool ordered = a.type < b.type || (a.type == b.type && a.name < b.name) ||
                             (a.type == b.type && a.name == b.name && a.language < b.language);
        EXPECT_TRUE(ordered) << describe(a) << " before " << describe(b);
        if (a.type == b.type) {
            EXPECT_FALSE(!a.name.isName() && b.name.isName()) << "a number before a name";
        }
    }
    const DataFile file(written);
    for (const Resource& r : resources) {
        std::wstring type;
        std::wstring name;
        // The system's own lookup must reach the data of each resource by type, name and language.
        // An order that differs from the loader's would show here as "(not found)".
        EXPECT_EQ(file.find(loaderName(r.type, type), loaderName(r.name, name), r.language), r.data)
            << describe(r);
        // The loader looks names up without regard to case.
        if (r.name.isName()) {
            std::wstring lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), towlower);
            EXPECT_EQ(file.find(loaderName(r.type, type), lower.c_str(), r.language), r.data);
        }
    }
}

TEST(PeResources, GrowingAndShrinkingMovesTheRelocationsTheLoaderApplies) {
    const std::string exe = launcherBytes();
    std::vector<Resource> resources = readResources(exe, L"launcher.exe");
    std::vector<Resource> grown = resources;
    // 300 * 1024 + 17 is 307217 bytes. That is no multiple of four, so the end of the data needs
    // padding, and it is enough to push the relocation section to a higher address.
    grown.push_back(
        {ResourceId::number(10), ResourceId::number(7), 0, 0, std::string(300 * 1024 + 17, 'g')});
    std::vector<Resource> shrunk;
    for (const Resource& r : resources) {
        // Keeping only the manifest makes the resource section smaller than it was.
        if (r.type.is(ResourceType::manifest)) {
            shrunk.push_back(r);
        }
    }
    // The launcher mapped as an image where this test program's own image keeps it from its
    // preferred address, so that its relocations are applied; the loader applies them to an
    // exe only when it is marked as a library.
    const auto mapped = [](const std::string& bytes, std::string& image) {
        Pe pe(bytes);
        // The flag is set in this copy's file header only; the bytes under test stay as they were
        // written.
        pe.set(pe.pe + 22, pe.get(pe.pe + 22, 2) | IMAGE_FILE_DLL, 2);
        // With this flag the file is mapped as an image, but its imports are not resolved and its
        // entry point is not called. Differences between two mappings then come from the
        // relocations.
        const DataFile file(pe.bytes, DONT_RESOLVE_DLL_REFERENCES);
        const size_t rsrcVa = pe.get(pe.section(".rsrc") + 12);
        // The copy is needed because the mapping ends with this function. It starts past the first
        // 0x1000 bytes, where the headers lie, which differ after a rewrite, and stops before the
        // resources, which differ too.
        image.assign(reinterpret_cast<const char*>(file.module) + 0x1000, rsrcVa - 0x1000);
        return reinterpret_cast<uintptr_t>(file.module);
    };
    std::string original;
    const uintptr_t originalBase = mapped(exe, original);
    const Pe pe(exe);
    // The preferred address is a 64-bit field and get() returns 32 bits, so it is joined from its
    // two halves.
    const uint64_t preferred =
        pe.get(pe.optional + 24) | (static_cast<uint64_t>(pe.get(pe.optional + 28)) << 32);
    // At its preferred address the image would need no relocations, and the comparison below would
    // prove nothing.
    EXPECT_NE(originalBase, preferred) << "the image was not moved";
    for (const auto* set : {&grown, &shrunk}) {
        const std::string written = replaceResources(exe, L"launcher.exe", *set);
        expectLayoutAdds(Pe(exe), Pe(written));
        expectSameResources(readResources(written, L"written.exe"), *set);
        std::string image;
        const uintptr_t base = mapped(written, image);
        ASSERT_EQ(image.size(), original.size());
        // Mapped at the same place, the relocated sections are the same bytes; elsewhere every
        // pointer differs by the distance between the two places.
        const uint64_t distance = base - originalBase;
        size_t relocated = 0;
        // Steps through the image in pointer-sized words. If the first mapping was at
        // 0x7FF600000000 and this one is at 0x7FF610000000, a word that differs must do so by
        // exactly 0x10000000. The subtraction is unsigned and wraps, so a lower address works as
        // well.
        for (size_t word = 0; word + 8 <= image.size(); word += 8) {
            uint64_t a = 0;
            uint64_t b = 0;
            memcpy(&a, image.data() + word, 8);
            memcpy(&b, original.data() + word, 8);
            if (a != b) {
                ++relocated;
                EXPECT_EQ(a - b, distance) << "a relocation applied wrongly at " << word;
            }
        }
        // Checks both directions: at the same address no word may differ, and at another one at
        // least one must, or the loader found no relocations to apply.
        EXPECT_EQ(relocated == 0, distance == 0) << "the relocations were not applied alike";
    }
    EXPECT_GE(replaceResources(exe, L"launcher.exe", grown).size(), exe.size() + 300 * 1024);
    EXPECT_LT(replaceResources(exe, L"launcher.exe", shrunk).size(), exe.size());
}

TEST(PeResources, StampingReplacesIconsAndVersionAndNothingElse) {
    const std::string exe = launcherBytes();
    const std::vector<IconImage> icons =
        readIconImages(FileTree::readBytes(binDir() + L"\\fixtures\\icon48.png"), L"icon48.png");
    // The company name goes beyond ASCII, so the version block must come through the rewrite with
    // such text intact.
    const std::string version =
        versionBlock(parseVersion(L"2.3"), {{L"CompanyName", L"Caf\u00e9 \u5149 Ltd"}});
    const std::string stamped = stampResources(exe, L"launcher.exe", icons, version);
    std::vector<std::string> names;
    for (const Resource& r : readResources(stamped, L"stamped.exe")) {
        names.push_back(describe(r));
        if (r.type.is(ResourceType::icon)) {
            EXPECT_TRUE(r.data == icons[0].data);
        } else if (r.type.is(ResourceType::groupIcon)) {
            EXPECT_TRUE(r.data == groupIconDirectory(icons, 1));
        } else if (r.type.is(ResourceType::version)) {
            EXPECT_TRUE(r.data == version);
        }
    }
    // The launcher's three icons have become one. Entries 3/2 and 3/3 must be gone, not left
    // behind beside the new icon.
    EXPECT_EQ(names, (std::vector<std::string>{"3/1/1033", "14/1/1033", "16/1/1033", "24/1/1033"}));
    const DataFile original(exe);
    const DataFile file(stamped);
    // The manifest is compared through the system's loader in both files, as stamping must carry
    // it over unchanged.
    EXPECT_EQ(file.find(RT_MANIFEST, MAKEINTRESOURCEW(1), 1033),
              original.find(RT_MANIFEST, MAKEINTRESOURCEW(1), 1033));
    EXPECT_EQ(stampResources(exe, L"launcher.exe", icons, version), stamped);
    // Stamping a stamped file takes out the earlier icon and version and puts the same ones in, so
    // the bytes must not change.
    EXPECT_EQ(stampResources(stamped, L"stamped.exe", icons, version), stamped)
        << "stamping again changed the file";
    // Without icons the launcher's own stay.
    const std::string versionOnly = stampResources(exe, L"launcher.exe", {}, version);
    // Still six: three icons, their group, the manifest and the version, which is replaced and not
    // added beside the old one.
    EXPECT_EQ(readResources(versionOnly, L"v.exe").size(), 6u);
}

TEST(PeResources, RefusesWhatItCannotRewriteSafely) {
    const Pe launcher(launcherBytes());
    const size_t rsrc = launcher.section(".rsrc");
    const uint32_t rsrcVa = launcher.get(rsrc + 12);
    const size_t root = launcher.resourceRoot();
    const std::string signature =
        "The launcher \"x.exe\" carries a digital signature, which stamping the icon and version "
        "would break: package with an unsigned launcher and sign the application's exe after "
        "packaging";
    // Each case damages a copy of the launcher in one way. The problem is the middle part of the
    // expected message; an empty one stands for the signature message, which is worded differently
    // as a whole.
    struct Case {
        const char* name;
        std::function<void(Pe&)> change;
        std::string problem;
    } cases[] = {
        {"text", [](Pe& p) { p.bytes = "hello"; }, "it is not a PE file"},
        {"DOS stub only", [](Pe& p) { p.bytes.resize(100); },
         "it is not a PE file, or it is cut "
         "short inside its headers"},
        {"cut in the optional header", [](Pe& p) { p.bytes.resize(p.optional + 100); },
         "it is cut short inside its headers"},
        {"cut in the section table", [](Pe& p) { p.bytes.resize(p.table + 100); },
         "its section table is cut short or lies outside its headers"},
        {"cut in the sections", [](Pe& p) { p.bytes.resize(p.bytes.size() / 2); },
         "its section \".text\" lies outside the file: the file is cut short or its section "
         "table is wrong"},
        {"appended data", [](Pe& p) { p.bytes += "0123456789"; },
         "it has 10 bytes after its last section (a symbol table, a signature or appended "
         "data), which a new resource section would cut off"},
        {"signature", [](Pe& p) { p.set(p.directory(4) + 4, 0x10); }, ""},
        {"more sections than the headers hold", [](Pe& p) { p.set(p.pe + 6, 90, 2); },
         "its section table is cut short or lies outside its headers"},
        {"a section beyond the file", [](Pe& p) { p.set(p.section(".data") + 20, 0x7FFFFF00); },
         "its section \".data\" lies outside the file: the file is cut short or its section "
         "table is wrong"},
        {"overlapping sections",
         [](Pe& p) { p.set(p.section(".data") + 12, p.get(p.section(".text") + 12)); },
         "its section table is wrong: the section \".data\" overlaps the one before it or is not "
         "aligned"},
        {"sections sharing file bytes",
         [](Pe& p) { p.set(p.section(".data") + 20, p.get(p.section(".text") + 20)); },
         "its section table is wrong: the sections \".text\" and \".data\" share bytes of the "
         "file"},
        {"image size too small", [](Pe& p) { p.set(p.optional + 56, 0x2000); },
         "its section table is wrong: a section lies beyond the image size"},
        {"no resources", [](Pe& p) { p.set(p.directory(2), 0); }, "it has no resource section"},
        {"resources inside a section", [rsrcVa](Pe& p) { p.set(p.directory(2), rsrcVa + 16); },
         "its resource directory does not start a section of its own"},
        {"relocations not known",
         [](Pe& p) {
             // The .reloc section still lies after the resources, but without this directory
             // nothing identifies it as the relocations, whose address could be adjusted after a
             // move.
             p.set(p.directory(5), 0);
             p.set(p.directory(5) + 4, 0);
         },
         "its resource section is not the last one and the section \".reloc\" after it cannot be "
         "moved"},
        {"a directory in the resources", [rsrcVa](Pe& p) { p.set(p.directory(1), rsrcVa + 0x100); },
         "its data directory 1 points into or after its resource section"},
        {"entry point in the relocations",
         [](Pe& p) { p.set(p.optional + 16, p.get(p.section(".reloc") + 12)); },
         "its entry point lies in or after its resource section"},
        {"a directory that loops", [root](Pe& p) { p.set(root + 16 + 4, 0x80000000); },
         "its resource directory loops"},
        {"a directory one level too deep",
         [](Pe& p) {
             const uint32_t type = p.firstTarget(0);
             const uint32_t name = p.firstTarget(type);
             // The first language entry, which normally leads to data, is pointed back at the
             // directory of names. Its target keeps the top bit, so it reads as a subdirectory on
             // a fourth level.
             p.set(p.resourceRoot() + (name & 0x7FFFFFFF) + 16 + 4, type);
         },
         "its resource directory loops or is more than three levels deep"},
        {"a subdirectory outside", [root](Pe& p) { p.set(root + 16 + 4, 0x80FFFFF0); },
         "its resource directory points outside its resource section"},
        {"a name outside", [root](Pe& p) { p.set(root + 16, 0x80FFFFF0); },
         "its resource directory points outside its resource section"},
        {"data outside the section", [](Pe& p) { p.set(p.firstDataEntry(), 0x1000); },
         "its resource directory points outside its resource section"},
        {"data too long", [](Pe& p) { p.set(p.firstDataEntry() + 4, 0x7FFFFFFF); },
         "its resource directory points outside its resource section"},
        {"entries beyond the section", [root](Pe& p) { p.set(root + 14, 0xFFFF, 2); },
         "its resource directory points outside its resource section"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damage does not add up.
        Pe broken = launcher;
        c.change(broken);
        const std::string expected =
            c.problem.empty() ? signature
                              : "The launcher \"x.exe\" cannot be stamped with the icon and "
                                "version: " +
                                    c.problem +
                                    ". Give --launcher a launcher.exe or launcher-console.exe as "
                                    "the build makes it";
        // Reading and stamping must refuse the same file with the same words. The stamping call
        // passes no icons and a mere "v" as version, yet the message expected is about the
        // launcher.
        EXPECT_EQ(thrownMessage([&] { readResources(broken.bytes, L"x.exe"); }), expected)
            << c.name;
        EXPECT_EQ(thrownMessage([&] { stampResources(broken.bytes, L"x.exe", {}, "v"); }), expected)
            << c.name;
    }
}
