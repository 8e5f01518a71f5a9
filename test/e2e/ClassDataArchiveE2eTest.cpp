// The class-data archive with the stand-in runtime: which JVM arguments each runtime version
// and state of the user's archive folder gives, and that nothing in the way stops a start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Elevation.h"
#include "FileUtils.h"
#include "Harness.h"
#include "Links.h"
#include "WinHeaders.h"

namespace {

struct ArchiveImage : Image {
    TempDir local{L"local"};

    explicit ArchiveImage(const std::string& mode, const std::string& javaVersion = "17.0.2") {
        cfg("[Application]\n"
            "app.classpath=$APPDIR\\lib.jar\n"
            "app.mainjar=$APPDIR\\main.jar\n"
            "app.class-data-archive=" +
            mode +
            "\n"
            "[JavaOptions]\n"
            "java-options=-Xmx64m\n");
        withRuntime();
        file(L"app\\main.jar", "main jar");
        file(L"app\\lib.jar", "library jar");
        release(javaVersion);
    }

    void release(const std::string& javaVersion) const {
        file(L"runtime\\release", "IMPLEMENTOR=\"X\"\nJAVA_VERSION=\"" + javaVersion + "\"\n");
    }

    tstring folder() const { return local / L"Tarnwick\\ClassData"; }

    RunOptions archiveOptions(bool pathListsAppDir = true) const {
        RunOptions options = this->options(pathListsAppDir);
        options.set(L"LOCALAPPDATA", local.path());
        options.set(L"TARNWICK_DEBUG", L"true");
        options.unelevated = true;
        return options;
    }

    struct Start {
        std::vector<std::string> archiveArgs; // the -XX: options, in order
        std::string archive;                  // the path those arguments name
        std::vector<std::string> quiet;       // the -Xlog: options before the configured ones
        std::string trace;
    };

    // One start; the archive's arguments as the runtime received them.
    Start start(const RunOptions& options) const {
        DeleteFileW(recordPath().c_str());
        const RunResult r = run(options);
        EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
        EXPECT_TRUE(r.boxes.empty());
        Start s;
        s.trace = withLineFeeds(r.stderrText);
        const auto records = this->records();
        EXPECT_EQ(records.size(), 1u) << s.trace;
        if (records.empty()) {
            return s;
        }
        const std::vector<std::string> args = recordedArgs(records.back());
        const auto at = [&args](const char* prefix) {
            return static_cast<size_t>(std::find_if(args.begin(), args.end(),
                                                    [prefix](const std::string& arg) {
                                                        return arg.rfind(prefix, 0) == 0;
                                                    }) -
                                       args.begin());
        };
        // The archive's options behind the application's path, before the main jar; its
        // logging options before the configured options, which may name the runtime's logging
        // themselves.
        const size_t appPath = at("-Dtarnwick.app-path=");
        for (size_t i = appPath + 1; i < args.size() && args[i].rfind("-XX:", 0) == 0; ++i) {
            s.archiveArgs.push_back(args[i]);
            const size_t equals = args[i].find('=');
            if (equals != std::string::npos) {
                s.archive = args[i].substr(equals + 1);
            }
        }
        for (size_t i = at("-Xlog:cds"); i < args.size() && args[i].rfind("-Xlog:cds", 0) == 0;
             ++i) {
            s.quiet.push_back(args[i]);
        }
        const size_t quietAt = at("-Xlog:cds");
        if (!s.quiet.empty()) {
            EXPECT_TRUE(args[quietAt - 2] == "-classpath" || args[quietAt - 2] == "--module-path")
                << s.trace;
            EXPECT_LE(quietAt + s.quiet.size(), std::min(at("-Xmx64m"), appPath)) << s.trace;
        }
        EXPECT_EQ(s.quiet.empty(), s.archiveArgs.empty()) << s.trace;
        EXPECT_LT(appPath + 1 + s.archiveArgs.size(), args.size());
        if (appPath + 1 + s.archiveArgs.size() < args.size()) {
            EXPECT_EQ(args[appPath + 1 + s.archiveArgs.size()], "-jar");
        }
        return s;
    }

