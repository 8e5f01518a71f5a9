// The exes tarnwick-pack stamps, read back by the system's own readers: the same resources as
// the launcher, every version string and number, every icon size, the launcher's manifest,
// the same bytes from every run; launchers it cannot stamp safely are refused before anything
// is made.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <set>
#include <tuple>

#include "Bytes.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "PackHarness.h"
#include "PeHeaders.h"

namespace {

typedef std::tuple<std::wstring, std::wstring, WORD> ResourceKey;

// An integer id is no pointer to text, so it becomes "#" and its number: RT_ICON, which is 3,
// gives "#3". A named resource keeps its name.
std::wstring idText(LPCWSTR id) {
    return IS_INTRESOURCE(id) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(id)) : id;
}

// The LONG_PTR carries the address of the caller's set through all three callbacks. Returning TRUE
// goes on to the next language.
BOOL CALLBACK addLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR keys) {
    reinterpret_cast<std::set<ResourceKey>*>(keys)->insert(
        ResourceKey(idText(type), idText(name), language));
    return TRUE;
}

// Passing on the inner enumeration's result means that a failure there also ends the outer one.
BOOL CALLBACK addName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR keys) {
    return EnumResourceLanguagesW(module, type, name, &addLanguage, keys);
}

BOOL CALLBACK addType(HMODULE module, LPWSTR type, LONG_PTR keys) {
    return EnumResourceNamesW(module, type, &addName, keys);
}

// Type, name and language of every resource, as the system enumerates them.
std::set<ResourceKey> resourceKeys(HMODULE module) {
    std::set<ResourceKey> keys;
    // The enumerations nest: each type lists its names, and each name its languages, where the key
    // is added. All of it runs before this call returns, so the address of the local set stays
    // valid.
    EnumResourceTypesW(module, &addType, reinterpret_cast<LONG_PTR>(&keys));
    return keys;
}

SIZE iconSize(HICON icon) {
    ICONINFO info{};
    EXPECT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    // GetIconInfo makes both bitmaps for the caller, who must delete them. An icon without a
    // colour bitmap has only the mask.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return SIZE{bitmap.bmWidth, bitmap.bmHeight};
}

// Owns a module loaded as data, so none of its code runs. It must not be copied, as each copy
// would free the same handle.
struct Module {
    HMODULE handle;
    explicit Module(const tstring& path)
        : handle(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        // An ASSERT cannot be used in a constructor, so a failed load is reported here and the
        // test goes on.
        EXPECT_NE(handle, nullptr) << utf8(path);
    }
    ~Module() { FreeLibrary(handle); }
};

// Every image of the icon group loads, through the loader by size and from its own resource.
void expectEveryIconSizeLoads(HMODULE module, const std::string& label) {
    std::string group = resourceBytes(module, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
    ASSERT_GE(group.size(), 6u) << label;
    // The group starts with three 16-bit fields, the count last, at offset 4. Entries of 14 bytes
    // follow, so a group of 3 images has 6 + 14 * 3 = 48 bytes.
    const size_t count = readLittleEndian(group, 4, 2);
    ASSERT_EQ(group.size(), 6 + 14 * count) << label;
    // Equal counts show that no image is left in the file that the group does not list.
    EXPECT_EQ(resourceCount(module, RT_ICON), static_cast<int>(count)) << label;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 14 * i;
        // A size of 256 does not fit into the entry's one byte and is stored as 0. The mask undoes
        // the sign of char: a stored 128 may read as -128 and becomes 128 again.
        const int width = static_cast<unsigned char>(group[entry]) ? group[entry] & 0xFF : 256;
        const int height =
            static_cast<unsigned char>(group[entry + 1]) ? group[entry + 1] & 0xFF : 256;
        // The last two bytes of an entry hold the id of its RT_ICON resource; the four before them
        // hold the image's length in bytes.
        const WORD id = static_cast<WORD>(readLittleEndian(group, entry + 12, 2));
        std::string image = resourceBytes(module, RT_ICON, MAKEINTRESOURCEW(id));
        ASSERT_EQ(image.size(), readLittleEndian(group, entry + 8, 4)) << label << " image " << id;
        // Width and height 0 without LR_DEFAULTSIZE keep the image's own size, so the check below
        // compares the real image with what its group entry says.
        HICON fromResource = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(&image[0]),
                                                      static_cast<DWORD>(image.size()), TRUE,
                                                      0x00030000, 0, 0, LR_DEFAULTCOLOR);
        HICON loaded = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
        for (HICON icon : {fromResource, loaded}) {
            ASSERT_NE(icon, nullptr) << label << " " << width << " x " << height;
            const SIZE size = iconSize(icon);
            EXPECT_EQ(size.cx, width) << label;
            EXPECT_EQ(size.cy, height) << label;
            // Neither icon was made with LR_SHARED, so both belong to this loop.
            DestroyIcon(icon);
        }
    }
}

