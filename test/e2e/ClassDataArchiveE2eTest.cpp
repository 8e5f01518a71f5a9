// The class-data archive with the stand-in runtime: which JVM arguments each runtime version
// and state of the user's archive folder gives, and that nothing in the way stops a start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Elevation.h"
#include "FileUtils.h"
#include "Harness.h"
#include "Links.h"
#include "WinHeaders.h"

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A record of the finisher's task children: the runtime told to end after its version.
bool isTaskRecord(const Record& record) {
    const std::vector<std::string> args = recordedArgs(record);
    return !args.empty() && args.back() == "-version";
}

// The finisher is done once the part it was started for is gone, published or removed, and
// it has let the lock go (it took the lock before it touched the part). Bounded, for a
// finisher that never came.
bool finisherDone(const tstring& part) {
    const tstring lock = FileUtils::dirName(part) + L"\\archive.lock";
    for (int i = 0; i < 6000; ++i) {
        if (!FileUtils::pathExists(part)) {
            const HANDLE held = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
            if (held != INVALID_HANDLE_VALUE) {
                CloseHandle(held);
                return true;
            }
        }
        Sleep(20);
    }
    return false;
}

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

    // runtimeWrites: the stand-in writes what the archive's options tell it to, as a JVM would.
    RunOptions archiveOptions(bool pathListsAppDir = true, bool runtimeWrites = false) const {
        RunOptions options = this->options(pathListsAppDir);
        options.set(L"LOCALAPPDATA", local.path());
        options.set(L"TARNWICK_DEBUG", L"true");
        if (runtimeWrites) {
            options.set(L"STANDIN_ARCHIVE", L"1");
        }
        options.unelevated = true;
        return options;
    }

    struct Start {
        std::vector<std::string> archiveArgs; // the -XX: options, in order
        std::string archive;                  // the path the last of them names
        std::vector<std::string> quiet;       // the options before the configured ones
        std::string trace;
    };

    // One start; the archive's arguments as the runtime received them.
    Start start(const RunOptions& options) const {
        DeleteFileW(recordPath().c_str());
        const RunResult r = run(options);
        EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
        for (const MessageBoxSeen& box : r.boxes) {
            ADD_FAILURE() << "a box of process " << box.processId << ": " << utf8(box.text);
        }
        Start s;
        s.trace = withLineFeeds(r.stderrText);
        std::vector<Record> records;
        for (const Record& record : this->records()) {
            if (!isTaskRecord(record)) {
                records.push_back(record);
            }
        }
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
        // logging options right after the class or module path, before the configured
        // options, which may name the runtime's logging themselves.
        const size_t appPath = at("-Dtarnwick.app-path=");
        for (size_t i = appPath + 1; i < args.size() && args[i].rfind("-XX:", 0) == 0; ++i) {
            s.archiveArgs.push_back(args[i]);
            const size_t equals = args[i].find('=');
            if (equals != std::string::npos) {
                s.archive = args[i].substr(equals + 1);
            }
        }
        size_t paths = 1;
        while (paths + 1 < args.size() &&
               (args[paths] == "-classpath" || args[paths] == "--module-path")) {
            paths += 2;
        }
        for (size_t i = paths; i < std::min(at("-Xmx64m"), appPath); ++i) {
            s.quiet.push_back(args[i]);
        }
        EXPECT_EQ(s.quiet.empty(), s.archiveArgs.empty()) << s.trace;
        EXPECT_LT(appPath + 1 + s.archiveArgs.size(), args.size());
        if (appPath + 1 + s.archiveArgs.size() < args.size()) {
            EXPECT_EQ(args[appPath + 1 + s.archiveArgs.size()], "-jar");
        }
        return s;
    }

    Start start() const { return start(archiveOptions()); }

    bool finished(const std::string& part) const { return finisherDone(utf16(part)); }

    // The task children's archive arguments (behind the application's path, before
    // "-version"), in the order they ran.
    std::vector<std::vector<std::string>> taskArgs() const {
        std::vector<std::vector<std::string>> found;
        for (const Record& record : records()) {
            if (!isTaskRecord(record)) {
                continue;
            }
            const std::vector<std::string> args = recordedArgs(record);
            const auto appPath = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
                return arg.rfind("-Dtarnwick.app-path=", 0) == 0;
            });
            EXPECT_NE(std::find(args.begin(), args.end(), "-Xmx64m"), args.end());
            EXPECT_EQ(std::find(args.begin(), args.end(), "-jar"), args.end());
            // The main jar is the class path the runtime checks the archive against.
            const std::vector<std::string> mainJar = {"-classpath", utf8(appDir()) + "\\main.jar"};
            EXPECT_TRUE(args.end() - appPath > 3 &&
                        std::vector<std::string>(appPath + 1, appPath + 3) == mainJar)
                << (appPath + 1 < args.end() ? appPath[1] : std::string());
            found.push_back(appPath == args.end() || args.end() - appPath < 3
                                ? std::vector<std::string>()
                                : std::vector<std::string>(appPath + 3, args.end() - 1));
        }
        return found;
    }

    // The published files of the application's folder, sorted.
    std::vector<std::string> published(const std::string& part) const {
        std::vector<std::string> found;
        const tstring dir = FileUtils::dirName(utf16(part));
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = utf8(data.cFileName);
                if (endsWith(name, ".jsa") || (endsWith(name, ".aot"))) {
                    found.push_back(utf8(dir) + "\\" + name);
                }
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

const std::vector<std::string> quiet = {"-Xlog:cds=off", "-Xlog:cds+dynamic=off"};
const std::vector<std::string> cacheQuiet = {"-Xlog:aot=off", "-Xlog:cds=off"};
const std::vector<std::string> recordQuiet = {
    "-Xlog:aot=off", "-Xlog:cds=off", "-XX:+UnlockDiagnosticVMOptions", "-XX:-DisplayVMOutput"};

// The arguments of a start that maps the published archive: its hash was checked, and the
// runtime checked it in the finisher.
std::vector<std::string> mapping(const std::string& archive) {
    return {"-XX:SharedArchiveFile=" + archive};
}

// The part's key and folder give the names of the files the finisher has the runtime see.
std::string beside(const std::string& part, const std::string& suffix) {
    const std::string dir = part.substr(0, part.rfind('\\') + 1);
    const std::string name = part.substr(dir.size());
    return dir + name.substr(0, name.find('.')) + suffix;
}

std::vector<std::string> crashOptions(const std::string& part) {
    return {"-XX:ErrorFile=" + beside(part, ".hs_err.log"), "-XX:-CreateCoredumpOnCrash"};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the finisher has the runtime do with the part, child by child.
std::vector<std::vector<std::string>> checks(const std::string& part) {
    if (endsWith(part, ".aotconf.part")) {
        const std::string cache = beside(part, ".aot.part");
        return {
            joined({"-XX:AOTMode=create", "-XX:AOTConfiguration=" + part, "-XX:AOTCache=" + cache},
                   crashOptions(part)),
            joined({"-XX:AOTMode=on", "-XX:AOTCache=" + cache}, crashOptions(part))};
    }
    return {joined({"-XX:SharedArchiveFile=" + part, "-Xshare:on", "-XX:+VerifySharedSpaces"},
                   crashOptions(part))};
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

// The second start of a cycle: the part the first left is not used, but checked by the
// finisher this start sets off; the published file it leaves, or an empty text.
std::string finishing(const ArchiveImage& image, const RunOptions& options, const std::string& part,
                      const std::string& name) {
    const ArchiveImage::Start s = image.start(options);
    EXPECT_TRUE(s.archiveArgs.empty()) << name << "\n" << s.trace;
    EXPECT_TRUE(traced(s, "none yet: \"" + part + "\", written by an earlier start")) << s.trace;
    EXPECT_TRUE(traced(s, "started the background check")) << name << "\n" << s.trace;
    EXPECT_TRUE(image.finished(part)) << name << ": the finisher did not end";
    EXPECT_EQ(image.taskArgs(), checks(part)) << name;
    const std::vector<std::string> published = image.published(part);
    return published.size() == 1 ? published[0] : std::string();
}

} // namespace

TEST(ClassDataArchiveE2e, EachRuntimeVersionGetsItsArguments) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    struct Case {
        const char* mode;
        const char* version;
        bool writes; // the first start writes the part, the second has it checked and
                     // published, the third maps what was published
        const char* trace;
    } cases[] = {
        {"auto", "21.0.1", true, "the runtime (version 21) writes at exit"},
        {"write", "19", true, "the runtime (version 19) writes at exit"},
        {"write", "17.0.2", true, "none yet: the runtime (version 17)"},
        {"write", "13", true, "none yet: the runtime (version 13)"},
        {"auto", "25", true, "the runtime (version 25) records at exit"},
        {"write", "25.0.1", true, "the runtime (version 25) records at exit"},
        {"auto", "17.0.2", false, "none: "},
        {"write", "11.0.20", false, "none: the runtime's version \"11.0.20\" is older"},
        {"write", "1.8.0_292", false, "none: the runtime's version \"1.8.0_292\" is older"},
        {"yes", "21", false, "none: the value \"yes\" of app.class-data-archive"},
    };
    for (const Case& c : cases) {
        const ArchiveImage image(c.mode, c.version);
        const RunOptions options = image.archiveOptions(true, true);
        const ArchiveImage::Start s = image.start(options);
        const std::string name = std::string(c.mode) + " " + c.version;
        EXPECT_TRUE(traced(s, c.trace)) << name << "\n" << s.trace;
        if (!c.writes) {
            EXPECT_TRUE(s.archiveArgs.empty()) << name;
            continue;
        }
        ASSERT_FALSE(s.archiveArgs.empty()) << name << "\n" << s.trace;
        const std::string folder = utf8(image.folder()) + "\\App-";
        EXPECT_EQ(s.archive.rfind(folder, 0), 0u) << name << ": " << s.archive;
        const bool cache = std::string(c.version).rfind("25", 0) == 0;
        if (cache) {
            ASSERT_TRUE(endsWith(s.archive, ".aotconf.part")) << name << ": " << s.archive;
            EXPECT_EQ(s.archiveArgs,
                      (std::vector<std::string>{"-XX:AOTMode=record",
                                                "-XX:AOTConfiguration=" + s.archive}))
                << name;
            EXPECT_EQ(s.quiet, recordQuiet) << name;
        } else {
            ASSERT_TRUE(endsWith(s.archive, ".part")) << name;
            EXPECT_EQ(s.archiveArgs,
                      std::vector<std::string>{"-XX:ArchiveClassesAtExit=" + s.archive})
                << name;
            EXPECT_EQ(s.quiet, quiet) << name;
        }
        ASSERT_TRUE(FileUtils::pathExists(utf16(s.archive))) << name << ": the stand-in wrote none";

        const std::string published = finishing(image, options, s.archive, name);
        ASSERT_FALSE(published.empty()) << name;
        const std::string key = s.archive.substr(0, s.archive.find('.', folder.size()));
        EXPECT_EQ(published.rfind(key + "-", 0), 0u) << published;
        EXPECT_EQ(published.size(), key.size() + 1 + 16 + 4) << published;
        EXPECT_FALSE(FileUtils::pathExists(utf16(s.archive))) << name;
        EXPECT_FALSE(FileUtils::pathExists(utf16(beside(s.archive, ".aot.part")))) << name;
        EXPECT_FALSE(FileUtils::pathExists(utf16(beside(s.archive, ".hs_err.log")))) << name;

        const ArchiveImage::Start later = image.start(options);
        EXPECT_EQ(later.archiveArgs, cache ? std::vector<std::string>{"-XX:AOTCache=" + published}
                                           : mapping(published))
            << name << "\n"
            << later.trace;
        EXPECT_EQ(later.quiet, cache ? cacheQuiet : quiet) << name;
        EXPECT_TRUE(image.taskArgs().empty()) << name << ": checked again";
        EXPECT_EQ(image.published(s.archive), std::vector<std::string>{published}) << name;
    }
}

TEST(ClassDataArchiveE2e, ThePresentArchiveIsUsedAndAChangedJarOrOptionGetsANewOne) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("write");
    const RunOptions options = image.archiveOptions(true, true);
    const ArchiveImage::Start first = image.start(options);
    ASSERT_FALSE(first.archive.empty()) << first.trace;
    // The runtime wrote it at exit, read-only.
    SetFileAttributesW(utf16(first.archive).c_str(), FILE_ATTRIBUTE_READONLY);
    const std::string archive = finishing(image, options, first.archive, "write 17");
    ASSERT_FALSE(archive.empty());
    const ArchiveImage::Start second = image.start(options);
    EXPECT_EQ(second.archiveArgs, mapping(archive));
    EXPECT_TRUE(traced(second, "using \"" + archive + "\"")) << second.trace;

    // Another jar of the same size: only its time tells.
    Sleep(20);
    image.file(L"app\\lib.jar", "library JAR");
    const ArchiveImage::Start changed = image.start(options);
    ASSERT_FALSE(changed.archive.empty());
    EXPECT_NE(changed.archive, first.archive);
    EXPECT_EQ(changed.archiveArgs,
              std::vector<std::string>{"-XX:ArchiveClassesAtExit=" + changed.archive});
    EXPECT_FALSE(FileUtils::pathExists(utf16(archive))) << "the old archive stays";
    EXPECT_TRUE(traced(changed, "removed the old archive")) << changed.trace;

    image.file(L"app\\main.jar", "a longer main jar");
    const ArchiveImage::Start otherJar = image.start(options);
    EXPECT_NE(otherJar.archive, changed.archive) << "the main jar is not in the key";
    EXPECT_TRUE(traced(otherJar, "removed the old archive")) << "the old part stays";
    image.release("17.0.3");
    EXPECT_NE(image.start(options).archive, otherJar.archive) << "the runtime is not in the key";
    image.cfg("[Application]\napp.classpath=$APPDIR\\lib.jar\napp.mainjar=$APPDIR\\main.jar\n"
              "app.class-data-archive=write\n[JavaOptions]\njava-options=-Xmx64m\n"
              "java-options=-Xss2m\n");
    EXPECT_NE(image.start().archive, changed.archive) << "the options are not in the key";
}

