// The console launcher, started as a script or a terminal would start it: failures as text on
// standard error and never a window, the application's standard streams and exit code passed
// through unchanged on both roads.
#include <gtest/gtest.h>

#include <cerrno>

#include "ErrorHandling.h"
#include "Harness.h"

namespace {

// The image most tests here start from: a valid configuration and, unless the argument is false, a
// runtime. The failure test builds a plain Image instead, because each of its cases leaves out or
// breaks one of these parts.
struct ConsoleImage : Image {
    explicit ConsoleImage(bool runtime = true)
        : Image(L"Tool.exe", L"image", L"launcher-console.exe") {
        cfg("[Application]\napp.mainclass=M\n");
        if (runtime) {
            withRuntime();
        }
    }
};

// Started without a console of its own, as from a pipeline or a service.
RunOptions consoleOptions(const Image& image, bool pathListsAppDir) {
    RunOptions options = image.options(pathListsAppDir);
    // The has_console checks rest on this: a detached launcher has no console to inherit, so a
    // record of "1" would mean that one was created on the way.
    options.detached = true;
    return options;
}

const bool roads[] = {true, false}; // PATH lists the app dir: in process; otherwise relaunch

std::string roadName(bool inProcess) {
    return inProcess ? "in process" : "relaunch";
}

} // namespace

class ConsoleE2e : public DisplayTest {};

// Runs twelve times: two roads, three broken images, and each image once with pipes and once
// without. The text must be the same in all four runs of a case.
TEST_F(ConsoleE2e, FailuresAreTheirTextOnStandardErrorAndNoWindow) {
    // Set directly before crtErrorText(), since any library call in between may change errno. The
    // expected message thus comes from the C runtime and is not spelled out here.
    errno = ENOENT;
    const std::string noSuchFile = crtErrorText();
    struct Case {
        // Also the key into the expected map below. A case added here needs an entry there, or
        // expected.at() throws.
        const char* name;
        bool withCfg, withRuntime;
        std::string cfg;
    } cases[] = {
        {"missing configuration", false, true, ""},
        {"missing runtime", true, false, "[Application]\napp.mainclass=M\n"},
        {"unclosed section", true, true, "[Application\napp.mainclass=M\n"},
    };
    for (const bool inProcess : roads) {
        for (const auto& c : cases) {
            const std::string name = roadName(inProcess) + ", " + c.name;
            const Image image(L"Tool.exe", L"image", L"launcher-console.exe");
            if (c.withCfg) {
                image.cfg(c.cfg);
            }
            if (c.withRuntime) {
                image.withRuntime();
            }
            const std::string cfgPath = utf8(image.appDir()) + "\\Tool.cfg";
            // Built anew for each image because the messages quote that image's own paths. In the
            // parsing case the unclosed header is the first line of the configuration, hence "at
            // 1".
            const std::map<std::string, std::string> expected = {
                {"missing configuration", "Error opening \"" + cfgPath + "\" file: " + noSuchFile},
                {"missing runtime",
                 "Failed to find JVM in \"" + utf8(image.runtimeDir()) + "\" directory."},
                {"unclosed section",
                 "Error parsing [" + cfgPath + "] file at 1: Missing ']' character"},
            };
            for (const bool pipes : {false, true}) {
                RunOptions options = consoleOptions(image, inProcess);
                options.pipes = pipes;
                const RunResult r = image.run(options);
                EXPECT_EQ(r.exitCode, 1u) << name;
                // Compared whole, not searched: a second message, trace output or a missing final
                // newline fails the test.
                EXPECT_EQ(r.stderrText, expected.at(c.name) + "\n") << name;
                EXPECT_EQ(r.stdoutText, "") << name;
                EXPECT_TRUE(r.boxes.empty()) << name << ": a window appeared";
                // No record means that the application did not get as far as running, on either of
                // the two runs that share this image.
                EXPECT_TRUE(image.records().empty()) << name;
            }
        }
    }
}

TEST_F(ConsoleE2e, TheApplicationsExitCodePassesThrough) {
    const ConsoleImage image;
    for (const bool inProcess : roads) {
        // The literals decay to const wchar_t*, so the three pairs have one type and can form a
        // list. 4294967295 is the largest DWORD, with the same bits as -1, and would show a code
        // that was narrowed or clamped on its way through the relaunching parent.
        for (const std::pair<const wchar_t*, DWORD> c :
             {std::make_pair(L"exit:0", 0u), std::make_pair(L"exit:3", 3u),
              std::make_pair(L"exit:4294967295", 4294967295u)}) {
            RunOptions options = consoleOptions(image, inProcess);
            options.set(L"STANDIN_ACTION", c.first);
            const RunResult r = image.run(options);
            EXPECT_EQ(r.exitCode, c.second) << roadName(inProcess) << ", " << utf8(c.first);
            EXPECT_EQ(r.stderrText, "") << roadName(inProcess);
            EXPECT_TRUE(r.boxes.empty()) << roadName(inProcess);
        }
    }
}