// Returns an empty string when the checksum in the header matches the one computed over the file,
// otherwise the problem as text for the failure message.
std::string fileChecksumProblem(const tstring& path) {
    typedef DWORD(WINAPI * MapFileAndCheckSumFn)(PCWSTR, PDWORD, PDWORD);
    // Loaded once for all calls and kept until the process ends.
    static HMODULE imagehlp = LoadLibraryW(L"imagehlp.dll");
    const auto checkSum = reinterpret_cast<MapFileAndCheckSumFn>(
        reinterpret_cast<void*>(GetProcAddress(imagehlp, "MapFileAndCheckSumW")));
    DWORD inHeader = 0;
    DWORD computed = 0;
    // MapFileAndCheckSumW returns 0 for success; any other value means that the two sums were not
    // filled in for use.
    if (!checkSum || checkSum(path.c_str(), &inHeader, &computed) != 0) {
        return "no checksum computed";
    }
    return inHeader == computed ? std::string() : "the stored checksum is not the true one";
}

} // namespace

class StampE2e : public DisplayTest {};

TEST_F(StampE2e, StampedExesReadBackWithTheSystemsReadersAndAreTheSameEveryRun) {
    const tstring fixtures = binDir() + L"\\fixtures\\";
    // In UTF-16 this takes 4000 bytes; a version resource keeps its lengths in 16-bit fields.
    const std::wstring longText(2000, L'd');
    struct Case {
        const char* name;
        tstring_array options;
        std::wstring vendor;
        std::wstring description;
        const wchar_t* launcher;
    } cases[] = {
        {"windowed, ico",
         {L"--icon", fixtures + L"launcher.ico"},
         L"Example Ltd",
         L"Hello viewer",
         L"launcher.exe"},
        {"console, small png",
         {L"--console", L"--icon", fixtures + L"icon48.png"},
         L"Caf\u00e9 \u00c5ngstr\u00f6m \u5149 \U0001F600 GmbH",
         L"Hello viewer",
         L"launcher-console.exe"},
        {"windowed, large png, long texts",
         {L"--icon", fixtures + L"icon1024.png"},
         L"\u0160koda \u0436 Ltd",
         longText,
         L"launcher.exe"},
        {"console, no icon",
         {L"--console"},
         L"Example Ltd",
         L"Hello viewer",
         L"launcher-console.exe"},
    };
    for (const Case& c : cases) {
        const PackInputs in;
        const tstring_array args =
            with(replacing(in.args(), {L"--vendor", c.vendor, L"--description", c.description}),
                 c.options);
        const RunResult made = pack(args);
        ASSERT_EQ(made.exitCode, 0u) << c.name << ": " << made.stderrText;

        const std::vector<char> info = versionInfo(in.exe());
        const std::pair<const wchar_t*, std::wstring> strings[] = {
            {L"CompanyName", c.vendor},  {L"FileDescription", c.description},
            {L"FileVersion", L"1.4.2"},  {L"ProductVersion", L"1.4.2"},
            {L"ProductName", L"Hello"},  {L"LegalCopyright", L"(c) 2026 Example Ltd"},
            {L"InternalName", L"Hello"}, {L"OriginalFilename", L"Hello.exe"},
        };
        for (const auto& s : strings) {
            // Compared inside EXPECT_TRUE, so a mismatch prints the case and the string's name
            // rather than both texts, which can be 2000 characters long.
            EXPECT_TRUE(versionString(info, s.first) == s.second) << c.name << " " << utf8(s.first);
        }
        // After the signature come the file version and the product version, each as two numbers
        // of two 16-bit halves: 1.4.2 is 1 and 4 in 0x00010004, then 2 and 0 in 0x00020000.
        EXPECT_EQ(fixedVersionNumbers(info),
                  (std::vector<DWORD>{0xFEEF04BD, 0x00010004, 0x00020000, 0x00010004, 0x00020000}))
            << c.name;

        const tstring launcherPath = binDir() + L"\\" + c.launcher;
        {
            // Both modules live only in this block: the exe must be unmapped again before the
            // second run below writes to the same path.
            const Module stamped(in.exe());
            const Module launcher(launcherPath);
            const std::string manifest =
                resourceBytes(launcher.handle, RT_MANIFEST, MAKEINTRESOURCEW(1));
            // Without this check, two missing manifests would compare as equal.
            ASSERT_FALSE(manifest.empty());
            EXPECT_TRUE(resourceBytes(stamped.handle, RT_MANIFEST, MAKEINTRESOURCEW(1)) == manifest)
                << c.name;
            std::set<ResourceKey> expected = resourceKeys(launcher.handle);
            std::set<ResourceKey> got = resourceKeys(stamped.handle);
            // The icon images are numbered from 1, one for each image of the icon given.
            const auto withoutImages = [](std::set<ResourceKey> keys) {
                // The set is a copy, so the caller's keys stay whole. erase returns the next
                // element, which is why the loop header does not advance. "#3" is RT_ICON as
                // idText writes it.
                for (auto k = keys.begin(); k != keys.end();) {
                    k = std::get<0>(*k) == L"#3" ? keys.erase(k) : std::next(k);
                }
                return keys;
            };
            // The icon group itself stays in the comparison, so its name and language must be the
            // launcher's too.
            EXPECT_EQ(withoutImages(got), withoutImages(expected)) << c.name;
            expectEveryIconSizeLoads(stamped.handle, c.name);
        }
        EXPECT_EQ(fileChecksumProblem(in.exe()), "") << c.name;
        // The subsystem decides whether the system gives the process a console, so stamping must
        // keep that of the launcher chosen.
        EXPECT_EQ(readPeHeaders(readFile(in.exe())).subsystem,
                  readPeHeaders(readFile(launcherPath)).subsystem);
        for (const bool pathListsAppDir : {true, false}) {
            EXPECT_FALSE(launchedArgs(in, pathListsAppDir).empty()) << c.name;
        }

        // Read before the second run, which replaces this file because of --force.
        const std::string first = readFile(in.exe());
        const RunResult again = pack(with(args, {L"--force"}));
        ASSERT_EQ(again.exitCode, 0u) << again.stderrText;
        EXPECT_TRUE(readFile(in.exe()) == first) << c.name << ": a second run gave other bytes";
    }
}

