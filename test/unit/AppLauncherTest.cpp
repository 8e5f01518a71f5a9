/*
 * Checks what AppLauncher makes of a configuration file and a folder tree: the runtime library
 * path, JVM arguments and environment variables of the launcher it creates, or the message it
 * throws. Each test writes real files into a temporary image, creates the launcher from them and
 * compares the results as text. The jli.dll written there is no real library, so the tests look at
 * the choice made and start no JVM.
 */
#include "AppLauncher.h"

#include <gtest/gtest.h>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "SysInfo.h"
#include "TestSupport.h"

namespace {

// An image folder for this test executable: <root>\app\unit_tests.cfg and the runtimes a case
// asks for.
class Image {
public:
    Image() : root(L"image") {}

    void cfg(const std::string& text) const { writeFile(appDir() + L"\\unit_tests.cfg", text); }
    void runtime(const tstring& relative) const {
        // The path below the runtime folder has to match the candidate that launcher() registers.
        writeFile(root / (relative + L"\\bin\\jli.dll"), "dll");
    }
    tstring appDir() const { return root / L"app"; }
    // Points the launcher at the folders the other helpers write to. The search path variable is
    // one made for the tests, so the real PATH plays no part.
    AppLauncher launcher() const {
        AppLauncher launcher;
        launcher.setRootDir(root.path())
            .setApplicationDir(appDir())
            .setFallbackRuntimeDir(root / L"runtime")
            .setSearchPathVarName(L"TW_TEST_PATH")
            .addJvmLibCandidate(L"bin\\jli.dll");
        return launcher;
    }
    std::string path(const tstring& relative) const { return utf8(root / relative); }

    TempDir root;
};

// When creation succeeds this gives "no error", so a comparison with an expected message fails
// instead of passing unseen.
std::string errorOf(const AppLauncher& launcher) {
    return thrownMessage([&] { launcher.createJvmLauncher(); });
}

} // namespace

class AppLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SysInfo::getCommandArgs().empty()) {
            GTEST_SKIP() << "command-line arguments would replace the configured ones";
        }
    }
    Image image;
    // Each test gets a new fixture and so starts from this value, whatever the test before it did.
    ScopedEnv searchPath = ScopedEnv(L"TW_TEST_PATH", L"C:\\windows");
};

TEST_F(AppLauncherTest, EmptyConfigurationUsesTheFallbackRuntime) {
    image.cfg("");
    image.runtime(L"runtime");
    CapturingAppender capture;
    // Declared after the appender it installs, so the old appender is back before that one is
    // destroyed.
    const ScopedAppender scope(&capture);
    const auto jvm = image.launcher().createJvmLauncher();
    EXPECT_EQ(jvm->jvmLibPath(), image.root / L"runtime\\bin\\jli.dll");
    const tstring exe = SysInfo::getProcessModulePath();
    EXPECT_EQ(jvm->jvmArgs(), (tstring_array{exe, L"-Dtarnwick.app-path=" + exe}));
    EXPECT_TRUE(capture.hasMessage(L"Launcher config file path: \"" + image.appDir() +
                                   L"\\unit_tests.cfg\""));
    EXPECT_TRUE(capture.hasMessage(
        L"Property \"app.runtime\" not found in \"Application\" section of launcher config "
        L"file. Using Java runtime from \"" +
        (image.root / L"runtime") + L"\" directory"));
}

TEST_F(AppLauncherTest, RuntimeChoice) {
    struct Case {
        const char* name;
        std::string cfg;
        // Relative to the image root and compared as text: $APPDIR\..\rt2 must come back as
        // app\..\rt2, not shortened to rt2.
        tstring expectedRuntime;
    } cases[] = {
        {"last app.runtime wins",
         "[Application]\napp.runtime=" + image.path(L"rt1") +
             "\napp.runtime=" + image.path(L"rt2") + "\n",
         L"rt2"},
        {"app.runtime elsewhere is ignored",
         "[JavaOptions]\napp.runtime=" + image.path(L"rt1") + "\n", L"runtime"},
        {"$ROOTDIR expands", "[Application]\napp.runtime=$ROOTDIR\\rt1\n", L"rt1"},
        {"$APPDIR expands", "[Application]\napp.runtime=$APPDIR\\..\\rt2\n", L"app\\..\\rt2"},
    };
    // All three runtimes exist, so a wrong choice shows up as a different path and not as a
    // missing runtime.
    image.runtime(L"runtime");
    image.runtime(L"rt1");
    image.runtime(L"rt2");
    for (const auto& c : cases) {
        image.cfg(c.cfg);
        EXPECT_EQ(image.launcher().createJvmLauncher()->jvmLibPath(),
                  image.root / (c.expectedRuntime + L"\\bin\\jli.dll"))
            << c.name;
    }
}

