// The launcher in real image folders with the stand-in runtime, PATH listing the app dir: the
// JVM is hosted in the launcher's own process.
#include <gtest/gtest.h>

#include <cerrno>

#include "ErrorHandling.h"
#include "Harness.h"

namespace {

// Covers each group the launcher turns into JVM arguments. The first test below expects the two
// app.classpath lines joined with ';' into one -classpath value, $APPDIR and $ROOTDIR replaced by
// the image's folders, and app.mainjar passed as -jar after the main class.
const char realisticCfg[] = "[Application]\n"
                            "app.mainjar=$APPDIR\\tool.jar\n"
                            "app.classpath=$APPDIR\\lib\\a.jar\n"
                            "app.classpath=$APPDIR\\lib\\b.jar\n"
                            "app.mainclass=com.example.Main\n"
                            "app.version=1.0\n"
                            "[JavaOptions]\n"
                            "java-options=-Xmx256m\n"
                            "java-options=-Dapp.home=$ROOTDIR\n"
                            "[ArgOptions]\n"
                            "arguments=--default\n";

// The smallest image that launches: a main class and the stand-in runtime.
struct MinimalImage : Image {
    MinimalImage() {
        // With no class path, options or arguments configured, the runtime gets just three
        // arguments: the exe path, -Dtarnwick.app-path and M. Tests that add to this image can
        // count from there.
        cfg("[Application]\napp.mainclass=M\n");
        withRuntime();
    }
};

} // namespace

class LaunchE2e : public DisplayTest {};

TEST_F(LaunchE2e, RealisticConfigurationReachesTheRuntime) {
    // The extra dot in the exe name and the space in the folder name have to survive: every path
    // below is compared as one whole argument.
    const Image image(L"My.Tool.exe", L"My Apps");
    image.cfg(realisticCfg);
    image.withRuntime();
    const RunResult r = image.run(image.options(true));
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    // Without TARNWICK_DEBUG a successful launch must print nothing at all.
    EXPECT_EQ(r.stderrText, "");
    EXPECT_TRUE(r.boxes.empty());
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    const Record& rec = records[0];
    const std::string exe = utf8(image.exe());
    const std::string app = utf8(image.appDir());
    // The order matters as much as the content: class path, configured java-options, the
    // launcher's own -Dtarnwick.app-path, main class, -jar, then the application's arguments.
    EXPECT_EQ(recordedArgs(rec),
              (std::vector<std::string>{
                  exe, "-classpath", app + "\\lib\\a.jar;" + app + "\\lib\\b.jar", "-Xmx256m",
                  "-Dapp.home=" + utf8(image.root()), "-Dtarnwick.app-path=" + exe,
                  "com.example.Main", "-jar", app + "\\tool.jar", "--default"}));
    EXPECT_EQ(rec.at("pid"), std::to_string(r.processId)); // hosted in the launcher itself
    EXPECT_EQ(rec.at("relaunch_marker"), "(unset)");
    EXPECT_EQ(rec.at("dll_directory"), utf8(image.runtimeDir()) + "\\bin");
}