TEST_F(StampE2e, LaunchersThatCannotBeStampedSafelyAreRefusedAndNothingIsMade) {
    const PackInputs in;
    const std::string launcher = readFile(binDir() + L"\\launcher.exe");
    // Offset 60 of the DOS header holds the position of the PE signature. The signature's 4 bytes
    // and the file header's 20 put the optional header at pe + 24, and the section table follows
    // it at the size stored at pe + 20.
    const size_t pe = readLittleEndian(launcher, 60, 4);
    const size_t optional = pe + 24;
    const size_t table = optional + readLittleEndian(launcher, pe + 20, 2);
    const size_t sections = readLittleEndian(launcher, pe + 6, 2);
    size_t rsrc = 0;
    for (size_t i = 0; i < sections; ++i) {
        // Section headers are 40 bytes long and begin with the name. Comparing 6 bytes includes
        // the null after ".rsrc", so a longer name with the same start does not match. Offset 20
        // holds where the section's data lies in the file.
        if (launcher.compare(table + 40 * i, 6, ".rsrc\0", 6) == 0) {
            rsrc = readLittleEndian(launcher, table + 40 * i + 20, 4);
        }
    }
    // With 0 the patches below would land in the DOS header and test something else.
    ASSERT_NE(rsrc, 0u);
    // Gives a changed copy and leaves the launcher as it is for the next case. The value is
    // written low byte first: 0x7FFFF000 becomes 00 F0 FF 7F.
    const auto patched = [&launcher](size_t pos, uint32_t value) {
        std::string bytes = launcher;
        for (size_t i = 0; i < 4; ++i) {
            bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
        return bytes;
    };
    // The patches hit single header fields. table + 20 is the first section's file offset. rsrc +
    // 16 + 4 skips the root directory's header and the first entry's id; the top bit of the value
    // there marks a subdirectory and the rest is its offset, so 0x80000000 leads back to the root
    // and 0x8FFFFFF0 far beyond the section. optional + 112 + 8 * 5 is the address of the
    // relocation directory in a 64-bit image, and 0 there says there is none.
    const struct {
        const char* name;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"cut short", launcher.substr(0, launcher.size() - 1000),
         "its section \".reloc\" lies outside the file: the file is cut short or its section "
         "table is wrong"},
        {"appended data", launcher + std::string(512, 'x'),
         "it has 512 bytes after its last section (a symbol table, a signature or appended data), "
         "which a new resource section would cut off"},
        {"a section table that lies", patched(table + 20, 0x7FFFF000),
         "its section \".text\" lies outside the file: the file is cut short or its section table "
         "is wrong"},
        {"a resource directory that loops", patched(rsrc + 16 + 4, 0x80000000),
         "its resource directory loops"},
        {"a resource directory pointing outside", patched(rsrc + 16 + 4, 0x8FFFFFF0),
         "its resource directory points outside its resource section"},
        {"relocations that cannot move", patched(optional + 112 + 8 * 5, 0),
         "its resource section is not the last one and the section \".reloc\" after it cannot be "
         "moved"},
    };
    for (const auto& c : cases) {
        const tstring path = in.dir / L"in\\broken.exe";
        writeFile(path, c.bytes);
        const RunResult r = pack(with(
            in.args(), {L"--icon", binDir() + L"\\fixtures\\icon48.png", L"--launcher", path}));
        EXPECT_EQ(r.exitCode, 1u) << c.name;
        // The whole text is compared, with path and line end, so a change of the message's wording
        // has to be made here too.
        EXPECT_EQ(r.stderrText, "The launcher \"" + utf8(path) +
                                    "\" cannot be stamped with the icon and version: " + c.problem +
                                    ". Give --launcher a launcher.exe or launcher-console.exe as "
                                    "the build makes it\n")
            << c.name;
        // This also keeps the cases apart: they share one output path, and a folder left by one
        // would be there for the next.
        EXPECT_FALSE(FileUtils::pathExists(in.output)) << c.name << ": an output folder was left";
    }
}