// A part that a start left behind when it was ended while the runtime wrote it, and a part
// still being written, are never used while their writer runs, and never before the runtime
// has checked them.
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
    const ArchiveImage::Start meanwhile = image.start(image.archiveOptions(true, true));
    EXPECT_TRUE(meanwhile.archiveArgs.empty()) << meanwhile.trace;
    EXPECT_TRUE(FileUtils::pathExists(utf16(partPath)));
    EXPECT_TRUE(image.taskArgs().empty());
    TerminateProcess(writer, 0);
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    const std::string published =
        finishing(image, image.archiveOptions(true, true), partPath, "auto 21");
    EXPECT_EQ(image.start().archiveArgs, mapping(published));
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

    const ArchiveImage::Start after = image.start(image.archiveOptions(true, true));
    ASSERT_FALSE(after.archive.empty()) << after.trace;
    const std::string archive = finishing(image, image.archiveOptions(), after.archive, "write 17");
    EXPECT_EQ(image.start().archiveArgs, mapping(archive));
    // A start that only maps the archive holds no lock.
    DeleteFileW(record.c_str());
    const HANDLE reader = startSleeping(image, record);
    EXPECT_EQ(image.start().archiveArgs, mapping(archive));
    end(reader);
}

// Two starts at once that find the same part: one finisher checks it, once, and publishes it.
TEST(ClassDataArchiveE2e, TwoStartsThatFindAPartAtOnceHaveItCheckedOnce) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("auto", "21");
    const ArchiveImage::Start first = image.start(image.archiveOptions(true, true));
    ASSERT_TRUE(FileUtils::pathExists(utf16(first.archive))) << first.trace;
    DeleteFileW(image.recordPath().c_str());
    DWORD pid = 0;
    HANDLE starts[] = {startProcess(image.exe(), image.archiveOptions(), &pid),
                       startProcess(image.exe(), image.archiveOptions(false), &pid)};
    for (const HANDLE start : starts) {
        ASSERT_NE(start, nullptr);
        WaitForSingleObject(start, INFINITE);
        DWORD exitCode = 1;
        GetExitCodeProcess(start, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        CloseHandle(start);
    }
    ASSERT_TRUE(image.finished(first.archive));
    EXPECT_EQ(image.taskArgs(), checks(first.archive));
    size_t starters = 0;
    for (const Record& record : image.records()) {
        starters += isTaskRecord(record) ? 0 : 1;
    }
    EXPECT_EQ(starters, 2u);
    const std::vector<std::string> published = image.published(first.archive);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(image.start().archiveArgs, mapping(published[0]));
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
        const RunOptions writing = image.archiveOptions(false, true);
        const ArchiveImage::Start first = image.start(writing);
        ASSERT_FALSE(first.archive.empty()) << first.trace;
        const std::string archive = finishing(image, writing, first.archive, "relaunch 21");
        ASSERT_FALSE(archive.empty());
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

// On the relaunch road the finisher is started by the child, inside the parent's job that
// ends its processes when the parent ends: it must be outside that job, and live on.
TEST(ClassDataArchiveE2e, AFinisherStartedOnTheRelaunchRoadOutlivesTheParent) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("auto", "21");
    const ArchiveImage::Start first = image.start(image.archiveOptions(false, true));
    ASSERT_TRUE(FileUtils::pathExists(utf16(first.archive))) << first.trace;
    // The check waits until the test lets it go, long after the parent has ended.
    const tstring go = image.local / L"go";
    RunOptions options = image.archiveOptions(false);
    options.set(L"STANDIN_HOLD", L"-Xshare:on|" + go);
    const ArchiveImage::Start s = image.start(options);
    EXPECT_TRUE(traced(s, "started the background check")) << s.trace;
    EXPECT_TRUE(FileUtils::pathExists(utf16(first.archive)));
    writeFile(go, "");
    ASSERT_TRUE(image.finished(first.archive)) << "the finisher was ended with the parent";
    EXPECT_EQ(image.taskArgs(), checks(first.archive));
    EXPECT_EQ(image.published(first.archive).size(), 1u);
}