    Start start() const { return start(archiveOptions()); }
};

const std::vector<std::string> quiet = {"-Xlog:cds=off", "-Xlog:cds+dynamic=off"};

// The arguments of a start that maps the archive.
std::vector<std::string> mapping(const std::string& archive) {
    return {"-XX:SharedArchiveFile=" + archive, "-XX:+VerifySharedSpaces"};
}

bool emptyFolder(const tstring& folder) {
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    bool empty = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const tstring name = data.cFileName;
            empty = empty && (name == L"." || name == L"..");
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return empty;
}

bool endsWith(const tstring& text, const tstring& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool traced(const ArchiveImage::Start& s, const std::string& text) {
    return s.trace.find("Class data archive: " + text) != std::string::npos;
}

// Where this process runs elevated by the consent prompt and the system gives it no token
// without the elevation to start the launcher with, no start here can use the archive.
bool noStartWithoutElevation() {
    static const bool none = [] {
        const ArchiveImage image("write");
        const RunResult r = image.run(image.archiveOptions());
        return withLineFeeds(r.stderrText)
                   .find("Class data archive: none: the process runs elevated") !=
               std::string::npos;
    }();
    return none;
}

const char noUnelevatedStart[] =
    "the launcher cannot be started here without elevation, and an elevated one uses no archive";

} // namespace

TEST(ClassDataArchiveE2e, EachRuntimeVersionGetsItsArguments) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    struct Case {
        const char* mode;
        const char* version;
        bool writes; // the first start writes the archive's part, the later maps the archive
        const char* trace;
    } cases[] = {
        {"auto", "21.0.1", true, "the runtime (version 21) writes at exit"},
        {"write", "19", true, "the runtime (version 19) writes at exit"},
        {"write", "17.0.2", true, "none yet: the runtime (version 17)"},
        {"write", "13", true, "none yet: the runtime (version 13)"},
        {"auto", "17.0.2", false, "none: "},
        {"write", "11.0.20", false, "none: the runtime's version \"11.0.20\" is older"},
        {"write", "1.8.0_292", false, "none: the runtime's version \"1.8.0_292\" is older"},
        {"yes", "21", false, "none: the value \"yes\" of app.class-data-archive"},
    };
    for (const Case& c : cases) {
        const ArchiveImage image(c.mode, c.version);
        const ArchiveImage::Start s = image.start();
        const std::string name = std::string(c.mode) + " " + c.version;
        EXPECT_TRUE(traced(s, c.trace)) << name << "\n" << s.trace;
        if (!c.writes) {
            EXPECT_TRUE(s.archiveArgs.empty()) << name;
            continue;
        }
        ASSERT_FALSE(s.archiveArgs.empty()) << name << "\n" << s.trace;
        const std::string folder = utf8(image.folder()) + "\\App-";
        EXPECT_EQ(s.archive.rfind(folder, 0), 0u) << name << ": " << s.archive;
        ASSERT_EQ(s.archive.substr(s.archive.size() - 5), ".part") << name;
        EXPECT_EQ(s.archiveArgs, std::vector<std::string>{"-XX:ArchiveClassesAtExit=" + s.archive})
            << name;
        EXPECT_EQ(s.quiet, quiet) << name;

        // What the runtime wrote becomes the archive at the next start, which only maps it.
        writeFile(utf16(s.archive), "archive");
        const ArchiveImage::Start later = image.start();
        const std::string archive = s.archive.substr(0, s.archive.size() - 5) + ".jsa";
        EXPECT_EQ(later.archiveArgs, mapping(archive)) << name << "\n" << later.trace;
        EXPECT_EQ(later.quiet, quiet) << name;
        EXPECT_FALSE(FileUtils::pathExists(utf16(s.archive))) << name;
        EXPECT_TRUE(traced(later, "published")) << name << "\n" << later.trace;
    }
}

