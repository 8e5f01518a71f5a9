// The launcher started without its app dir on PATH: it relaunches itself once as a child in a
// kill-on-close job and ends with the child's exit code.
#include <gtest/gtest.h>

#include "Harness.h"
#include "OwnedHandle.h"
#include "SysInfo.h"

namespace {

// An image whose configuration gives the child a few arguments of its own.
struct AppImage : Image {
    // The folder name is a parameter because several tests depend on what the path contains, such
    // as a blank or a semicolon.
    explicit AppImage(const tstring& folder = L"image") : Image(L"App.exe", folder) {
        cfg("[Application]\napp.mainclass=M\n[ArgOptions]\narguments=--configured\n");
        withRuntime();
    }
};

} // namespace

class RelaunchE2e : public DisplayTest {};

// The record written by the child is the evidence: one record means one child, its parent_pid ties
// it to the launcher the test started, and its arguments and PATH show what the relaunch passed
// on.
TEST_F(RelaunchE2e, ExactlyOneChildWithTheSameArgumentsAndExtendedPath) {
    const AppImage image(L"My Image");
    RunOptions options = image.options(false);
    const tstring parentPath = L"C:\\windows\\system32;C:\\windows;C:\\Some Tools\\";
    options.set(L"PATH", parentPath);
    // Each argument is a trap for quoting. An empty one vanishes unless quoted, and a backslash at
    // the end of a quoted one, as in C:\\My Dir\\, would escape the closing quote and swallow
    // "next" unless it is doubled.
    options.args = {L"plain", L"",          L"a\"b c",       L"C:\\My Dir\\",
                    L"next",  L"tab\there", L"\\\\server\\", L"caf\u00e9"};
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    EXPECT_EQ(r.stderrText, "");
    EXPECT_TRUE(r.boxes.empty());
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    const Record& child = records[0];
    EXPECT_NE(child.at("pid"), std::to_string(r.processId));
    EXPECT_EQ(child.at("parent_pid"), std::to_string(r.processId));
    // The old PATH is kept as it was, trailing backslash included, and the app dir goes at its end
    // after a semicolon.
    EXPECT_EQ(child.at("PATH"), utf8(parentPath) + ";" + utf8(image.appDir()));
    // The launcher marks the child it starts through a variable. It must be gone again by the time
    // the application runs, or programs started from there would inherit it.
    EXPECT_EQ(child.at("relaunch_marker"), "(unset)");
    const auto args = recordedArgs(child);
    ASSERT_EQ(args.size(), 3u + options.args.size()) << r.stderrText;
    EXPECT_EQ(args[0], utf8(image.exe()));
    for (size_t i = 0; i < options.args.size(); ++i) {
        // The arguments are recorded in the system's ANSI code page, so the expected text is
        // converted the same way. The first three entries come before the user's own, hence the
        // offset.
        EXPECT_EQ(args[3 + i], tstrings::toAcp(options.args[i])) << i;
    }
}

TEST_F(RelaunchE2e, UnsetPathBecomesTheAppDirAlone) {
    const AppImage image;
    RunOptions options = image.options(false);
    options.remove(L"PATH");
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    // An unset PATH counts as an empty one and the separator is still added, so the value starts
    // with a semicolon.
    EXPECT_EQ(records[0].at("PATH"), ";" + utf8(image.appDir()));
    EXPECT_EQ(records[0].at("parent_pid"), std::to_string(r.processId));
}

// The largest code, 4294967295, uses all 32 bits of a DWORD and would show a conversion that cuts
// off or clamps the value on its way through the parent.
TEST_F(RelaunchE2e, ParentEndsWithTheChildsExitCode) {
    const AppImage image;
    for (const std::pair<const wchar_t*, DWORD> c :
         {std::make_pair(L"exit:0", 0u), std::make_pair(L"exit:3", 3u),
          std::make_pair(L"exit:4294967295", 4294967295u)}) {
        RunOptions options = image.options(false);
        options.set(L"STANDIN_ACTION", c.first);
        const RunResult r = image.run(options);
        EXPECT_EQ(r.exitCode, c.second) << c.first;
        EXPECT_TRUE(r.boxes.empty()) << c.first;
    }
}

// The parent must pass on the exit code without reporting the failure a second time: one box,
// owned by another process than the parent, and a single line on stderr.
TEST_F(RelaunchE2e, FailingChildShowsItsOwnBoxAndTheParentNone) {
    const AppImage image;
    RunOptions options = image.options(false);
    options.set(L"STANDIN_ACTION", L"return:1");
    const RunResult r = image.run(options);
    EXPECT_EQ(r.exitCode, 1u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_NE(r.boxes[0].processId, r.processId);
    EXPECT_EQ(r.boxes[0].text, L"Failed to launch JVM");
    EXPECT_EQ(r.stderrText, "Failed to launch JVM\n"); // the child's, through the inherited handle
}

// A semicolon separates the entries of PATH, so this folder would be read as two. The launcher
// itself reports that, as the process id of the box shows, and no child leaves a record.
TEST_F(RelaunchE2e, AppDirWithSemicolonIsRefusedBeforeAnyChild) {
    const AppImage image(L"semi;colon");
    const RunResult r = image.run(image.options(false));
    const std::string text = "The application directory \"" + utf8(image.appDir()) +
                             "\" contains ';' and can not be added to PATH. Move the application "
                             "to a directory without ';' in its path";
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.stderrText, text + "\n");
    EXPECT_TRUE(image.records().empty());
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].processId, r.processId);
    EXPECT_EQ(r.boxes[0].text, utf16(text));
}

