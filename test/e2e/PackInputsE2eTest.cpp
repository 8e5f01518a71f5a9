// The packaging command end to end on the inputs it takes: the exe it stamps carries its true
// checksum, the subsystem it reports is the exe's, versions and icons read back with the
// system's readers, and input that would make a broken image is refused with nothing left.
#include <gtest/gtest.h>

#include "FileUtils.h"
#include "PackHarness.h"
#include "PeHeaders.h"

namespace {

// The checksum in the file's header and the one the system's image helper computes.
std::pair<DWORD, DWORD> systemChecksums(const tstring& path) {
    typedef DWORD(WINAPI * MapFileAndCheckSumFn)(PCWSTR, PDWORD, PDWORD);
    // Loaded once for the whole test process and kept, so the function pointer taken from it stays
    // valid in later calls.
    static HMODULE imagehlp = LoadLibraryW(L"imagehlp.dll");
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    const auto checkSum = reinterpret_cast<MapFileAndCheckSumFn>(
        reinterpret_cast<void*>(GetProcAddress(imagehlp, "MapFileAndCheckSumW")));
    EXPECT_NE(checkSum, nullptr);
    DWORD inHeader = 0;
    DWORD computed = 0;
    // The function returns 0 on success and fills both sums from the file on disk.
    EXPECT_EQ(checkSum(path.c_str(), &inHeader, &computed), 0u) << utf8(path);
    return {inHeader, computed};
}

} // namespace

class PackInputsE2e : public DisplayTest {};

// The exe is stamped once with the plain options and once with an icon and the console launcher,
// because each changes the bytes the sum covers. Comparing with the system's own calculation keeps
// the packaging command's arithmetic out of the expected value, and the check against 0 rules out
// a header field that was never filled in.
TEST_F(PackInputsE2e, TheStampedExeCarriesItsTrueChecksum) {
    for (const tstring_array& extra :
         {tstring_array{},
          tstring_array{L"--console", L"--icon", binDir() + L"\\fixtures\\launcher.ico"}}) {
        // Each round gets its own folder, so the second run does not meet the image of the first
        // and needs no --force.
        const PackInputs in;
        const RunResult made = pack(with(in.args(), extra));
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        const auto sums = systemChecksums(in.exe());
        EXPECT_EQ(sums.first, sums.second);
        EXPECT_NE(sums.first, 0u);
    }
}

// First a console launcher is given without --console, and the summary must still say console,
// since the launcher's header decides. Then a windowed launcher is given with --console, a
// contradiction that must be refused.
TEST_F(PackInputsE2e, TheSummaryReportsTheLaunchersOwnSubsystem) {
    const PackInputs in;
    const RunResult console =
        pack(with(in.args(), {L"--launcher", binDir() + L"\\launcher-console.exe"}));
    ASSERT_EQ(console.exitCode, 0u) << console.stderrText;
    EXPECT_NE(console.stdoutText.find("Copying the console launcher"), std::string::npos);
    EXPECT_NE(console.stdoutText.find("  Hello.exe: console launcher (console subsystem)\n"),
              std::string::npos)
        << console.stdoutText;
    EXPECT_EQ(readPeHeaders(readFile(in.exe())).subsystem, PeHeaders::subsystemWindowsConsole);

    const tstring windowed = binDir() + L"\\launcher.exe";
    // --force allows the existing image to be replaced, so the refusal can only come from the
    // launcher's subsystem.
    const RunResult refused =
        pack(with(in.args(), {L"--console", L"--force", L"--launcher", windowed}));
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_EQ(refused.stderrText,
              "The launcher \"" + utf8(windowed) +
                  "\" is a windowed program (GUI subsystem), but --console asks for a console "
                  "launcher: give a console launcher, or leave out --console\n");
    // The image from the first run must still hold the console exe, which shows that the refusal
    // came before anything was replaced.
    EXPECT_EQ(readPeHeaders(readFile(in.exe())).subsystem, PeHeaders::subsystemWindowsConsole)
        << "the image made before was changed";
}

// The strings keep the version text whole, while the fixed numbers take only its leading numeric
// part, two 16-bit values to a DWORD. 1.4.2-SNAPSHOT gives 1 and 4 in the high DWORD, 0x00010004,
// and 2 and 0 in the low one, 0x00020000. In 2.0.0-rc.1+build.5 neither the 1 nor the 5 reaches
// the numbers, so the low DWORD is 0.
TEST_F(PackInputsE2e, VersionTextsAsBuildsNameThem) {
    struct Case {
        const wchar_t* text;
        DWORD high;
        DWORD low;
    } cases[] = {{L"1.4.2-SNAPSHOT", 0x00010004u, 0x00020000u},
                 {L"2.0.0-rc.1+build.5", 0x00020000u, 0}};
    for (const auto& c : cases) {
        const PackInputs in;
        // args() already has a --version, and a second one would be refused, so the value is
        // exchanged in place.
        const RunResult made = pack(replacing(in.args(), {L"--version", c.text}));
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        const std::vector<char> info = versionInfo(in.exe());
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(versionString(info, L"FileVersion"), c.text);
        EXPECT_EQ(versionString(info, L"ProductVersion"), c.text);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, c.high);
        EXPECT_EQ(fixed->dwFileVersionLS, c.low);
        EXPECT_EQ(fixed->dwProductVersionMS, c.high);
        EXPECT_EQ(fixed->dwProductVersionLS, c.low);
    }
}