TEST_F(LaunchE2e, TheTwelveFixedArgumentsAndTheBlockLayout) {
    const Image image;
    image.cfg("[Application]\napp.mainclass=Main\n");
    image.withRuntime();
    const RunResult r = image.run(image.options(true));
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    const Record& rec = records[0];
    // The record holds text, so numbers and flags are compared as strings. A count of "0" goes
    // with a "_null" flag of "1": the empty arrays must be null pointers, not pointers to empty
    // storage.
    const std::map<std::string, std::string> fixed = {
        {"jargc", "0"},        {"jargv_null", "1"},  {"appclassc", "0"}, {"appclassv_null", "1"},
        {"fullversion", "[]"}, {"dotversion", "[]"}, {"pname", "java"},  {"lname", "java"},
        {"javaargs", "0"},     {"cpwildcard", "0"},  {"javaw", "0"},     {"ergo", "0"},
    };
    for (const auto& f : fixed) {
        EXPECT_EQ(rec.at(f.first), f.second) << f.first;
    }

    // Stop here if the block was not found, as the offsets checked below would then mean nothing.
    ASSERT_EQ(rec.at("block_found"), "1");
    const std::string libPath = utf8(image.runtimeDir()) + "\\bin\\jli.dll";
    EXPECT_EQ(rec.at("libPath"), libPath);
    EXPECT_EQ(rec.at("off_libPath"), "40");
    const auto args = recordedArgs(rec);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(rec.at("block_argc"), "3");
    // pos walks the block from its start: 40 bytes, the library path with its NUL, the argv
    // pointers, then the argument strings. With a 30-character path argv starts at 40 + 30 + 1 =
    // 71, so no padding is expected even where the pointers end up unaligned.
    size_t pos = 40 + libPath.size() + 1;
    EXPECT_EQ(rec.at("off_argv"), std::to_string(pos));
    // Eight bytes for each 64-bit pointer and one more slot for the null that ends argv. Three
    // arguments take 32 bytes, so in the example above the first string starts at 103.
    pos += 8 * (args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(rec.at("off_arg" + std::to_string(i)), std::to_string(pos));
        // The strings are packed back to back, each with its NUL: a 20-character first argument at
        // 103 puts the second at 124.
        pos += args[i].size() + 1;
    }
    EXPECT_EQ(rec.at("argv_terminator_null"), "1");
    EXPECT_EQ(rec.at("envCount"), "0");
    // With no environment entries both tables are empty, so they share the offset just past the
    // last string, which is also the end of the block.
    EXPECT_EQ(rec.at("off_envNames"), std::to_string(pos));
    EXPECT_EQ(rec.at("off_envValues"), std::to_string(pos));
    EXPECT_EQ(rec.at("block_end"), std::to_string(pos));
}

TEST_F(LaunchE2e, SplashPreloadsJvmThenSplashLibrary) {
    const Image image;
    image.file(L"app\\splash.png", "png");
    image.withRuntime();
    // The splash library holds on to the JVM library, as the real one does.
    struct Case {
        const char* name;
        std::string cfg;
        std::string loaded, order;
    } cases[] = {
        {"splash", "[Application]\napp.splash=$APPDIR\\splash.png\napp.mainclass=M\n", "1",
         "jvm.dll,splashscreen.dll"},
        {"no splash", "[Application]\napp.mainclass=M\n", "0", ""},
        {"missing splash file", "[Application]\napp.splash=$APPDIR\\none.png\napp.mainclass=M\n",
         "0", ""},
    };
    // The cases share one image and rewrite its configuration. A configured splash file that does
    // not exist must not fail the launch: it behaves like no splash at all, with neither library
    // loaded.
    for (const auto& c : cases) {
        image.cfg(c.cfg);
        // Removes the previous case's record, so that it cannot be read as the result of this run.
        DeleteFileW(image.recordPath().c_str());
        const RunResult r = image.run(image.options(true));
        ASSERT_EQ(r.exitCode, 0u) << c.name << r.stderrText;
        const auto records = image.records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].at("jvm_loaded"), c.loaded) << c.name;
        EXPECT_EQ(records[0].at("splash_loaded"), c.loaded) << c.name;
        EXPECT_EQ(records[0].at("load_order"), c.order) << c.name;
    }
}

TEST_F(LaunchE2e, CommandLineArgumentsReplaceTheConfiguredOnesUnexpanded) {
    const Image image;
    image.cfg(
        "[Application]\napp.mainclass=M\n[ArgOptions]\narguments=--default\narguments=$APPDIR\n");
    image.withRuntime();
    RunOptions options = image.options(true);
    // Covers a placeholder that must stay literal, an argument with a space, an empty one that
    // must keep its place, and a non-ASCII one expected in the ANSI code page.
    options.args = {L"a", L"$APPDIR", L"two words", L"", L"caf\u00e9"};
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    const auto args = recordedArgs(records[0]);
    // Three arguments come from the launcher (exe, app path, main class) and five from the command
    // line. Had the two configured ones been kept as well, there would be ten.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(
        std::vector<std::string>(args.begin() + 3, args.end()),
        (std::vector<std::string>{"a", "$APPDIR", "two words", "", tstrings::toAcp(L"caf\u00e9")}));
}