// A part the runtime cannot use is removed and counted; after three the key gets no more
// writing starts, and a new key starts afresh.
TEST(ClassDataArchiveE2e, APartThatFailsItsCheckIsRemovedAndThreeFailuresStopTheWriting) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const struct {
        const char* version;
        const wchar_t* fail; // which child fails, and how
        size_t children;     // the children that ran
    } cases[] = {
        {"21", L"-XX:+VerifySharedSpaces:1", 1},
        {"17", L"-Xshare:on:134", 1},
        {"25", L"-XX:AOTMode=create:1", 1},
        {"25", L"-XX:AOTMode=on:1", 2},
    };
    for (const auto& c : cases) {
        const ArchiveImage image("write", c.version);
        RunOptions options = image.archiveOptions(true, true);
        options.set(L"STANDIN_FAIL", c.fail);
        const std::string name = std::string(c.version) + " " + utf8(c.fail);
        std::string part;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const ArchiveImage::Start writing = image.start(options);
            ASSERT_FALSE(writing.archiveArgs.empty()) << name << "\n" << writing.trace;
            part = writing.archive;
            const ArchiveImage::Start s = image.start(options);
            EXPECT_TRUE(s.archiveArgs.empty()) << name;
            ASSERT_TRUE(image.finished(part)) << name;
            EXPECT_EQ(image.taskArgs().size(), c.children) << name;
            EXPECT_TRUE(image.published(part).empty()) << name;
            EXPECT_FALSE(FileUtils::pathExists(utf16(beside(part, ".aot.part")))) << name;
            EXPECT_EQ(readFile(utf16(beside(part, ".failed"))), std::to_string(attempt)) << name;
        }
        const ArchiveImage::Start stopped = image.start(options);
        EXPECT_TRUE(stopped.archiveArgs.empty()) << name;
        EXPECT_TRUE(traced(stopped, "none: 3 archives of this key failed the runtime's check"))
            << name << "\n"
            << stopped.trace;

        image.file(L"app\\lib.jar", "another library jar");
        const ArchiveImage::Start renewed = image.start(options);
        EXPECT_FALSE(renewed.archiveArgs.empty()) << name << "\n" << renewed.trace;
        EXPECT_FALSE(FileUtils::pathExists(utf16(beside(part, ".failed")))) << name;
    }
}