namespace {

// A drive letter that names no drive here.
tstring missingDrive() {
    // Bit 0 of the mask stands for A, so Q is tested with bit 16. When Q to Y are all taken the
    // result is empty, and the caller must check for that.
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        if (!(drives & (1u << (letter - L'A')))) {
            return tstring(1, letter) + L":";
        }
    }
    return tstring();
}

} // namespace

// Each case changes one option of an otherwise good command, expects the exact message and then
// looks for leftovers. All cases share one set of inputs, which works because a refused run must
// not leave an output folder for the next one to trip over.
TEST_F(PackInputsE2e, InputThatWouldMakeABrokenImageIsRefusedAndLeavesNothing) {
    const PackInputs in;
    const tstring macroLibs = in.dir / L"in\\macrolibs";
    // The macro stands in the name of a jar deep in the library tree, so the names found there
    // have to be checked as well as the options.
    writeFile(macroLibs + L"\\tools\\$BINDIR.jar", "a jar");
    const std::string png = readFile(binDir() + L"\\fixtures\\icon48.png");
    const tstring cutPng = in.dir / L"in\\cut.png";
    // The header at the front stays as it was, so the size can still be read and only the end of
    // the file is missing.
    writeFile(cutPng, png.substr(0, png.size() - 20));
    std::string flat = png;
    // A PNG has 8 bytes of signature, 8 of chunk length and type, then the width at offset 16 and
    // the height at 20. Clearing bytes 20 to 23 makes the height 0, which the message reports as
    // 48 x 0.
    flat[20] = flat[21] = flat[22] = flat[23] = '\0';
    const tstring flatPng = in.dir / L"in\\flat.png";
    writeFile(flatPng, flat);
    // Past the limit of a command line, only an argument file carries such texts.
    const tstring longTexts = in.dir / L"in\\long.txt";
    // 40000 characters take 80000 bytes in UTF-16, already more than the 65535 that the block's
    // 16-bit length can express. The expected total of 80624 adds 624 bytes for the rest of the
    // block.
    writeFile(longTexts, std::string(40000, 'c') + "\n");
    const tstring drive = missingDrive();
    // With an empty drive the output would become \dist on the current drive, a place where the
    // command could really write.
    ASSERT_FALSE(drive.empty());
    const std::string iconAdvice =
        ". Give an .ico file, or a PNG image of at most 256 x 256 pixels or a square one of at "
        "most 1024 x 1024";
    const std::string never = ", which the launcher replaces with a folder, so the image could "
                              "never start: ";
    struct Case {
        tstring_array args;
        std::string message;
    } cases[] = {
        {{L"--name", L"$APPDIR"},
         "The name \"$APPDIR\" contains $APPDIR" + never + "choose another --name"},
        {{L"--output", in.output + L"$ROOTDIR"},
         "The image folder \"" + utf8(in.output) + "$ROOTDIR\\Hello\" contains $ROOTDIR" + never +
             "choose another --output"},
        {{L"--lib-dir", macroLibs},
         "The jar \"tools\\$BINDIR.jar\" contains $BINDIR" + never + "rename it"},
        {{L"--icon", cutPng},
         "The icon file \"" + utf8(cutPng) + "\" cannot be used: its PNG image is cut short" +
             iconAdvice},
        {{L"--icon", flatPng},
         "The icon file \"" + utf8(flatPng) +
             "\" cannot be used: its PNG header gives a size of 48 x 0 pixels, which holds no "
             "pixels" +
             iconAdvice},
        {{L"--copyright", L"@" + longTexts},
         "The texts of the exe's version block are too long: they would take 80624 bytes, and "
         "the block holds at most 65535. Shorten the longest, LegalCopyright (40000 "
         "characters)"},
        {{L"--name", L"CONIN$"},
         "The name \"CONIN$\" cannot be the name of the application's "
         "exe: it is the name of a device. Choose another --name"},
        {{L"--name", L"CONOUT$"},
         "The name \"CONOUT$\" cannot be the name of the application's "
         "exe: it is the name of a device. Choose another --name"},
        {{L"--output", in.output + L"\\con"},
         "The output \"" + utf8(in.output) +
             "\\con\" names the device CON, and no folder can have that name: choose another "
             "--output"},
        {{L"--output", drive + L"\\dist"},
         "The output \"" + utf8(drive) + "\\dist\" is on the drive " + utf8(drive) +
             ", which does not exist: give --output a folder on a drive that exists"},
        {{L"--output", L"\\\\tarnwick-no-such-host\\share\\dist"},
         "The output \"\\\\tarnwick-no-such-host\\share\\dist\" is on the share "
         "\"\\\\tarnwick-no-such-host\\share\", which cannot be reached: check the share's name "
         "and the network, or give --output a folder elsewhere"},
    };
    for (const Case& c : cases) {
        // Most of these options are already in args(), so they are replaced; --icon is not there
        // and is added at the end.
        const RunResult r = pack(replacing(in.args(), c.args));
        EXPECT_EQ(r.exitCode, 1u) << c.message;
        EXPECT_EQ(r.stderrText, c.message + "\n");
        EXPECT_FALSE(FileUtils::pathExists(in.output)) << c.message;
        // The $ROOTDIR case writes to a sibling of the output folder, which the check above would
        // not notice.
        EXPECT_FALSE(FileUtils::pathExists(in.output + L"$ROOTDIR"));
    }
}

