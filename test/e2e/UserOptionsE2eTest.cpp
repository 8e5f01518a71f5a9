// The user's own JVM options file through the real launchers on both roads: its options reach
// the runtime after the configured ones, and a file that is missing, unreadable or unusable
// means a start as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Elevation.h"
#include "Harness.h"
#include "Links.h"
#include "WinHeaders.h"

namespace {

const char userOptionsCfg[] = "[Application]\n"
                              "app.mainclass=hello.Main\n"
                              "app.user-java-options=true\n"
                              "[JavaOptions]\n"
                              "java-options=-Xmx64m\n";

// The JVM options the runtime received: those between the program path and the app path.
std::vector<std::string> jvmOptions(const std::vector<std::string>& args) {
    const auto appPath = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
        return arg.rfind("-Dtarnwick.app-path=", 0) == 0;
    });
    if (args.empty() || appPath == args.end()) {
        return {"(no app path)"};
    }
    return std::vector<std::string>(args.begin() + 1, appPath);
}

// A start of the image with the user's APPDATA folder in appData and the trace on; unelevated,
// without the elevation the tests may run with, as a start that reads the file must be.
RunResult startWithAppData(const Image& image, const tstring& appData, bool pathListsAppDir,
                           bool unelevated) {
    RunOptions options = image.options(pathListsAppDir);
    options.unelevated = unelevated;
    options.set(L"APPDATA", appData);
    options.set(L"TARNWICK_DEBUG", L"true");
    return image.runPastWineStartFailures(options);
}

} // namespace

TEST(UserOptionsE2e, TheUsersOptionsFollowTheConfiguredOnesOrAreLeftOut) {
    enum class Place { File, Folder, Nothing };
    const struct {
        const char* name;
        const char* cfg;
        Place place;
        std::string content;
        std::vector<std::string> options;
        const char* trace;
    } cases[] = {
        {"options after the configured ones, comments and blank lines dropped",
         userOptionsCfg,
         Place::File,
         "# more memory\n-Xmx1g\n\n  -Dgreeting=a b  \r\n-Dname=caf\xC3\xA9\n",
         {"-Xmx64m", "-Xmx1g", "-Dgreeting=a b", tstrings::toAcp(L"-Dname=caf\u00e9")},
         "User JVM options: 3 from "},
        {"no file",
         userOptionsCfg,
         Place::Nothing,
         "",
         {"-Xmx64m"},
         "User JVM options: none: no file "},
        {"a folder where the file would be",
         userOptionsCfg,
         Place::Folder,
         "",
         {"-Xmx64m"},
         "cannot be read"},
        {"a line that is no option",
         userOptionsCfg,
         Place::File,
         "-Xmx1g\nother.Main\n",
         {"-Xmx64m"},
         "is no JVM option"},
        {"an image that does not ask for the file",
         "[Application]\napp.mainclass=hello.Main\n"
         "[JavaOptions]\njava-options=-Xmx64m\n",
         Place::File,
         "-Xmx1g\n",
         {"-Xmx64m"},
         nullptr},
    };
    for (const wchar_t* launcher : {L"launcher.exe", L"launcher-console.exe"}) {
        for (const bool pathListsAppDir : {true, false}) {
            for (const auto& c : cases) {
                const std::string where = std::string(c.name) + ", " + utf8(launcher) +
                                          (pathListsAppDir ? ", in process" : ", relaunch");
                const Image image(L"Hello.exe", L"image", launcher);
                image.cfg(c.cfg);
                image.withRuntime();
                const TempDir appData(L"appdata");
                const tstring file = appData / L"Hello\\Hello.jvmoptions";
                if (c.place == Place::File) {
                    makeDirs(appData / L"Hello");
                    writeFile(file, c.content);
                } else if (c.place == Place::Folder) {
                    makeDirs(file);
                }
                const RunResult r = startWithAppData(image, appData.path(), pathListsAppDir, true);
                EXPECT_EQ(r.exitCode, 0u) << where << "\n" << r.stderrText;
                EXPECT_TRUE(r.boxes.empty()) << where;
                const auto records = image.records();
                ASSERT_EQ(records.size(), 1u) << where << "\n" << r.stderrText;
                EXPECT_EQ(jvmOptions(recordedArgs(records[0])), c.options) << where;
                if (c.trace) {
                    EXPECT_NE(r.stderrText.find(c.trace), std::string::npos) << where << "\n"
                                                                             << r.stderrText;
                } else {
                    EXPECT_EQ(r.stderrText.find("User JVM options"), std::string::npos)
                        << where << "\n"
                        << r.stderrText;
                }
            }
        }
    }
}