// A published file whose content no longer matches the hash in its name is removed, and the
// start goes without it. (Wine 8 shows a link to a file as a plain file, so a planted link to
// a file cannot be told here; links to folders are refused above.)
TEST(ClassDataArchiveE2e, ADamagedPublishedFileIsRemovedAndTheStartGoesWithout) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    for (const char* version : {"21", "25"}) {
        const ArchiveImage image("auto", version);
        const RunOptions options = image.archiveOptions(true, true);
        const ArchiveImage::Start first = image.start(options);
        const std::string published = finishing(image, options, first.archive, version);
        ASSERT_FALSE(published.empty()) << version;

        // The same size, one byte changed.
        std::string bytes = readFile(utf16(published));
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
        writeFile(utf16(published), bytes);
        const ArchiveImage::Start damaged = image.start(image.archiveOptions());
        EXPECT_TRUE(damaged.archiveArgs.empty()) << version;
        EXPECT_TRUE(traced(damaged, "removed \"" + published.substr(published.rfind('\\') + 1) +
                                        "\": its content does not match the hash in its name"))
            << damaged.trace;
        EXPECT_FALSE(FileUtils::pathExists(utf16(published))) << version;

        // The next start writes a new part.
        const ArchiveImage::Start again = image.start(image.archiveOptions());
        EXPECT_EQ(again.archive, first.archive) << again.trace;
    }
}