TEST(ClassDataArchiveE2e, ThePresentArchiveIsUsedAndAChangedJarOrOptionGetsANewOne) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("write");
    const ArchiveImage::Start first = image.start();
    ASSERT_FALSE(first.archive.empty()) << first.trace;
    const std::string archive = first.archive.substr(0, first.archive.size() - 5) + ".jsa";

    // The runtime wrote it at exit, read-only.
    writeFile(utf16(first.archive), "archive");
    SetFileAttributesW(utf16(first.archive).c_str(), FILE_ATTRIBUTE_READONLY);
    const ArchiveImage::Start second = image.start();
    EXPECT_EQ(second.archiveArgs, mapping(archive));
    EXPECT_TRUE(traced(second, "using \"" + archive + "\"")) << second.trace;

    // Another jar of the same size: only its time tells.
    Sleep(20);
    image.file(L"app\\lib.jar", "library JAR");
    const ArchiveImage::Start changed = image.start();
    ASSERT_FALSE(changed.archive.empty());
    EXPECT_NE(changed.archive, first.archive);
    EXPECT_EQ(changed.archiveArgs,
              std::vector<std::string>{"-XX:ArchiveClassesAtExit=" + changed.archive});
    EXPECT_FALSE(FileUtils::pathExists(utf16(archive))) << "the old archive stays";
    EXPECT_TRUE(traced(changed, "removed the old archive")) << changed.trace;

    writeFile(utf16(changed.archive), "archive");
    image.file(L"app\\main.jar", "a longer main jar");
    EXPECT_NE(image.start().archive, changed.archive) << "the main jar is not in the key";
    image.release("17.0.3");
    EXPECT_NE(image.start().archive, changed.archive) << "the runtime is not in the key";
    image.cfg("[Application]\napp.classpath=$APPDIR\\lib.jar\napp.mainjar=$APPDIR\\main.jar\n"
              "app.class-data-archive=write\n[JavaOptions]\njava-options=-Xmx64m\n"
              "java-options=-Xss2m\n");
    EXPECT_NE(image.start().archive, changed.archive) << "the options are not in the key";
}

// A part that a start left behind when it was ended while the runtime wrote it, and a part
// still being written, are never mapped as the archive while their writer runs.
TEST(ClassDataArchiveE2e, APartIsPublishedOnlyOnceItsWriterHasEnded) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("auto", "21");
    const tstring record = image.local / L"sleeper.txt";
    RunOptions options = image.archiveOptions();
    options.set(L"STANDIN_RECORD", record);
    options.set(L"STANDIN_SLEEP_MS", L"20000");
    DWORD pid = 0;
    const HANDLE writer = startProcess(image.exe(), options, &pid);
    for (int i = 0; i < 300 && readFile(record).find("END") == std::string::npos; ++i) {
        Sleep(20);
    }
    ASSERT_NE(readFile(record).find("END"), std::string::npos);
    const std::vector<std::string> args = recordedArgs(readRecords(record).back());
    const auto part = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
        return arg.rfind("-XX:ArchiveClassesAtExit=", 0) == 0;
    });
    ASSERT_NE(part, args.end());
    const std::string partPath = part->substr(std::string("-XX:ArchiveClassesAtExit=").size());
    writeFile(utf16(partPath), "half an archive");
    const ArchiveImage::Start meanwhile = image.start();
    EXPECT_TRUE(meanwhile.archiveArgs.empty()) << meanwhile.trace;
    EXPECT_TRUE(FileUtils::pathExists(utf16(partPath)));
    TerminateProcess(writer, 0);
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    EXPECT_EQ(image.start().archiveArgs, mapping(partPath.substr(0, partPath.size() - 5) + ".jsa"));
}