// Any process of the user can put a junction or a link below APPDATA: the file is read only
// where neither it nor its folder is one, and a link there means a start as without the file.
TEST(UserOptionsE2e, ALinkedFileOrFolderIsNotFollowed) {
    const struct {
        const char* name;
        const wchar_t* link;   // below APPDATA
        const wchar_t* target; // below the folder elsewhere
    } cases[] = {
        {"the application's folder a link", L"Hello", L""},
        {"the file a link", L"Hello\\Hello.jvmoptions", L"real.jvmoptions"},
    };
    for (const auto& c : cases) {
        for (const bool pathListsAppDir : {true, false}) {
            const std::string where =
                std::string(c.name) + (pathListsAppDir ? ", in process" : ", relaunch");
            const Image image(L"Hello.exe");
            image.cfg(userOptionsCfg);
            image.withRuntime();
            const TempDir appData(L"appdata");
            const HostLinksRemoved cleanUp{appData.path()};
            const tstring elsewhere = appData / L"elsewhere";
            makeDirs(elsewhere);
            writeFile(elsewhere + L"\\Hello.jvmoptions", "-javaagent:C:\\planted.jar\n");
            writeFile(elsewhere + L"\\real.jvmoptions", "-javaagent:C:\\planted.jar\n");
            if (*c.target) {
                makeDirs(appData / L"Hello");
            }
            const tstring link = appData / c.link;
            makeLink(link, *c.target ? elsewhere + L"\\" + c.target : elsewhere);
            const RunResult r = startWithAppData(image, appData.path(), pathListsAppDir, true);
            EXPECT_EQ(r.exitCode, 0u) << where << "\n" << r.stderrText;
            EXPECT_TRUE(r.boxes.empty()) << where;
            const auto records = image.records();
            ASSERT_EQ(records.size(), 1u) << where << "\n" << r.stderrText;
            EXPECT_EQ(jvmOptions(recordedArgs(records[0])), std::vector<std::string>{"-Xmx64m"})
                << where;
            EXPECT_NE(r.stderrText.find(utf8(link) + "\" is a link, which is not followed"),
                      std::string::npos)
                << where << "\n"
                << r.stderrText;
        }
    }
}

// Any process of the user can write the file; an elevated start must not run what it names.
TEST(UserOptionsE2e, AnElevatedStartReadsNoOptionsFile) {
    if (!raisedByConsentPrompt()) {
        GTEST_SKIP() << "the tests do not run elevated by the consent prompt here";
    }
    const Image image(L"Hello.exe");
    image.cfg(userOptionsCfg);
    image.withRuntime();
    const TempDir appData(L"appdata");
    makeDirs(appData / L"Hello");
    writeFile(appData / L"Hello\\Hello.jvmoptions", "-javaagent:C:\\planted.jar\n");
    const RunResult r = startWithAppData(image, appData.path(), true, false);
    EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u) << r.stderrText;
    EXPECT_EQ(jvmOptions(recordedArgs(records[0])), std::vector<std::string>{"-Xmx64m"});
    EXPECT_NE(r.stderrText.find("User JVM options: none: the process runs elevated"),
              std::string::npos)
        << r.stderrText;
}