// A link planted under a published name or as the part is never given to the runtime, and
// what it leads to is left as it was, also where the system shows a link to a file as that
// file and cannot remove it without reaching its target (Wine).
TEST(ClassDataArchiveE2e, ALinkedFileIsNeverUsedAndWhatItLeadsToStays) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    for (const char* version : {"21", "25"}) {
        for (const bool asPart : {false, true}) {
            const ArchiveImage image("auto", version);
            const HostLinksRemoved cleanUp{image.local.path()};
            const RunOptions options = image.archiveOptions(true, true);
            const ArchiveImage::Start first = image.start(options);
            const std::string published = finishing(image, options, first.archive, version);
            ASSERT_FALSE(published.empty()) << version;
            const tstring elsewhere = image.local / L"elsewhere.bin";
            writeFile(elsewhere, "someone else's");
            DeleteFileW(utf16(published).c_str());
            const std::string planted = asPart ? first.archive : published;
            makeLink(utf16(planted), elsewhere);
            const ArchiveImage::Start s = image.start(image.archiveOptions());
            EXPECT_TRUE(s.archiveArgs.empty()) << version << " " << planted << "\n" << s.trace;
            EXPECT_TRUE(image.taskArgs().empty()) << version;
            EXPECT_EQ(readFile(elsewhere), "someone else's") << version << " " << planted;
        }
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
                if (endsWith(name, L".jsa") || endsWith(name, L".aot") ||
                    endsWith(name, L".part")) {
                    found.push_back(appFolder + L"\\" + name);
                }
            } while (FindNextFileW(files, &data));
            FindClose(files);
        }
        return found;
    }

    bool finished(const tstring& part) const { return finisherDone(part); }
};

} // namespace