namespace {

// The icon's colour pixels as the system draws them, blue, green, red and alpha, top row first.
std::vector<uint32_t> iconPixels(HICON icon, LONG& width, LONG& height) {
    // GetIconInfo hands out copies of the icon's two bitmaps, and both are deleted below. The icon
    // itself stays with the caller.
    ICONINFO info{};
    EXPECT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    width = bitmap.bmWidth;
    height = bitmap.bmHeight;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = width;
    // A negative height asks for the rows from top to bottom; a positive one would give the bottom
    // row first and swap the quarters the test looks at.
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel, rows need no padding, so one element is one pixel and row y starts at y
    // * width.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    HDC screen = GetDC(nullptr);
    // The return value is the number of rows copied, so a partial read fails here too.
    EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(height), pixels.data(), &format,
                        DIB_RGB_COLORS),
              height);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels;
}

} // namespace

TEST_F(PackInputsE2e, OneLargePngGivesEveryIconSizeTheSystemLoads) {
    const PackInputs in;
    const RunResult made =
        pack(with(in.args(), {L"--icon", binDir() + L"\\fixtures\\icon1024.png"}));
    ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
    HMODULE exe = LoadLibraryExW(in.exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    std::string group = resourceBytes(exe, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), 6u);
    // A group starts with three 16-bit fields, reserved, type and count, so byte 4 is the low byte
    // of the count. The 8 matches the sizes looped over below, and the same number of RT_ICON
    // resources means that no image is stored outside the group.
    EXPECT_EQ(static_cast<unsigned char>(group[4]), 8u);
    EXPECT_EQ(resourceCount(exe, RT_ICON), 8);
    // The fixture's quarters: red, green, blue, and transparent at the bottom right.
    const uint32_t quarters[] = {0xFFDC1E1E, 0xFF1EC83C, 0xFF283CE6, 0};
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
        // The lookup picks the group's best entry for the size and gives its resource id, or 0
        // when it fails.
        const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(&group[0]), TRUE, size,
                                                   size, LR_DEFAULTCOLOR);
        ASSERT_GT(id, 0) << size;
        std::string image = resourceBytes(exe, RT_ICON, MAKEINTRESOURCEW(id));
        // At its own size: the image the lookup picked is the one of that size.
        HICON fromResource = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(&image[0]),
                                                      static_cast<DWORD>(image.size()), TRUE,
                                                      0x00030000, 0, 0, LR_DEFAULTCOLOR);
        ASSERT_NE(fromResource, nullptr) << size;
        // The second way leaves the choice and the decoding to the system in one call, as a
        // program loading the exe's icon would.
        HICON loaded = static_cast<HICON>(
            LoadImageW(exe, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(loaded, nullptr) << size;
        for (HICON icon : {fromResource, loaded}) {
            LONG width = 0;
            LONG height = 0;
            const std::vector<uint32_t> pixels = iconPixels(icon, width, height);
            ASSERT_EQ(width, size);
            ASSERT_EQ(height, size);
            // The four points lie in the middle of the quarters, away from the edges where scaling
            // blends colours. For size 16, q is 4 and the top right point is (12, 4), at index 4 *
            // 16 + 12 = 76.
            const size_t q = static_cast<size_t>(size) / 4;
            const size_t points[][2] = {{q, q}, {3 * q, q}, {q, 3 * q}, {3 * q, 3 * q}};
            for (size_t i = 0; i < 4; ++i) {
                const uint32_t pixel =
                    pixels[points[i][1] * static_cast<size_t>(size) + points[i][0]];
                EXPECT_EQ(pixel, quarters[i]) << size << " x " << size << " quarter " << i;
            }
            // Both icons were created without LR_SHARED, so they belong to the test.
            DestroyIcon(icon);
        }
    }
    FreeLibrary(exe);
}