TEST(ClassDataArchiveE2e, AFolderInTheWayOrAHeldLockMeansAStartWithoutTheArchive) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    {
        const ArchiveImage image("write");
        writeFile(image.local / L"Tarnwick", "a file where the folder would be");
        const ArchiveImage::Start s = image.start();
        EXPECT_TRUE(s.archiveArgs.empty());
        EXPECT_TRUE(traced(s, "none: the folder")) << s.trace;
        EXPECT_NE(s.trace.find("cannot be made or written"), std::string::npos) << s.trace;
    }
    {
        const ArchiveImage image("write");
        const ArchiveImage::Start first = image.start();
        ASSERT_FALSE(first.archive.empty());
        const tstring folder = FileUtils::dirName(utf16(first.archive));
        // A lock that cannot be opened: the folder cannot be written.
        DeleteFileW((folder + L"\\archive.lock").c_str());
        makeDirs(folder + L"\\archive.lock");
        const ArchiveImage::Start unwritable = image.start();
        EXPECT_TRUE(unwritable.archiveArgs.empty());
        EXPECT_TRUE(traced(unwritable, "none: the folder")) << unwritable.trace;
        RemoveDirectoryW((folder + L"\\archive.lock").c_str());

        // Another start writing the archive holds the lock for its whole run.
        const HANDLE held =
            CreateFileW((folder + L"\\archive.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const ArchiveImage::Start busy = image.start();
        EXPECT_TRUE(busy.archiveArgs.empty());
        EXPECT_TRUE(traced(busy, "none: another start of the application writes its archive"))
            << busy.trace;
        CloseHandle(held);
        EXPECT_EQ(image.start().archiveArgs, first.archiveArgs) << "the lock outlived its holder";
    }
    {
        const ArchiveImage image("write");
        RunOptions options = image.archiveOptions();
        options.remove(L"LOCALAPPDATA");
        const ArchiveImage::Start s = image.start(options);
        EXPECT_TRUE(s.archiveArgs.empty());
        EXPECT_TRUE(traced(s, "none: LOCALAPPDATA names no folder")) << s.trace;
    }
}

// Nothing below LOCALAPPDATA is followed through a link, and an elevated process maps nothing
// that any process of its user could have written.
TEST(ClassDataArchiveE2e, ALinkedFolderOrAnElevatedProcessMeansAStartWithoutTheArchive) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    for (const wchar_t* linked : {L"Tarnwick", L"Tarnwick\\ClassData"}) {
        const ArchiveImage image("write");
        const HostLinksRemoved cleanUp{image.local.path()};
        const tstring elsewhere = image.local / L"elsewhere";
        makeDirs(elsewhere);
        makeDirs(FileUtils::dirName(image.local / linked));
        makeLink(image.local / linked, elsewhere);
        const ArchiveImage::Start s = image.start();
        EXPECT_TRUE(s.archiveArgs.empty()) << utf8(linked);
        EXPECT_NE(s.trace.find(utf8(image.local / linked) + "\" is a link, which is not followed"),
                  std::string::npos)
            << s.trace;
        EXPECT_TRUE(emptyFolder(elsewhere)) << utf8(linked) << ": written through the link";
    }

    const ArchiveImage image("write");
    RunOptions options = image.archiveOptions();
    options.unelevated = false;
    if (!raisedByConsentPrompt()) {
        GTEST_SKIP() << "the tests do not run elevated by the consent prompt here";
    }
    const ArchiveImage::Start s = image.start(options);
    EXPECT_TRUE(s.archiveArgs.empty());
    EXPECT_TRUE(traced(s, "none: the process runs elevated")) << s.trace;
    EXPECT_FALSE(FileUtils::pathExists(image.local / L"Tarnwick"));
}

// The runtime archives the jars of a module-path folder, but not a class-path folder with files
// in it: it would run the application and then end it with an error.
TEST(ClassDataArchiveE2e, AFolderOfTheClassPathOrOneThatCannotBeListedMeansNoArchive) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("write");
    const HostLinksRemoved cleanUp{image.root()};
    image.cfg("[Application]\napp.modulepath=$APPDIR\\mods\napp.mainjar=$APPDIR\\main.jar\n"
              "app.class-data-archive=write\n");
    image.file(L"app\\mods\\sub\\a.jar", "jar");
    const ArchiveImage::Start listed = image.start();
    EXPECT_EQ(listed.archiveArgs,
              std::vector<std::string>{"-XX:ArchiveClassesAtExit=" + listed.archive})
        << listed.trace;

    makeLink(image.appDir() + L"\\mods\\sub\\loop", image.appDir() + L"\\mods");
    const ArchiveImage::Start looping = image.start();
    EXPECT_TRUE(looping.archiveArgs.empty());
    EXPECT_TRUE(traced(looping, "none: the files below a folder of the class or module path "
                                "cannot be listed: "))
        << looping.trace;
    EXPECT_NE(looping.trace.find("The folder \"" + utf8(image.appDir()) +
                                 "\\mods\\sub\\loop\" leads back through a link"),
              std::string::npos)
        << looping.trace;

    image.cfg("[Application]\napp.classpath=$APPDIR\\classes\napp.mainjar=$APPDIR\\main.jar\n"
              "app.class-data-archive=write\n");
    makeDirs(image.appDir() + L"\\classes\\empty");
    const ArchiveImage::Start empty = image.start();
    EXPECT_EQ(empty.archiveArgs,
              std::vector<std::string>{"-XX:ArchiveClassesAtExit=" + empty.archive})
        << empty.trace;
    image.file(L"app\\classes\\empty\\A.class", "class");
    const ArchiveImage::Start classes = image.start();
    EXPECT_TRUE(classes.archiveArgs.empty());
    EXPECT_TRUE(traced(classes, "none: the class path holds the folder \"" + utf8(image.appDir()) +
                                    "\\classes\" with files in it"))
        << classes.trace;
}