namespace {

// The feature version the demo runtime's release file names: the host's Java it runs, which
// Debian's alternatives may have moved to a newer one (installing Java 25 on Debian 13 does).
int demoFeatureVersion(const tstring& demo) {
    const std::string release =
        readFile(FileUtils::dirName(binDir()) + L"\\" + demo + L"\\release");
    const std::string field = "JAVA_VERSION=\"";
    const size_t at = release.find(field);
    return at == std::string::npos ? 0 : std::atoi(release.c_str() + at + field.size());
}

// A runtime of version 25 or later keeps an ahead-of-time cache, an older one an archive.
void laterStartsMapTheArchive(const tstring& demo) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const bool cache = demoFeatureVersion(demo) >= 25;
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
    EXPECT_EQ(first.stderrText, plain.stderrText);
    const tstring_array part = java.archives();
    ASSERT_EQ(part.size(), 1u) << "the first start wrote no archive\n" << first.stderrText;
    EXPECT_TRUE(endsWith(part[0], cache ? L".aotconf.part" : L".part")) << utf8(part[0]);

    // The next start runs without it, and the finisher has the runtime check it (and make the
    // cache from it) in the background.
    const RunResult checking = java.start(args, true);
    EXPECT_EQ(checking.exitCode, 0u) << checking.stderrText;
    EXPECT_EQ(checking.stdoutText, plain.stdoutText) << checking.stderrText;
    ASSERT_TRUE(java.finished(part[0])) << "the finisher did not end";
    const tstring_array written = java.archives();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(endsWith(written[0], cache ? L".aot" : L".jsa")) << utf8(written[0]);