// With the marker set, a launcher that still misses its app dir on PATH must stop with an error.
// Without that stop each child would start the next, without end.
TEST_F(RelaunchE2e, RelaunchedChildNeverRelaunchesAgain) {
    const AppImage image;
    RunOptions options = image.options(false);
    options.set(L"TARNWICK_RELAUNCHED_CHILD", L"1"); // as if this were a child whose PATH got lost
    const RunResult r = image.run(options);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.stderrText, "The application directory \"" + utf8(image.appDir()) +
                                "\" is still not on PATH after a relaunch\n");
    EXPECT_TRUE(image.records().empty());
}

TEST_F(RelaunchE2e, MacroNamedFolderIsRefusedPromptly) {
    // The folder bears the macro's own name, so replacing $APPDIR yields a path that contains
    // $APPDIR again, and repeated replacement would not come to an end.
    Image image(L"App.exe", L"$APPDIR");
    image.cfg("[Application]\napp.classpath=$APPDIR\\a.jar\napp.mainclass=M\n");
    image.withRuntime();
    const RunResult r = image.run(image.options(true));
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.stderrText,
              "Macros in the value \"$APPDIR\\a.jar\" of property \"app.classpath\" in section "
              "\"Application\" of the launcher config file do not settle: an application path "
              "contains a macro name\n");
    EXPECT_TRUE(image.records().empty());
    ASSERT_EQ(r.boxes.size(), 1u);
}

// Three generations are involved: the launcher, its child and a helper the child starts. Ending
// the launcher must end the child through the job but leave the helper running.
TEST_F(RelaunchE2e, KillingTheParentEndsTheChildButNotWhatTheChildStarted) {
    const AppImage image;
    RunOptions options = image.options(false);
    // The child sleeps for 60 seconds, longer than the 20 seconds of polling and the two waits of
    // 10 seconds together. It therefore cannot end by itself in that time and pass for one ended
    // by the job.
    options.set(L"STANDIN_SLEEP_MS", L"60000");
    options.set(L"STANDIN_SPAWN", binDir() + L"\\tw_helper.exe");
    DWORD parentId = 0;
    OwnedHandle parent(startProcess(image.exe(), options, &parentId));
    std::vector<Record> records;
    for (int i = 0; i < 400 && records.empty(); ++i) {
        Sleep(50);
        records = image.records();
    }
    ASSERT_EQ(records.size(), 1u);
    const DWORD childId = std::stoul(records[0].at("pid"));
    const DWORD grandchildId = std::stoul(records[0].at("spawned_pid"));
    ASSERT_NE(grandchildId, 0u);
    // Opened before the kill, since the handle keeps referring to this very process even after it
    // has ended. SYNCHRONIZE is the right that waiting on it requires.
    OwnedHandle child(OpenProcess(SYNCHRONIZE, FALSE, childId));
    ASSERT_TRUE(child.get());
    EXPECT_TRUE(processAlive(childId));

    TerminateProcess(parent.get(), 9);
    WaitForSingleObject(parent.get(), 10000);
    EXPECT_EQ(WaitForSingleObject(child.get(), 10000), WAIT_OBJECT_0)
        << "the child outlived its parent";
    EXPECT_TRUE(processAlive(grandchildId)) << "the child's own child was ended with the job";
    // The helper survives on purpose, so the test has to end it itself.
    OwnedHandle grandchild(OpenProcess(PROCESS_TERMINATE, FALSE, grandchildId));
    TerminateProcess(grandchild.get(), 0);
}

