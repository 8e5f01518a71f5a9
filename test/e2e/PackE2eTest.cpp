// The packaging command end to end: the images it makes start through their launcher with
// exactly the configured JVM invocation, carry the application's icon and version, and a bad
// input leaves nothing behind.
#include <gtest/gtest.h>

#include "Bytes.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "PackHarness.h"
#include "PeHeaders.h"

namespace {

// The file's bytes with two bytes changed at an offset from its PE signature.
std::string patchedPe(const tstring& path, size_t offset, char first, char second) {
    // Only the returned copy is changed, not the file at path. The offset counts from the
    // signature, so 4 is the first byte after its four bytes.
    std::string bytes = readFile(path);
    // In a PE file the four bytes at offset 60 hold the position of the PE signature.
    const size_t pe = readLittleEndian(bytes, 60, 4);
    bytes[pe + offset] = first;
    bytes[pe + offset + 1] = second;
    return bytes;
}

} // namespace

class PackE2e : public DisplayTest {};

TEST_F(PackE2e, ImagesStartWithExactlyTheConfiguredInvocationOnBothRoads) {
    struct Case {
        const char* name;
        tstring_array extra;
        bool console;
    } cases[] = {{"windowed", {}, false}, {"console", {L"--console"}, true}};
    for (const Case& c : cases) {
        // New inputs for each case, so the image folder does not exist yet and no --force is
        // needed.
        const PackInputs in;
        const RunResult made = pack(with(in.args(), c.extra));
        ASSERT_EQ(made.exitCode, 0u) << c.name << made.stderrText;
        EXPECT_NE(made.stdoutText.find("Made the image " + utf8(in.image)), std::string::npos)
            << made.stdoutText;
        // The same number as the runtime's files counted below.
        EXPECT_NE(made.stdoutText.find("  62 files\n"), std::string::npos) << made.stdoutText;
        // The subsystem in the header decides whether Windows gives the program a console, so
        // --console has to show up in the exe itself.
        EXPECT_EQ(readPeHeaders(readFile(in.exe())).subsystem,
                  c.console ? PeHeaders::subsystemWindowsConsole : PeHeaders::subsystemWindowsGui)
            << c.name;
        // A library in a subfolder keeps its relative path, blank included, while notes.txt must
        // not be taken into the image.
        EXPECT_EQ(readFile(in.image + L"\\app\\sub dir\\b.jar"), "b");
        EXPECT_FALSE(FileUtils::pathExists(in.image + L"\\app\\notes.txt"));
        EXPECT_EQ(FileTree::listFiles(in.image + L"\\runtime").size(), 62u);
        const std::string exe = utf8(in.exe());
        const std::string app = utf8(in.image) + "\\app";
        // The whole command line in order, so an added, missing or moved argument fails too. The
        // main jar leads the class path, and \"a b\" and \"two words\" show that values with
        // blanks arrive as single arguments.
        const std::vector<std::string> expected = {
            exe,
            "-classpath",
            app + "\\hello.jar;" + app + "\\a.jar;" + app + "\\sub dir\\b.jar",
            "-Xmx512m",
            "-Dgreeting=a b",
            "-Dtarnwick.app-path=" + exe,
            "hello.Main",
            "--verbose",
            "two words"};
        // Starting in process and relaunching must hand over identical arguments, hence one
        // expected list for both.
        for (const bool inProcess : {true, false}) {
            EXPECT_EQ(launchedArgs(in, inProcess), expected) << c.name << inProcess;
        }
    }
}