    const RunResult later = java.start(args, true, tstring(), true);
    EXPECT_EQ(later.exitCode, 0u) << later.stderrText;
    EXPECT_EQ(later.stdoutText, plain.stdoutText) << later.stderrText;
    // The host's Java may be of any version: 13 to 18 say "using", 19 and later "uses".
    const std::string trace = withLineFeeds(later.stderrText);
    const std::string published = "\"" + utf8(written[0]) + "\"";
    EXPECT_TRUE(cache ? trace.find("Class data archive: the runtime (version 25) uses the "
                                   "ahead-of-time cache " +
                                   published) != std::string::npos
                      : trace.find("Class data archive: using " + published) != std::string::npos ||
                            trace.find(") uses " + published) != std::string::npos)
        << later.stderrText;
    EXPECT_EQ(java.start({L"--exit=42"}, true).exitCode, 42u);
    EXPECT_EQ(java.archives(), written);

    // The runtime tells where each class came from: the application's from the archive.
    const RunResult traced = java.start(args, true, L"-Xlog:class+load=info");
    EXPECT_NE(traced.stdoutText.find("echo.Main source: shared objects file"), std::string::npos)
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

    // A published file damaged in its middle: its hash no longer matches its name, and the
    // start goes on without it.
    const RunResult again = java.start(args, true);
    EXPECT_EQ(again.stdoutText, plain.stdoutText) << again.stderrText;
    ASSERT_TRUE(java.finished(renewed[0]));
    ASSERT_EQ(java.archives().size(), 1u);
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
    EXPECT_FALSE(FileUtils::pathExists(archive));
}

} // namespace