TEST_F(StampE2e, ImagesAreTheSameBytesWhereverAndWheneverTheyAreMade) {
    const tstring fixtures = binDir() + L"\\fixtures\\";
    struct Case {
        const char* name;
        tstring_array replaced;
        tstring_array added;
    } cases[] = {
        {"windowed, ico, libraries", {}, {L"--icon", fixtures + L"launcher.ico"}},
        {"console, png, content, non-ASCII vendor",
         {L"--vendor", L"Caf\u00e9 \u5149 \U0001F600 GmbH"},
         {L"--console", L"--icon", fixtures + L"icon48.png", L"--content", L"content"}},
        {"windowed, large png, long texts, no libraries",
         {L"--description", std::wstring(3000, L'\u00e9'), L"--lib-dir", L""},
         {L"--icon", fixtures + L"icon1024.png"}},
        {"modules, no icon",
         {L"--jar", L"", L"--main-class", L""},
         {L"--module-path", L"mods", L"--module", L"app/app.Main"}},
    };
    for (const Case& c : cases) {
        const PackInputs in;
        // The content files exist in every case, but only the case with --content passes their
        // folder on.
        writeFile(in.dir / L"in\\content\\conf\\app.properties", "a=1\n");
        writeFile(in.dir / L"in\\content\\README.txt", "read me");
        // The input folders of the table are named by their place below in\.
        const auto inputs = [&in](tstring_array options) {
            for (tstring& option : options) {
                // Only a whole argument matches, so "content" becomes a path while "--content" and
                // "app/app.Main" stay as they are.
                if (option == L"mods" || option == L"content") {
                    option = in.dir / (L"in\\" + option);
                }
            }
            return options;
        };
        tstring_array args = with(replacing(in.args(), inputs(c.replaced)), inputs(c.added));
        // An option given an empty value in the table is left out.
        for (size_t i = 0; i + 1 < args.size();) {
            // The arguments are walked in pairs of name and value. After an erase the next pair
            // has moved to i, so i stays: --jar and --main-class, both emptied, go one after the
            // other. A flag without a value, such as --console, shifts the pairs behind it, so an
            // emptied option has to stand before it.
            if (args[i + 1].empty()) {
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                           args.begin() + static_cast<std::ptrdiff_t>(i + 2));
            } else {
                i += 2;
            }
        }
        // Another name, another depth and a space in the path: an output path that found its way
        // into a file of the image would show as a difference.
        const tstring elsewhere = in.dir / L"another place\\deeper";
        const RunResult first = pack(args);
        ASSERT_EQ(first.exitCode, 0u) << c.name << ": " << first.stderrText;
        const RunResult second = pack(replacing(args, {L"--output", elsewhere}));
        ASSERT_EQ(second.exitCode, 0u) << c.name << ": " << second.stderrText;
        const tstring secondImage = elsewhere + L"\\Hello";
        const tstring_array files = FileTree::listFiles(in.image);
        // Guards the comparisons below, which two empty images would pass.
        EXPECT_GT(files.size(), 60u) << c.name;
        // The loop below goes through the first image's files only; a file that just the second
        // one has is found here.
        EXPECT_EQ(FileTree::listFiles(secondImage), files) << c.name;
        for (const tstring& file : files) {
            EXPECT_TRUE(readFile(in.image + L"\\" + file) == readFile(secondImage + L"\\" + file))
                << c.name << ": " << utf8(file) << " differs between two runs";
        }
    }
}