TEST_F(PackE2e, MainJarModulesSplashAndALinkedRuntime) {
    const PackInputs in;
    writeFile(in.dir / L"in\\splash.png", "png");
    // expected leaves out the first argument, the exe's path. A main jar leads to -jar without a
    // class path, a splash image is passed by its place inside the image, and a module gives
    // --module-path and -m.
    struct Case {
        const char* name;
        tstring_array args;
        std::vector<std::string> expected;
    } cases[] = {
        {"main jar",
         {L"--name", L"Hello", L"--jar", in.jar, L"--runtime", in.runtime, L"--output", in.output},
         {"-Dtarnwick.app-path=" + utf8(in.exe()), "-jar", utf8(in.image) + "\\app\\hello.jar"}},
        {"splash",
         {L"--name", L"Hello", L"--jar", in.jar, L"--runtime", in.runtime, L"--output", in.output,
          L"--splash", in.dir / L"in\\splash.png"},
         {"-splash:" + utf8(in.image) + "\\app\\splash.png",
          "-Dtarnwick.app-path=" + utf8(in.exe()), "-jar", utf8(in.image) + "\\app\\hello.jar"}},
        {"module",
         {L"--name", L"Hello", L"--module-path", in.mods, L"--module", L"app/app.Main",
          L"--runtime", in.runtime, L"--output", in.output, L"--link-runtime"},
         {"--module-path", utf8(in.image) + "\\app\\mods", "-Dtarnwick.app-path=" + utf8(in.exe()),
          "-m", "app/app.Main"}},
    };
    for (const Case& c : cases) {
        // The cases share one output and name, so from the second on each replaces the image
        // before it.
        const RunResult made = pack(with(c.args, {L"--force"}));
        ASSERT_EQ(made.exitCode, 0u) << c.name << made.stderrText;
        auto args = launchedArgs(in, true);
        // Erasing from an empty vector would be undefined, so a launch that recorded nothing has
        // to stop the test here.
        ASSERT_FALSE(args.empty()) << c.name;
        args.erase(args.begin());
        EXPECT_EQ(args, c.expected) << c.name;
    }
    // The module image, made last, names the runtime where it is instead of carrying a copy.
    EXPECT_FALSE(FileUtils::pathExists(in.image + L"\\runtime"));
    // Searching up to the line end makes sure that the value is the runtime's path and nothing
    // longer.
    EXPECT_NE(
        readFile(in.image + L"\\app\\Hello.cfg").find("app.runtime=" + utf8(in.runtime) + "\r\n"),
        std::string::npos);
}