namespace {

// Starts the image with a runtime that sleeps, and returns once the runtime has its arguments.
HANDLE startSleeping(const ArchiveImage& image, const tstring& record) {
    RunOptions options = image.archiveOptions();
    options.set(L"STANDIN_RECORD", record);
    options.set(L"STANDIN_SLEEP_MS", L"20000");
    DWORD pid = 0;
    const HANDLE process = startProcess(image.exe(), options, &pid);
    for (int i = 0; i < 300 && readFile(record).find("END") == std::string::npos; ++i) {
        Sleep(20);
    }
    EXPECT_NE(readFile(record).find("END"), std::string::npos);
    return process;
}

void end(HANDLE process) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

} // namespace

TEST(ClassDataArchiveE2e, AStartThatWritesKeepsOthersOffWhileOnesThatReadDoNot) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("write");
    const tstring record = image.local / L"sleeper.txt";
    const HANDLE writer = startSleeping(image, record);
    const ArchiveImage::Start meanwhile = image.start();
    EXPECT_TRUE(meanwhile.archiveArgs.empty());
    EXPECT_TRUE(traced(meanwhile, "none: another start of the application writes its archive"))
        << meanwhile.trace;
    end(writer);

    const ArchiveImage::Start after = image.start();
    ASSERT_FALSE(after.archive.empty()) << after.trace;
    writeFile(utf16(after.archive), "archive");
    const ArchiveImage::Start published = image.start();
    const std::string archive = after.archive.substr(0, after.archive.size() - 5) + ".jsa";
    EXPECT_EQ(published.archiveArgs, mapping(archive));
    // A start that only maps the archive holds no lock.
    DeleteFileW(record.c_str());
    const HANDLE reader = startSleeping(image, record);
    EXPECT_EQ(image.start().archiveArgs, mapping(archive));
    end(reader);
}

TEST(ClassDataArchiveE2e, OnTheRelaunchRoadTheChildChoosesWithTheParentsLockFree) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("write");
    const ArchiveImage::Start s = image.start(image.archiveOptions(false));
    EXPECT_EQ(s.archiveArgs, std::vector<std::string>{"-XX:ArchiveClassesAtExit=" + s.archive})
        << s.trace;
    // Chosen once, by the process that runs the JVM.
    size_t lines = 0;
    for (size_t at = s.trace.find("Class data archive: none yet"); at != std::string::npos;
         at = s.trace.find("Class data archive: none yet", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << s.trace;
}

// The parent of a relaunch sees how the child ended: an exception code means a crash, maybe
// inside the mapped archive, and the next start writes a new archive instead.
TEST(ClassDataArchiveE2e, ARelaunchedStartThatCrashedDropsTheArchive) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const struct {
        const wchar_t* exitCode;
        bool dropped;
    } cases[] = {{L"3221225477", true}, {L"3221226505", true}, {L"1", false}, {L"0", false}};
    for (const auto& c : cases) {
        const ArchiveImage image("auto", "21");
        const ArchiveImage::Start first = image.start(image.archiveOptions(false));
        ASSERT_FALSE(first.archive.empty()) << first.trace;
        writeFile(utf16(first.archive), "archive");
        const std::string archive = first.archive.substr(0, first.archive.size() - 5) + ".jsa";
        EXPECT_EQ(image.start(image.archiveOptions(false)).archiveArgs, mapping(archive));

        RunOptions options = image.archiveOptions(false);
        options.set(L"STANDIN_ACTION", tstring(L"exit:") + c.exitCode);
        const RunResult r = image.run(options);
        EXPECT_EQ(r.exitCode, std::stoul(c.exitCode)) << r.stderrText;
        EXPECT_EQ(FileUtils::pathExists(utf16(archive)), !c.dropped) << utf8(c.exitCode);
        EXPECT_EQ(r.stderrText.find("a crash: the archives it may have mapped are removed") !=
                      std::string::npos,
                  c.dropped)
            << r.stderrText;
    }
}

TEST(ClassDataArchiveE2e, WithoutThePropertyNothingIsLookedAt) {
    const ArchiveImage image("write");
    image.cfg("[Application]\napp.mainjar=$APPDIR\\main.jar\n");
    const ArchiveImage::Start s = image.start();
    EXPECT_TRUE(s.archiveArgs.empty());
    EXPECT_EQ(s.trace.find("Class data archive"), std::string::npos) << s.trace;
    EXPECT_FALSE(FileUtils::pathExists(image.local / L"Tarnwick"));
}