TEST(ClassDataArchiveHostJava, ALaterStartMapsTheArchiveWithTheSameOutputAndExitCode) {
    laterStartsMapTheArchive(L"hostjava");
}

// The demo runtimes of the host's other Java versions, where the build has them: Java 21's
// dynamic archive and Java 25's ahead-of-time cache, whichever the default Java is.
TEST(ClassDataArchiveHostJava, OnJava21And25WhereTheHostHasThem) {
    bool any = false;
    for (const wchar_t* demo : {L"hostjava21", L"hostjava25"}) {
        if (FileUtils::pathExists(FileUtils::dirName(binDir()) + L"\\" + demo + L"\\jli.dll")) {
            SCOPED_TRACE(utf8(demo));
            any = true;
            laterStartsMapTheArchive(demo);
        }
    }
    if (!any) {
        GTEST_SKIP() << "no JDK 21 or 25 on this host for the other demo runtimes (Debian 13: "
                        "openjdk-21-jre-headless, openjdk-25-jre-headless)";
    }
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

// The lock is opened as itself: one that is a link means a start without the archive, and what
// it leads to stays as it was. Only a link the system shows as one can be tried: Wine makes
// none of its own, and shows its host's links to files on no handle or path.
TEST(ClassDataArchiveE2e, ALockThatIsALinkMeansAStartWithoutTheArchive) {
    if (noStartWithoutElevation()) {
        GTEST_SKIP() << noUnelevatedStart;
    }
    const ArchiveImage image("write");
    const tstring mine = image.local / L"mine.txt";
    writeFile(mine, "the user's own");
    if (!makeSystemLink(image.local / L"tried.lnk", mine)) {
        GTEST_SKIP() << "the system makes no link of its own here";
    }
    const ArchiveImage::Start first = image.start();
    ASSERT_FALSE(first.archive.empty()) << first.trace;
    const tstring lock = FileUtils::dirName(utf16(first.archive)) + L"\\archive.lock";
    ASSERT_TRUE(DeleteFileW(lock.c_str())) << utf8(lock);
    ASSERT_TRUE(makeSystemLink(lock, mine));
    const ArchiveImage::Start s = image.start();
    EXPECT_TRUE(s.archiveArgs.empty()) << s.trace;
    EXPECT_NE(s.trace.find("archive.lock\" is a link"), std::string::npos) << s.trace;
    EXPECT_EQ(readFile(mine), "the user's own");
}

// The archive's background work shows nothing, whatever is in its way: a finisher or a task
// child started for an image that was removed or broken meanwhile (an update, an uninstall, a
// test's image folder removed) ends with exit code 1 alone, never with a box the user did not
// ask for.
TEST(ClassDataArchiveE2e, ATaskWhoseImageCannotBeUsedEndsWithoutAWord) {
    const wchar_t* const tasks[] = {L"finish 0123456789abcdef", L"check", L"create"};
    const struct {
        const char* what;
        const wchar_t* removed;
    } images[] = {{"no configuration", L"app\\App.cfg"}, {"no runtime", L"runtime\\bin\\jli.dll"}};
    for (const wchar_t* task : tasks) {
        for (const auto& broken : images) {
            const ArchiveImage image("auto", "21");
            ASSERT_TRUE(DeleteFileW((image.root() + L"\\" + broken.removed).c_str()));
            RunOptions options = image.options(true);
            options.set(L"TARNWICK_CLASS_DATA_TASK", task);
            options.set(L"LOCALAPPDATA", image.local.path());
            const RunResult r = image.run(options);
            const std::string title = utf8(task) + ", " + broken.what;
            EXPECT_EQ(r.exitCode, 1u) << title;
            EXPECT_TRUE(r.boxes.empty())
                << title << ": " << (r.boxes.empty() ? std::string() : utf8(r.boxes[0].text));
            EXPECT_TRUE(r.stderrText.empty()) << title << ": " << r.stderrText;
            EXPECT_TRUE(image.records().empty()) << title;
        }
    }
}