TEST_F(PackE2e, StampedResourcesReadBackWithTheSystemsReaders) {
    // Once with an .ico file and once with a PNG image, since both are accepted for --icon and
    // have to end up as icon resources the system can read.
    for (const wchar_t* icon : {L"launcher.ico", L"icon48.png"}) {
        const PackInputs in;
        const tstring iconPath = binDir() + L"\\fixtures\\" + icon;
        const RunResult made = pack(with(in.args(), {L"--icon", iconPath}));
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;

        const std::vector<char> info = versionInfo(in.exe());
        ASSERT_FALSE(info.empty());
        const std::pair<const wchar_t*, const wchar_t*> strings[] = {
            {L"CompanyName", L"Example Ltd"}, {L"FileDescription", L"Hello viewer"},
            {L"FileVersion", L"1.4.2"},       {L"ProductVersion", L"1.4.2"},
            {L"ProductName", L"Hello"},       {L"LegalCopyright", L"(c) 2026 Example Ltd"},
            {L"InternalName", L"Hello"},      {L"OriginalFilename", L"Hello.exe"},
        };
        for (const auto& s : strings) {
            EXPECT_EQ(versionString(info, s.first), s.second) << utf8(s.first);
        }
        // VerQueryValueW points this into info's own bytes, so info has to outlive it and nothing
        // is freed.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        // The signature value Windows documents for this structure; it shows that the block was
        // found where it should be.
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010004u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00020000u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010004u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00020000u);

        // Loaded as data, the exe's resources can be read without running any of its code.
        HMODULE stamped = LoadLibraryExW(in.exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HMODULE original = LoadLibraryExW((binDir() + L"\\launcher.exe").c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(stamped && original);
        // Stamping replaces the icon and the version but must carry the launcher's manifest over
        // byte for byte.
        EXPECT_EQ(resourceBytes(stamped, RT_MANIFEST, MAKEINTRESOURCEW(1)),
                  resourceBytes(original, RT_MANIFEST, MAKEINTRESOURCEW(1)));
        // An icon group is a 6-byte header with the number of images at byte 4, followed by one
        // 14-byte entry for each image.
        const std::string group = resourceBytes(stamped, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
        ASSERT_GE(group.size(), 6u);
        const int images = static_cast<unsigned char>(group[4]);
        // Exactly as many images as the group lists: more would be ones that no group refers to.
        EXPECT_EQ(resourceCount(stamped, RT_ICON), images) << "the launcher's own images remain";
        EXPECT_EQ(resourceCount(stamped, RT_GROUP_ICON), 1);
        const std::string iconFile = readFile(iconPath);
        for (int i = 0; i < images; ++i) {
            // The resource id is the last field of an entry, at its byte 12. For the second image,
            // i = 1, that is 6 + 14 + 12 = 32.
            const WORD id = static_cast<WORD>(readLittleEndian(group, 6 + 14 * i + 12, 2));
            std::string image = resourceBytes(stamped, RT_ICON, MAKEINTRESOURCEW(id));
            ASSERT_FALSE(image.empty()) << id;
            // The image's bytes have to occur unchanged in the given file, so it was stored as it
            // came and not converted.
            EXPECT_NE(iconFile.find(image), std::string::npos)
                << "image " << id << " is not the given one";
            // The system's own decoder has the last word on whether the image is usable;
            // 0x00030000 is the format version it documents for icons.
            HICON handle = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(&image[0]),
                                                    static_cast<DWORD>(image.size()), TRUE,
                                                    0x00030000, 0, 0, LR_DEFAULTCOLOR);
            EXPECT_NE(handle, nullptr) << utf8(icon) << " image " << id;
            DestroyIcon(handle);
        }
        // Gives the id of the image that fits the default size best, or 0 when it cannot read the
        // group.
        const int best = LookupIconIdFromDirectoryEx(
            reinterpret_cast<PBYTE>(const_cast<char*>(group.data())), TRUE, 0, 0, LR_DEFAULTCOLOR);
        EXPECT_GT(best, 0);
        FreeLibrary(stamped);
        FreeLibrary(original);
        // Only the .ico file has to load this way; for the PNG either result is accepted, and
        // whatever was loaded is released.
        HANDLE loaded = LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
        if (tstring(icon) == L"launcher.ico") {
            EXPECT_NE(loaded, nullptr);
        }
        if (loaded) {
            DestroyIcon(static_cast<HICON>(loaded));
        }
    }
}

TEST_F(PackE2e, BadInputIsRefusedAndLeavesNothingBehind) {
    const PackInputs in;
    // Three broken runtimes, each stopping at a different check: no jli.dll at all, one that is
    // plain text, and one that is a real library for another processor.
    const tstring noJli = in.dir / L"in\\nojli";
    makeDirs(noJli + L"\\bin");
    const tstring textJli = in.dir / L"in\\textjli";
    writeFile(textJli + L"\\bin\\jli.dll", "not a library");
    const tstring x86Jli = in.dir / L"in\\x86jli";
    // The machine field set to 32-bit x86.
    writeFile(x86Jli + L"\\bin\\jli.dll", patchedPe(binDir() + L"\\jli.dll", 4, '\x4c', '\x01'));
    // The certificate table's size, in the 64-bit optional header's fifth data directory.
    const tstring signedLauncher = in.dir / L"in\\signed.exe";
    // 24 skips the signature and the file header (4 + 20), 112 leads to the data directories, 32
    // passes four of 8 bytes each, and 4 passes the fifth one's address. The size there becomes
    // 16, and an entry that is not empty is enough for the launcher to count as signed.
    writeFile(signedLauncher,
              patchedPe(binDir() + L"\\launcher.exe", 24 + 112 + 32 + 4, '\x10', '\0'));
    writeFile(in.dir / L"in\\bad.ico", "not an icon");

    const std::string jar = utf8(in.jar);
    // message is the complete error output except for its final line break, so wording and quoted
    // paths are both fixed by these tests.
    struct Case {
        const char* name;
        tstring_array args;
        std::string message;
    } cases[] = {
        {"missing jar",
         {L"--jar", in.jar + L"x"},
         "The main jar \"" + jar + "x\" does not exist or is not a file: check --jar"},
        {"missing library folder",
         {L"--lib-dir", in.libs + L"x"},
         "The library folder \"" + utf8(in.libs) +
             "x\" does not exist or is not a folder: check --lib-dir"},
        {"missing runtime",
         {L"--runtime", in.runtime + L"x"},
         "The runtime folder \"" + utf8(in.runtime) +
             "x\" does not exist or is not a folder: check --runtime"},
        {"runtime without jli.dll",
         {L"--runtime", noJli},
         "The runtime folder \"" + utf8(noJli) +
             "\" has no bin\\jli.dll: give --runtime a Java runtime image (a JDK, or a runtime "
             "made with jlink)"},
        {"jli.dll no library",
         {L"--runtime", textJli},
         "The runtime's \"" + utf8(textJli) +
             "\\bin\\jli.dll\" is not a 64-bit x86 Windows library: give --runtime a Java runtime "
             "for 64-bit Windows"},
        {"32-bit jli.dll",
         {L"--runtime", x86Jli},
         "The runtime's \"" + utf8(x86Jli) +
             "\\bin\\jli.dll\" is not a 64-bit x86 Windows library: give --runtime a Java runtime "
             "for 64-bit Windows"},
        {"missing icon",
         {L"--icon", in.dir / L"in\\none.ico"},
         "The icon file \"" + utf8(in.dir / L"in\\none.ico") +
             "\" does not exist or is not a file: check --icon"},
        {"bad icon",
         {L"--icon", in.dir / L"in\\bad.ico"},
         "The icon file \"" + utf8(in.dir / L"in\\bad.ico") +
             "\" cannot be used: it is neither an .ico file nor a PNG image. Give an .ico file, or "
             "a PNG image of at most 256 x 256 pixels or a square one of at most 1024 x 1024"},
        {"missing splash",
         {L"--splash", in.dir / L"in\\none.png"},
         "The splash screen image \"" + utf8(in.dir / L"in\\none.png") +
             "\" does not exist or is not a file: check --splash"},
        {"device name",
         {L"--name", L"NUL"},
         "The name \"NUL\" cannot be the name of the application's exe: it is the name of a "
         "device. Choose another --name"},
        {"name with a colon",
         {L"--name", L"a:b"},
         "The name \"a:b\" cannot be the name of the application's exe: it contains one of the "
         "characters < > : \" / \\ | ? *. Choose another --name"},
        {"name with a trailing dot",
         {L"--name", L"Hello."},
         "The name \"Hello.\" cannot be the name of the application's exe: it ends with a dot or a "
         "blank. Choose another --name"},
        {"line break",
         {L"--java-option", L"-Da=1\n-Db=2"},
         "The value \"-Da=1\n-Db=2\" of --java-option cannot be used: it contains a line break, "
         "which the launcher config file cannot carry"},
        {"bad version",
         {L"--version", L"1.2.3.4.5"},
         "The version \"1.2.3.4.5\" is not a version: give one to four numbers from 0 to 65535 "
         "separated by dots, such as 1.4.2, optionally followed by a suffix that starts with - or "
         "+, such as 1.4.2-SNAPSHOT"},
        {"signed launcher",
         {L"--launcher", signedLauncher},
         "The launcher \"" + utf8(signedLauncher) +
             "\" carries a digital signature, which stamping the icon and version would break: "
             "package with an unsigned launcher and sign the application's exe after packaging"},
        {"output inside the runtime",
         {L"--output", in.runtime + L"\\out"},
         "The image folder \"" + utf8(in.runtime) +
             "\\out\\Hello\" would lie inside or around the folder of --runtime, \"" +
             utf8(in.runtime) + "\": choose an --output outside it"},
    };
    for (const Case& c : cases) {
        // Each case spoils one thing in arguments that otherwise work, so its message can have
        // only that cause.
        const tstring_array args = replacing(in.args(), c.args);
        const RunResult r = pack(args);
        EXPECT_EQ(r.exitCode, 1u) << c.name;
        EXPECT_EQ(r.stderrText, c.message + "\n") << c.name;
        // Even the output folder must be missing. Since no case may create it, all of them can
        // share the same inputs.
        EXPECT_FALSE(FileUtils::pathExists(in.output)) << c.name << ": an output folder was left";
        // The last case sends its output into the runtime, where the check of in.output would not
        // notice a leftover.
        EXPECT_FALSE(FileUtils::pathExists(in.runtime + L"\\out")) << c.name;
    }
}

TEST_F(PackE2e, AnExistingImageIsReplacedOnlyWithForce) {
    const PackInputs in;
    // Makes an image folder that holds one file and was not made by the command.
    writeFile(in.image + L"\\mine.txt", "the user's");
    const RunResult refused = pack(in.args());
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_EQ(refused.stderrText, "The image folder \"" + utf8(in.image) +
                                      "\" exists already: give --force to replace it, or choose "
                                      "another --output or --name\n");
    EXPECT_EQ(readFile(in.image + L"\\mine.txt"), "the user's");
    // Still just the user's file: the refusal came before anything was written.
    EXPECT_EQ(FileTree::listFiles(in.output).size(), 1u);

    // A folder this command did not make stays, even with --force.
    const RunResult notAnImage = pack(with(in.args(), {L"--force"}));
    EXPECT_EQ(notAnImage.exitCode, 1u);
    EXPECT_EQ(notAnImage.stderrText,
              "The folder \"" + utf8(in.image) +
                  "\" exists and is no image made by tarnwick-pack (it has no "
                  "app\\.tarnwick-image), so --force does not replace it; it holds \"mine.txt\". "
                  "Remove it yourself if it may go, or choose another --output or --name\n");
    EXPECT_EQ(readFile(in.image + L"\\mine.txt"), "the user's");
    EXPECT_EQ(FileTree::listFiles(in.output).size(), 1u);

    // From here on the folder is a real image with its app\.tarnwick-image mark, the only kind
    // --force replaces.
    removeTree(in.image);
    ASSERT_EQ(pack(in.args()).exitCode, 0u);
    writeFile(in.image + L"\\mine.txt", "the user's");
    const RunResult forced = pack(with(in.args(), {L"--force"}));
    ASSERT_EQ(forced.exitCode, 0u) << forced.stderrText;
    // The image is replaced as a whole and not merged, so a file added by hand goes with the old
    // one.
    EXPECT_FALSE(FileUtils::pathExists(in.image + L"\\mine.txt"));
    EXPECT_TRUE(FileUtils::pathExists(in.exe()));
    // listFiles goes into subfolders, so equal counts mean that every file below the output lies
    // in the image itself.
    EXPECT_EQ(FileTree::listFiles(in.output).size(), FileTree::listFiles(in.image).size())
        << "a temporary folder was left beside the image";
}

TEST_F(PackE2e, AFailureHalfWayLeavesNoHalfMadeImage) {
    const PackInputs in;
    // A runtime file that cannot be read stops the copy half-way.
    const tstring locked = in.runtime + L"\\lib\\file30.txt";
    // With a share mode of 0 nobody else can open the file while this handle is open, so lock has
    // to live until pack has returned.
    OwnedHandle lock(
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(lock.get(), INVALID_HANDLE_VALUE);
    const RunResult r = pack(in.args());
    EXPECT_EQ(r.exitCode, 1u);
    // The error names the failed call and the file, which shows that the run ended at the locked
    // file and not earlier for some other reason.
    EXPECT_NE(r.stderrText.find("CreateFile(" + utf8(locked)), std::string::npos) << r.stderrText;
    // The output folder did not exist before the run, so cleaning up includes that folder and not
    // just the image in it.
    EXPECT_FALSE(FileUtils::pathExists(in.output)) << "a half-made image was left";
}