// A folder at the candidate's path is accepted, so the search asks whether the path exists, not
// whether it is a file.
TEST_F(AppLauncherTest, DirectoryNamedLikeTheCandidateCounts) {
    image.cfg("");
    makeDirs(image.root / L"runtime\\bin\\jli.dll");
    EXPECT_EQ(image.launcher().createJvmLauncher()->jvmLibPath(),
              image.root / L"runtime\\bin\\jli.dll");
}

// The first part has a configured folder that does not exist, and the message must name that
// folder, not the fallback. The second has a runtime in place, but no candidate to look for in it.
TEST_F(AppLauncherTest, MissingRuntimeOrCandidatesFail) {
    image.cfg("[Application]\napp.runtime=" + image.path(L"nowhere") + "\n");
    EXPECT_EQ(errorOf(image.launcher()),
              "Failed to find JVM in \"" + image.path(L"nowhere") + "\" directory.");
    image.cfg("");
    image.runtime(L"runtime");
    AppLauncher noCandidates;
    noCandidates.setApplicationDir(image.appDir()).setFallbackRuntimeDir(image.root / L"runtime");
    EXPECT_EQ(errorOf(noCandidates),
              "Failed to find JVM in \"" + image.path(L"runtime") + "\" directory.");
}

TEST_F(AppLauncherTest, MissingConfigurationFailsWithTheOpenError) {
    const std::string error = errorOf(image.launcher());
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the reason that follows open.
    EXPECT_EQ(
        error.rfind("Error opening \"" + utf8(image.appDir()) + "\\unit_tests.cfg\" file: ", 0), 0u)
        << error;
}

TEST_F(AppLauncherTest, SearchPathDecidesAboutTheExtraVariable) {
    image.cfg("");
    image.runtime(L"runtime");
    const tstring app = image.appDir();
    struct Case {
        const char* name;
        const tstring* value; // null: unset
        bool listed;
        tstring_array expectedEnv;
    };
    const tstring otherCase = L"C:\\x;" + tstrings::toLower(app) + L";C:\\y";
    // Puts the path together again with a backslash as its third character: C:\t\app gives
    // C:\x;C:\t\app, letter case unchanged.
    const tstring upper = L"C:\\x;" + app.substr(0, 2) + L"\\" + app.substr(3);
    const tstring withSlash = L"C:\\x;" + app + L"\\";
    const tstring unlisted = L"C:\\windows;C:\\x";
    const Case cases[] = {
        {"unset", nullptr, false, {L";" + app}},
        {"listed in other letter case", &otherCase, true, {}},
        {"listed exactly", &upper, true, {}},
        {"trailing backslash does not match", &withSlash, false, {withSlash + L";" + app}},
        {"not listed", &unlisted, false, {unlisted + L";" + app}},
    };
    for (const auto& c : cases) {
        // Lasts until the end of this pass, so the query and the creation below see the same
        // value; then the fixture's value is back.
        const ScopedEnv env =
            c.value ? ScopedEnv(L"TW_TEST_PATH", *c.value) : ScopedEnv::unset(L"TW_TEST_PATH");
        const AppLauncher launcher = image.launcher();
        EXPECT_EQ(launcher.searchPathHasApplicationDir(), c.listed) << c.name;
        const auto jvm = launcher.createJvmLauncher();
        EXPECT_EQ(jvm->envValues(), c.expectedEnv) << c.name;
        // A folder that is already listed must leave both arrays empty, not a name without a
        // value.
        EXPECT_EQ(jvm->envNames(),
                  c.expectedEnv.empty() ? tstring_array{} : tstring_array{L"TW_TEST_PATH"})
            << c.name;
    }
}

TEST_F(AppLauncherTest, ConfiguredArgumentsAreMacroExpanded) {
    image.cfg("[ArgOptions]\narguments=$APPDIR\\data\narguments=plain\n");
    image.runtime(L"runtime");
    const auto jvm = image.launcher().createJvmLauncher();
    // A reference into the launcher object, which therefore has to stay alive in jvm.
    const tstring_array& args = jvm->jvmArgs();
    // The executable and the app path property come first, so configured arguments start at index
    // 2, in file order. Repeated keys add up here, while for app.runtime the last one wins.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[2], image.appDir() + L"\\data");
    EXPECT_EQ(args[3], L"plain");
}
