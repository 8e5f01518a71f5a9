// The windowed launcher's output log: a start without standard handles writes the
// application's output into a new log of the user's, the oldest logs beyond the last few go,
// and a start with handles keeps its output where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileUtils.h"
#include "Harness.h"
#include "Links.h"
#include "WinHeaders.h"

namespace {

// An application image whose LOCALAPPDATA is a temporary folder of its own, so each instance
// starts without logs and never touches those of the real user.
struct LogImage : Image {
    TempDir local{L"local"};

    // With asked false the config file lacks the app.log-output line, which leaves the launcher at
    // its default.
    explicit LogImage(const tstring& launcher = L"launcher.exe", bool asked = true)
        : Image(L"App.exe", L"image", launcher) {
        cfg(std::string("[Application]\napp.mainclass=hello.Main\n") +
            (asked ? "app.log-output=true\n" : ""));
        withRuntime();
    }

    // Where the launcher is expected to put the logs: App is the exe's name without its extension.
    tstring folder() const { return local / L"App\\logs"; }

    // pathListsAppDir chooses the road: true is the start in process, false the relaunch. With
    // handles false the launcher gets no standard handles, the condition for a log.
    RunOptions logOptions(bool pathListsAppDir, bool handles) const {
        // The new variable hides the member function of the same name even in its own initializer,
        // hence this->.
        RunOptions options = this->options(pathListsAppDir);
        options.set(L"LOCALAPPDATA", local.path());
        options.set(L"STANDIN_ACTION", L"echo");
        options.noStandardHandles = !handles;
        return options;
    }