TEST_F(LaunchE2e, FailuresShowTheirTextAndExitWithOne) {
    // errno has to be set directly before the call, so that the text is the C runtime's wording
    // for a missing file and the expected message need not spell it out.
    errno = ENOENT;
    const std::string noSuchFile = crtErrorText();
    struct Case {
        const char* name;
        bool withCfg, withRuntime;
        std::string cfg;
        std::wstring action;
    } cases[] = {
        {"runtime returns 1", true, true, "[Application]\napp.mainclass=M\n", L"return:1"},
        {"missing configuration", false, true, "", L""},
        {"missing runtime", true, false, "[Application]\napp.mainclass=M\n", L""},
        {"unclosed section", true, true, "; header\n[Application\napp.mainclass=M\n", L""},
    };
    for (const auto& c : cases) {
        const Image image;
        if (c.withCfg) {
            image.cfg(c.cfg);
        }
        if (c.withRuntime) {
            image.withRuntime();
        }
        const std::string cfgPath = utf8(image.appDir()) + "\\App.cfg";
        // Built inside the loop because the texts contain this image's paths. The keys must match
        // the case names exactly, or the at() below throws.
        const std::map<std::string, std::string> expected = {
            {"runtime returns 1", "Failed to launch JVM"},
            {"missing configuration", "Error opening \"" + cfgPath + "\" file: " + noSuchFile},
            {"missing runtime",
             "Failed to find JVM in \"" + utf8(image.runtimeDir()) + "\" directory."},
            {"unclosed section",
             "Error parsing [" + cfgPath + "] file at 2: Missing ']' character"},
        };
        RunOptions options = image.options(true);
        if (!c.action.empty()) {
            options.set(L"STANDIN_ACTION", c.action);
        }
        const RunResult r = image.run(options);
        const std::string& text = expected.at(c.name);
        EXPECT_EQ(r.exitCode, 1u) << c.name;
        // The same text goes to both places, but only stderr ends it with a newline; the box shows
        // it without.
        EXPECT_EQ(r.stderrText, text + "\n") << c.name;
        ASSERT_EQ(r.boxes.size(), 1u) << c.name;
        EXPECT_EQ(r.boxes[0].caption, L"App.exe") << c.name;
        EXPECT_EQ(r.boxes[0].text, utf16(text)) << c.name;
    }
}

TEST_F(LaunchE2e, ImagePathsOutsideTheCodePageReachTheRuntimeInTheirShortForm) {
    const tstring folder = L"\u674e\u56db app"; // no Western code page has these
    if (tstrings::fitsAcp(folder)) {
        GTEST_SKIP() << "the ANSI code page carries the folder's name";
    }
    const Image image(L"App.exe", folder);
    image.cfg("[Application]\napp.classpath=$APPDIR\\a.jar\napp.mainclass=M\n");
    image.withRuntime();
    // The jar has to exist on disk, since a short name can only be looked up for a real file.
    image.file(L"app\\a.jar", "jar");
    RunOptions options = image.options(true);
    // The warning checked at the end is looked for in the debug output on stderr.
    options.set(L"TARNWICK_DEBUG", L"true");
    options.args = {L"plain", L"\u674e"};
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    const auto args = recordedArgs(records[0]);
    // Exe, -classpath, its value, the app path, M and the two user arguments. The last one is
    // therefore index 6, the number the warning names.
    ASSERT_EQ(args.size(), 7u);
    // Short names are not predictable, so they are expanded again and compared with the long path.
    EXPECT_EQ(longFormOf(args[0]), image.exe());
    EXPECT_EQ(args[1], "-classpath");
    EXPECT_EQ(longFormOf(args[2]), image.appDir() + L"\\a.jar") << args[2];
    const std::string appPath = "-Dtarnwick.app-path=";
    ASSERT_EQ(args[3].rfind(appPath, 0), 0u);
    EXPECT_EQ(longFormOf(args[3].substr(appPath.size())), image.exe());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(tstrings::fitsAcp(tstrings::fromMultiByte(args[i], CP_ACP))) << args[i];
        // Needed besides the check above: a character lost in conversion typically turns into '?',
        // which fits every code page and would pass unnoticed.
        EXPECT_EQ(args[i].find('?'), std::string::npos) << args[i];
    }
    // An argument of the user's has no short form: it arrives changed, and the trace says so.
    EXPECT_NE(r.stderrText.find("[WARNING] JvmLauncher.cpp:"), std::string::npos);
    EXPECT_NE(r.stderrText.find(": JVM argument 6 has characters that the ANSI code page " +
                                std::to_string(tstrings::acpNumber()) +
                                " cannot carry: the runtime gets them changed\n"),
              std::string::npos)
        << r.stderrText;
}