namespace {

// An image made with the packaging option, on the host's JDK 17 through the demo runtime.
struct HostJavaImage {
    tstring demo = L"hostjava"; // the demo runtime's folder in the build
    TempDir dir{L"cdsjava"};
    TempDir local{L"cdslocal"};
    tstring image = dir / L"out\\Echo";

    // release: the runtime's release file; by default the demo runtime's, none when null.
    RunResult make(const tstring& mode, const char* release = "") const {
        const tstring build = FileUtils::dirName(binDir());
        const tstring runtime = dir / L"jre";
        copyFile(build + L"\\" + demo + L"\\jli.dll", runtime + L"\\bin\\jli.dll");
        DeleteFileW((runtime + L"\\release").c_str());
        if (release && !*release) {
            copyFile(build + L"\\" + demo + L"\\release", runtime + L"\\release");
        } else if (release) {
            writeFile(runtime + L"\\release", release);
        }
        RunOptions options;
        options.detached = true;
        options.args = {L"--name",
                        L"Echo",
                        L"--jar",
                        build + L"\\java\\echo.jar",
                        L"--runtime",
                        runtime,
                        L"--output",
                        dir / L"out",
                        L"--console",
                        L"--force",
                        L"--class-data-archive",
                        mode};
        return runProcess(binDir() + L"\\tarnwick-pack.exe", options);
    }

    RunResult start(const tstring_array& args, bool withArchive,
                    const tstring& toolOptions = tstring(), bool debug = false) const {
        RunOptions options;
        options.args = args;
        options.detached = true;
        if (debug) {
            options.set(L"TARNWICK_DEBUG", L"true");
        } else {
            options.remove(L"TARNWICK_DEBUG");
        }
        options.remove(L"JAVA_TOOL_OPTIONS");
        if (!toolOptions.empty()) {
            options.set(L"JAVA_TOOL_OPTIONS", toolOptions);
        }
        if (withArchive) {
            options.set(L"LOCALAPPDATA", local.path());
        } else {
            options.remove(L"LOCALAPPDATA");
        }
        options.set(L"PATH", systemPath() + L";" + image + L"\\app");
        options.timeoutMs = 120000;
        options.unelevated = withArchive;
        return runProcess(image + L"\\Echo.exe", options);
    }

    tstring_array archives() const {
        tstring_array found;
        const tstring folder = local / L"Tarnwick\\ClassData";
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileW((folder + L"\\Echo-*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return found;
        }
        const tstring appFolder = folder + L"\\" + data.cFileName;
        FindClose(find);
        const HANDLE files = FindFirstFileW((appFolder + L"\\*.*").c_str(), &data);
        if (files != INVALID_HANDLE_VALUE) {
            do {
                const tstring name = data.cFileName;
                if (endsWith(name, L".jsa") || endsWith(name, L".part")) {
                    found.push_back(appFolder + L"\\" + name);
                }
            } while (FindNextFileW(files, &data));
            FindClose(files);
        }
        return found;
    }
};

} // namespace

namespace {

void laterStartsMapTheArchive(const tstring& demo) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    ASSERT_TRUE(FileUtils::pathExists(FileUtils::dirName(binDir()) + L"\\java\\echo.jar"))
        << "the Java test application was not built: install a JDK (javac, jar) and build again";
    HostJavaImage java;
    java.demo = demo;
    const RunResult made = java.make(L"write");
    ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
    EXPECT_NE(readFile(java.image + L"\\app\\Echo.cfg").find("app.class-data-archive=write\r\n"),
              std::string::npos);

    const tstring_array args = {L"one", L"caf\u00e9"};
    const RunResult plain = java.start(args, false);
    ASSERT_EQ(plain.exitCode, 0u) << plain.stderrText;
    ASSERT_NE(plain.stdoutText.find("arg[1]=[" + utf8(L"caf\u00e9") + "]"), std::string::npos)
        << plain.stdoutText;

    const RunResult first = java.start(args, true);
    EXPECT_EQ(first.exitCode, 0u) << first.stderrText;
    EXPECT_EQ(first.stdoutText, plain.stdoutText) << first.stderrText;
    const tstring_array part = java.archives();
    ASSERT_EQ(part.size(), 1u) << "the first start wrote no archive\n" << first.stderrText;
    EXPECT_TRUE(endsWith(part[0], L".part")) << utf8(part[0]);