TEST_F(RelaunchE2e, ChildThatCannotStartIsOneBoxFromTheParent) {
    for (const bool debug : {false, true}) {
        const AppImage image;
        RunOptions options = image.options(false);
        if (debug) {
            options.set(L"TARNWICK_DEBUG", L"true");
        }
        // The running launcher's own file moves away, so the relaunch finds nothing to start.
        const tstring moved = image.root() + L"\\moved.exe";
        // Windows lets the file of a running program be renamed. Doing it while the launcher is
        // suspended makes sure the file is gone before the launcher tries to start itself again.
        options.whileSuspended = [&](HANDLE) {
            ASSERT_TRUE(MoveFileW(image.exe().c_str(), moved.c_str()));
        };
        const RunResult r = image.run(options);
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_TRUE(image.records().empty());
        const std::string start =
            "CreateProcess[suspended][visible][inherit](" + utf8(image.exe()) + ", ";
        ASSERT_EQ(r.boxes.size(), 1u) << debug;
        EXPECT_EQ(r.boxes[0].processId, r.processId);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The rest of the message, after the path, is left open.
        EXPECT_EQ(utf8(r.boxes[0].text).rfind(start, 0), 0u) << utf8(r.boxes[0].text);
        EXPECT_NE(r.stderrText.find(utf8(r.boxes[0].text) + "\n"), std::string::npos)
            << r.stderrText;
        // In debug mode log lines surround the message, so it is searched for within the output;
        // without it the message must come first.
        if (debug) {
            EXPECT_NE(r.stderrText.find("[ERROR] WinLauncher.cpp:"), std::string::npos)
                << r.stderrText;
            EXPECT_NE(r.stderrText.find("Executor worker thread terminated. Exit code=1\n"),
                      std::string::npos)
                << r.stderrText;
        } else {
            EXPECT_EQ(r.stderrText.rfind(start, 0), 0u) << r.stderrText;
        }
    }
}

TEST_F(RelaunchE2e, LongCommandLinesReachTheChildWholeOrAreRefused) {
    const AppImage image;
    // Arguments with quotes but no blanks, as -Dk="v" options are: escaped, never wrapped.
    tstring_array args;
    size_t length = 0;
    while (length < 29000) {
        args.push_back(L"-Dk" + std::to_wstring(args.size()) + L"=\"v\"");
        // The 3 stands for what the command line adds to each argument: two backslashes before the
        // quotes and one separating blank. The 8 characters of -Dk0="v" thus count as 11.
        length += args.back().size() + 3;
    }
    RunOptions options = image.options(false);
    options.args = args;
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText.substr(0, 500);
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    const auto received = recordedArgs(records[0]);
    ASSERT_EQ(received.size(), 3u + args.size());
    EXPECT_EQ(received.back(), utf8(args.back()));

    // Started by a short name, the parent's line fits; the child's, naming the full path,
    // would not.
    const size_t exeLength = image.exe().size();
    tstring_array longArgs;
    for (size_t total = 0; total + 40 < 32766 - exeLength;) {
        longArgs.push_back(std::wstring(20, L'a'));
        total += 21;
    }
    longArgs.push_back(std::wstring(exeLength + 40 - 7, L'b'));
    RunOptions tooLong = image.options(false);
    tooLong.args = longArgs;
    tooLong.programName = L"App.exe";
    // The run above succeeded and left its record. Without this deletion the check for no records
    // would find the old one.
    DeleteFileW(image.recordPath().c_str());
    const RunResult refused = image.run(tooLong);
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_TRUE(image.records().empty());
    const std::string text = refused.stderrText;
    EXPECT_EQ(text.rfind("The command line of the child process would have ", 0), 0u) << text;
    // The length in the message depends on where the image lies, so only the text before and after
    // the number is checked.
    EXPECT_NE(text.find(" characters, more than the 32766 a command line can have: give the "
                        "application fewer or shorter arguments\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(refused.boxes.size(), 1u);
}

TEST_F(RelaunchE2e, APathTooLongToTakeTheAppDirIsRefusedBeforeAnyChild) {
    const AppImage image;
    RunOptions options = image.options(false);
    // The value has 32757 characters, 9 below the limit, so it is valid by itself. The semicolon
    // and the app dir push it over: with an app dir of 60 characters it would need 32818.
    const tstring path = systemPath() + L";" + std::wstring(32766 - systemPath().size() - 10, L'p');
    options.set(L"PATH", path);
    const RunResult r = image.run(options);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_TRUE(image.records().empty());
    EXPECT_EQ(r.stderrText, "The application directory \"" + utf8(image.appDir()) +
                                "\" can not be added to PATH: PATH is too long to add the "
                                "application directory (" +
                                std::to_string(path.size() + 1 + image.appDir().size()) +
                                " characters with it, more than the 32766 a variable can hold). "
                                "Remove directories from PATH\n");
    ASSERT_EQ(r.boxes.size(), 1u);
}

TEST_F(RelaunchE2e, CtrlCInASharedConsoleEndsTheChildWhileTheParentWaitsForIt) {
    const AppImage image;
    // Debug mode attaches both launchers to the helper's console; Ctrl+C pressed there
    // reaches both. The parent outlives it: it sees its child end and takes over its exit
    // code, whatever code the system's Ctrl+C handling gave the child.
    const CtrlCOutcome o = pressCtrlCDuringRelaunch(image);
    // Checked first and as an assertion, because if the key press failed, the results below would
    // say nothing about the launchers.
    ASSERT_EQ(o.helper.stderrText, "") << "the helper could not press Ctrl+C";
    EXPECT_TRUE(o.reachedChild) << "Ctrl+C did not reach the child";
    EXPECT_TRUE(o.parentSawChildEnd) << o.trace;
    // The helper outlived its Ctrl+C and saw the parent end with its child's code.
    EXPECT_EQ(o.helper.stdoutText, "exit code " + std::to_string(o.childExitCode) + "\n");
}