    // The names of the plain files in the log folder, sorted because the search promises no order.
    // A missing folder gives an empty list, just like an empty one, so tests can compare with an
    // empty vector either way.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((folder() + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                names.push_back(utf8(found.cFileName));
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Closed once the launcher has ended: nobody holds it open any more.
bool closed(const tstring& path) {
    // A share mode of 0 makes the open fail while another handle still has the file open for
    // reading or writing.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace

TEST(OutputLogE2e, AStartWithoutStandardHandlesWritesTheOutputToANewLog) {
    for (const bool pathListsAppDir : {true, false}) {
        const std::string road = pathListsAppDir ? "in process" : "relaunch";
        // A new image for each road, so the single log counted below can only come from this
        // start.
        const LogImage image;
        const RunResult r =
            image.runPastWineStartFailures(image.logOptions(pathListsAppDir, false));
        EXPECT_EQ(r.exitCode, 0u) << road;
        EXPECT_TRUE(r.boxes.empty()) << road;
        ASSERT_EQ(image.records().size(), 1u) << road;
        const std::vector<std::string> logs = image.files();
        ASSERT_EQ(logs.size(), 1u) << road;
        // rfind with position 0 can match only at the very start, so this asks for a prefix.
        EXPECT_EQ(logs[0].rfind("App-", 0), 0u) << logs[0];
        const tstring log = image.folder() + L"\\" + utf16(logs[0]);
        // Both streams end up in the one file, the standard output's text before the error
        // output's.
        EXPECT_EQ(readFile(log), "out:err:") << road;
        EXPECT_TRUE(closed(log)) << road;
    }
}

TEST(OutputLogE2e, OutputWithADestinationStaysThereAndUnaskedOrConsoleImagesLogNothing) {
    // A log needs a windowed launcher, app.log-output and missing handles. Each case takes away
    // exactly one of these and keeps the other two, so a log found here points at the condition
    // that was ignored.
    const struct {
        const char* name;
        const wchar_t* launcher;
        bool asked;
        bool handles;
    } cases[] = {
        {"windowed, started with handles", L"launcher.exe", true, true},
        {"windowed, not asked for", L"launcher.exe", false, false},
        {"console launcher, without handles", L"launcher-console.exe", true, false},
    };
    for (const auto& c : cases) {
        for (const bool pathListsAppDir : {true, false}) {
            const std::string where =
                std::string(c.name) + (pathListsAppDir ? ", in process" : ", relaunch");
            const LogImage image(c.launcher, c.asked);
            const RunResult r =
                image.runPastWineStartFailures(image.logOptions(pathListsAppDir, c.handles));
            EXPECT_EQ(r.exitCode, 0u) << where;
            ASSERT_EQ(image.records().size(), 1u) << where;
            EXPECT_EQ(image.files(), std::vector<std::string>()) << where;
            // Only a start with handles has streams whose text can be compared.
            if (c.handles) {
                EXPECT_EQ(r.stdoutText, "out:") << where;
                EXPECT_EQ(r.stderrText, "err:") << where;
            }
        }
    }
}

TEST(OutputLogE2e, TheLastFewRunsLogsStayAndNothingElseInTheFolderIsTouched) {
    const LogImage image;
    makeDirs(image.folder());
    // The dates in the names make their sorted order the order of age, which the index checks
    // below rely on.
    const std::vector<std::string> old = {"App-20200101-000000-1.log", "App-20200102-000000-1.log",
                                          "App-20200103-000000-1.log", "App-20200104-000000-1.log",
                                          "App-20200105-000000-1.log", "App-20200106-000000-1.log"};
    for (const std::string& name : old) {
        writeFile(image.folder() + L"\\" + utf16(name), "old");
    }
    // Neither name starts with App-, so neither may count as one of this application's logs or be
    // removed with them.
    writeFile(image.folder() + L"\\notes.txt", "mine");
    writeFile(image.folder() + L"\\Other-20200101-000000-1.log", "another application's");
    const RunResult r = image.runPastWineStartFailures(image.logOptions(true, false));
    EXPECT_EQ(r.exitCode, 0u);
    const std::vector<std::string> files = image.files();
    // Six old logs and the new one make seven, of which the five newest stay: four old ones and
    // the new one. With the two foreign files that is seven names again.
    ASSERT_EQ(files.size(), 7u);
    // The logs of 1 and 2 January, the two oldest, are gone.
    EXPECT_EQ(std::vector<std::string>(files.begin(), files.begin() + 4),
              std::vector<std::string>(old.begin() + 2, old.end()));
    // The new log carries the current date, so it sorts after those of 2020. Other- and notes.txt
    // follow because byte order puts capitals before small letters.
    EXPECT_EQ(files[4].rfind("App-2", 0), 0u) << files[4];
    EXPECT_NE(files[4].rfind("App-2020", 0), 0u) << files[4];
    EXPECT_EQ(files[5], "Other-20200101-000000-1.log");
    EXPECT_EQ(files[6], "notes.txt");
}

// Any process of the user can put a junction or a link below LOCALAPPDATA: no log is made
// through one, the start goes on with the streams as they were, and an old log that is a link
// goes as itself, never the file it leads to.
TEST(OutputLogE2e, NoLogIsWrittenThroughALink) {
    const struct {
        const char* name;
        const wchar_t* link; // below LOCALAPPDATA, to the folder elsewhere
    } cases[] = {
        {"the application's folder a link", L"App"},
        {"the log folder a link", L"App\\logs"},
    };
    for (const auto& c : cases) {
        for (const bool pathListsAppDir : {true, false}) {
            const std::string where =
                std::string(c.name) + (pathListsAppDir ? ", in process" : ", relaunch");
            const LogImage image;
            // Declared after image and so destroyed before it: links of the host are gone by the
            // time the temporary folder is cleaned up.
            const HostLinksRemoved cleanUp{image.local.path()};
            const tstring elsewhere = image.local / L"elsewhere";
            makeDirs(elsewhere);
            // Only the link's parent is made, LOCALAPPDATA itself in the first case and App in the
            // second; the link's own place must stay free.
            makeDirs(FileUtils::dirName(image.local / c.link));
            makeLink(image.local / c.link, elsewhere);
            const RunResult r =
                image.runPastWineStartFailures(image.logOptions(pathListsAppDir, false));
            EXPECT_EQ(r.exitCode, 0u) << where;
            EXPECT_TRUE(r.boxes.empty()) << where;
            EXPECT_EQ(image.records().size(), 1u) << where;
            // Listed here rather than with files(), which skips folders: where App is the link, a
            // logs folder made through it has to show up too.
            WIN32_FIND_DATAW found;
            const HANDLE search = FindFirstFileW((elsewhere + L"\\*").c_str(), &found);
            ASSERT_NE(search, INVALID_HANDLE_VALUE) << where;
            std::vector<std::string> names;
            do {
                names.push_back(utf8(found.cFileName));
            } while (FindNextFileW(search, &found));
            FindClose(search);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{".", ".."}))
                << where << ": written through the link";
        }
    }

    // The other half of the rule: pruning old logs must not reach through a link to the file
    // behind it.
    const LogImage image;
    const HostLinksRemoved cleanUp{image.local.path()};
    makeDirs(image.folder());
    const tstring mine = image.local / L"mine.txt";
    writeFile(mine, "the user's own");
    for (const char* name : {"App-20200102-000000-1.log", "App-20200103-000000-1.log",
                             "App-20200104-000000-1.log", "App-20200105-000000-1.log"}) {
        writeFile(image.folder() + L"\\" + utf16(name), "old");
    }
    // The oldest date of all. With the four logs above and the new one there are six, one more
    // than stay, so this link is the one pruning picks.
    makeLink(image.folder() + L"\\App-20200101-000000-1.log", mine);
    const RunResult r = image.runPastWineStartFailures(image.logOptions(true, false));
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(readFile(mine), "the user's own");
    // Windows removes its link as itself; Wine's link of its host is one only its final place
    // tells of, and stays.
    std::vector<std::string> files = image.files();
    // Taking the link's name out, whether or not it is still there, lets the same checks hold on
    // both systems: four old logs and the new one.
    files.erase(std::remove(files.begin(), files.end(), "App-20200101-000000-1.log"), files.end());
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0], "App-20200102-000000-1.log");
    EXPECT_NE(files[4].rfind("App-2020", 0), 0u) << files[4];
}