    const RunResult later = java.start(args, true);
    EXPECT_EQ(later.exitCode, 0u) << later.stderrText;
    EXPECT_EQ(later.stdoutText, plain.stdoutText) << later.stderrText;
    const tstring_array written = java.archives();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(endsWith(written[0], L".jsa")) << utf8(written[0]);
    EXPECT_EQ(java.start({L"--exit=42"}, true).exitCode, 42u);
    EXPECT_EQ(java.archives(), written);

    // The runtime tells where each class came from: the application's from the archive.
    const RunResult traced = java.start(args, true, L"-Xlog:class+load=info");
    EXPECT_NE(traced.stdoutText.find("echo.Main source: shared objects file (top)"),
              std::string::npos)
        << traced.stdoutText.substr(0, 2000) << traced.stderrText;

    // The same jar, written again: a new time, a new archive, the old one gone.
    const tstring jar = java.image + L"\\app\\echo.jar";
    Sleep(50);
    writeFile(jar, readFile(jar));
    const RunResult changed = java.start(args, true, tstring(), true);
    EXPECT_EQ(changed.stdoutText, plain.stdoutText) << changed.stderrText;
    const tstring_array renewed = java.archives();
    ASSERT_EQ(renewed.size(), 1u) << changed.stderrText;
    EXPECT_NE(renewed, written);

    // An archive damaged in its middle: the runtime finds it out as it maps it, and the start
    // goes on without it.
    const RunResult published = java.start(args, true);
    const tstring archive = java.archives().at(0);
    SetFileAttributesW(archive.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::string bytes = readFile(archive);
    ASSERT_GT(bytes.size(), 65536u);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16384; ++i) {
        bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    }
    writeFile(archive, bytes);
    const RunResult damaged = java.start(args, true);
    EXPECT_EQ(damaged.exitCode, 0u) << damaged.stderrText;
    EXPECT_EQ(damaged.stdoutText, plain.stdoutText) << damaged.stderrText;
}

} // namespace

TEST(ClassDataArchiveHostJava, ALaterStartMapsTheArchiveWithTheSameOutputAndExitCode) {
    laterStartsMapTheArchive(L"hostjava");
}

TEST(ClassDataArchiveHostJava, OnJava25TooWhereTheHostHasIt) {
    if (!FileUtils::pathExists(FileUtils::dirName(binDir()) + L"\\hostjava25\\jli.dll")) {
        GTEST_SKIP() << "no JDK 25 on this host for the second demo runtime (Debian 13: "
                        "openjdk-25-jdk-headless)";
    }
    laterStartsMapTheArchive(L"hostjava25");
}

TEST(ClassDataArchiveHostJava, ThePackagingOptionTakesAutoOrWrite) {
    const HostJavaImage java;
    const RunResult refused = java.make(L"always");
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_NE(refused.stderrText.find(
                  "The value \"always\" of --class-data-archive is not known: give auto or write"),
              std::string::npos)
        << refused.stderrText;
    EXPECT_FALSE(FileUtils::pathExists(java.image));

    // The launcher would use no archive with these runtimes: the image is made, with a warning.
    const struct {
        const char* release;
        const char* warning; // none when null
    } cases[] = {
        {nullptr, "release\" cannot be read, and the launcher takes the runtime's version from it"},
        {"JAVA_VERSION=\"11.0.2\"\n", "its release file names JAVA_VERSION \"11.0.2\", and an "
                                      "archive needs a runtime of version 13 or later"},
        {"IMPLEMENTOR=\"X\"\n", "its release file names no JAVA_VERSION"},
        {"JAVA_VERSION=\"17.0.2\"\n", nullptr},
    };
    for (const auto& c : cases) {
        const RunResult made = java.make(L"auto", c.release);
        EXPECT_EQ(made.exitCode, 0u) << made.stderrText;
        const std::string warning =
            "Warning: --class-data-archive has no effect with this runtime: ";
        if (c.warning) {
            EXPECT_NE(made.stderrText.find(warning), std::string::npos) << made.stderrText;
            EXPECT_NE(made.stderrText.find(c.warning), std::string::npos) << made.stderrText;
        } else {
            EXPECT_EQ(made.stderrText.find("Warning: "), std::string::npos) << made.stderrText;
        }
    }
}