TEST_F(ConsoleE2e, StandardStreamsReachTheCallerUnchanged) {
    // Bytes a text-mode stream or a code page would alter: CR LF and LF, a lone CR, UTF-8.
    const std::string input = "line one\r\nline two\nlone\rcr \xc3\xa4\xe2\x82\xac\x01end";
    for (const bool inProcess : roads) {
        for (const bool pipes : {false, true}) {
            const std::string name = roadName(inProcess) + (pipes ? ", pipes" : ", files");
            // A new image for each of the four runs, so that the single record demanded below can
            // only come from this run.
            const ConsoleImage image;
            RunOptions options = consoleOptions(image, inProcess);
            // The application repeats its input on both outputs, behind "out:" on one and "err:"
            // on the other, so exchanged streams would be noticed too.
            options.set(L"STANDIN_ACTION", L"echo");
            options.input = input;
            options.pipes = pipes;
            const RunResult r = image.run(options);
            EXPECT_EQ(r.exitCode, 0u) << name << r.stderrText;
            // The harness turns CR LF into LF in what it collected, as the input was changed.
            EXPECT_EQ(r.stdoutText, withLineFeeds("out:" + input)) << name;
            EXPECT_EQ(r.stderrText, withLineFeeds("err:" + input)) << name;
            const auto records = image.records();
            // Stops the test here, as the lines below index records[0].
            ASSERT_EQ(records.size(), 1u) << name;
            // Checks both directions: in process the application must have the launcher's own
            // process id, and after a relaunch it must have a different one.
            EXPECT_EQ(records[0].at("pid") == std::to_string(r.processId), inProcess) << name;
            EXPECT_EQ(records[0].at("has_console"), "0") << name << ": a console was created";
        }
    }
}

TEST_F(ConsoleE2e, DebugTraceGoesToStandardErrorWithoutAConsole) {
    const ConsoleImage image;
    for (const bool inProcess : roads) {
        RunOptions options = consoleOptions(image, inProcess);
        options.set(L"TARNWICK_DEBUG", L"true");
        options.pipes = true;
        // Both roads share this image, so the record of the first run is removed before the second
        // and the count below covers one run. On the first pass there may be nothing to delete,
        // and the result is ignored.
        DeleteFileW(image.recordPath().c_str());
        const RunResult r = image.run(options);
        ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
        const std::string bin = utf8(image.runtimeDir()) + "\\bin";
        // Fragments to be found anywhere in the trace, in no checked order. They leave out the
        // parts of a line that vary, such as what follows "app.cpp:".
        std::vector<std::string> expected = {
            "[TRACE] app.cpp:",
            ": Launcher config file path: \"" + utf8(image.appDir()) + "\\Tool.cfg\"\n",
            ": jli lib: [" + bin + "\\jli.dll]\n",
        };
        // Only a relaunch has to report the worker's end. For the in process road the line is not
        // expected, but its absence is not checked either.
        if (!inProcess) {
            expected.push_back("Executor worker thread terminated. Exit code=0\n");
        }
        for (const std::string& line : expected) {
            EXPECT_NE(r.stderrText.find(line), std::string::npos)
                << roadName(inProcess) << ": " << line << "\n"
                << r.stderrText;
        }
        EXPECT_EQ(r.stdoutText, "") << roadName(inProcess);
        EXPECT_TRUE(r.boxes.empty()) << roadName(inProcess);
        const auto records = image.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].at("has_console"), "0") << roadName(inProcess);
    }
}

TEST_F(ConsoleE2e, CtrlCInASharedConsoleEndsTheApplicationWhileTheParentWaits) {
    const ConsoleImage image;
    const CtrlCOutcome o = pressCtrlCDuringRelaunch(image);
    // Checked first and fatal: if the helper failed to send the key press, the results below would
    // say nothing about the launcher.
    ASSERT_EQ(o.helper.stderrText, "") << "the helper could not press Ctrl+C";
    EXPECT_TRUE(o.reachedChild) << "Ctrl+C did not reach the application";
    EXPECT_TRUE(o.parentSawChildEnd) << o.trace;
    // The helper outlived its Ctrl+C and saw the parent end with its child's code.
    EXPECT_EQ(o.helper.stdoutText, "exit code " + std::to_string(o.childExitCode) + "\n");
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("has_console"), "1"); // the application runs in the shared console
}

TEST(ConsoleLauncher, IsAConsoleProgram) {
    HANDLE file = CreateFileW((binDir() + L"\\launcher-console.exe").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Zeroed so that a read of the NT headers that delivers nothing leaves Subsystem at 0, which
    // fails the final check.
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS64 nt{};
    DWORD n = 0;
    ReadFile(file, &dos, sizeof(dos), &n, nullptr);
    // The NT headers do not directly follow the DOS header; e_lfanew holds their offset from the
    // start of the file, so the seek must come between the two reads.
    SetFilePointer(file, dos.e_lfanew, nullptr, FILE_BEGIN);
    ReadFile(file, &nt, sizeof(nt), &n, nullptr);
    CloseHandle(file);
    // Windows goes by this field when it decides whether a program gets a console, and a command
    // prompt waits for a program marked this way.
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}