TEST_F(LaunchE2e, DebugOutputSentToNulStaysThere) {
    const MinimalImage image;
    RunOptions options = image.options(true);
    options.set(L"TARNWICK_DEBUG", L"true");
    options.toNul = true;
    options.detached = true; // no console to attach to: one would have to be opened
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u);
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    // The runtime runs inside the launcher's process, so the console state it records is the
    // launcher's own.
    EXPECT_EQ(records[0].at("has_console"), "0") << "a console was opened for output meant for NUL";
}

TEST_F(LaunchE2e, AnExceptionEscapingTheRuntimeIsOneBoxAndExitCodeOne) {
    const MinimalImage image;
    RunOptions options = image.options(true);
    options.set(L"STANDIN_ACTION", L"throw");
    const RunResult r = image.run(options);
    // The exception must end in the launcher's ordinary failure path, with the same text on stderr
    // and in a single box, rather than in a crash code.
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.stderrText, "Unknown error\n");
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, L"Unknown error");
}

TEST_F(LaunchE2e, RuntimeEndingTheProcessGivesItsExitCode) {
    const MinimalImage image;
    RunOptions options = image.options(true);
    // Here the runtime ends the process itself instead of returning to the launcher. Its code must
    // come through unchanged and without a box, unlike a returned 1, which is reported as a failed
    // launch.
    options.set(L"STANDIN_ACTION", L"exit:7");
    const RunResult r = image.run(options);
    EXPECT_EQ(r.exitCode, 7u);
    EXPECT_TRUE(r.boxes.empty());
}

TEST_F(LaunchE2e, DebugModeTracesEveryStep) {
    const MinimalImage image;
    RunOptions options = image.options(true);
    options.set(L"TARNWICK_DEBUG", L"true");
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    const std::string exe = utf8(image.exe());
    const std::string bin = utf8(image.runtimeDir()) + "\\bin";
    // Each text is searched for on its own, so neither the order of the steps nor additional
    // output is checked. Most start at ": " to leave out the source position in front, which
    // changes whenever the launcher's code is edited.
    for (const std::string& expected : std::vector<std::string>{
             "[TRACE] app.cpp:",
             ": Launcher config file path: \"" + utf8(image.appDir()) + "\\App.cfg\"\n",
             ": SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | "
             "LOAD_LIBRARY_SEARCH_USER_DIRS): OK\n",
             ": SetDllDirectory to: " + bin + "\n",
             ": AddDllDirectory(" + bin + "\\server): OK\n",
             ": AddDllDirectory(" + utf8(image.appDir()) + "): OK\n",
             ": AddDllDirectory(" + bin + "): OK\n",
             ": JVM library: \"" + bin + "\\jli.dll\"\n",
             "JvmLauncherLib.c:",
             ": jli lib: [" + bin + "\\jli.dll]\n",
             ": jli arg[0]: [" + exe + "]\n",
             ": jli arg[1]: [-Dtarnwick.app-path=" + exe + "]\n",
             ": jli arg[2]: [M]\n",
         }) {
        EXPECT_NE(r.stderrText.find(expected), std::string::npos) << expected << "\n"
                                                                  << r.stderrText;
    }
    EXPECT_TRUE(r.boxes.empty());
}
