// Faults of rare and failure paths of the real launchers, each pinned by the case that showed
// it: consoles, standard handles, the runtime's libraries and the names of image files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Harness.h"
#include "OwnedHandle.h"
#include "TestSupport.h"
#include "tstrings.h"

namespace {

const wchar_t* const launchers[] = {L"launcher.exe", L"launcher-console.exe"};

struct AppImage : Image {
    explicit AppImage(const tstring& launcher) : Image(L"App.exe", L"image", launcher) {
        cfg("[Application]\napp.mainclass=M\n");
        withRuntime();
    }
};

// What a console does for Ctrl+Break in each process attached to it: a thread of the process
// runs the system's control routine, which calls the process's handlers.
void pressCtrlBreak(DWORD processId) {
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    ASSERT_NE(routine, nullptr);
    const OwnedHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId));
    ASSERT_TRUE(process.valid());
    const OwnedHandle thread(CreateRemoteThread(
        process.get(), nullptr, 0, routine, reinterpret_cast<void*>(CTRL_BREAK_EVENT), 0, nullptr));
    ASSERT_TRUE(thread.valid());
    WaitForSingleObject(thread.get(), 5000);
}

// The stand-in runtime's record once it is complete; empty if it never is.
Record waitForRecord(const Image& image) {
    for (int i = 0; i < 400; ++i) {
        const std::vector<Record> records = image.records();
        if (!records.empty() && readFile(image.recordPath()).find("END\n") != std::string::npos) {
            return records[0];
        }
        Sleep(50);
    }
    return Record();
}

} // namespace

class LauncherFaultsE2e : public DisplayTest {};

TEST_F(LauncherFaultsE2e, CtrlBreakOnTheRelaunchRoadIsLeftToTheChild) {
    for (const wchar_t* launcher : launchers) {
        const AppImage image(launcher);
        // The runtime answers Ctrl+Break as a JVM does (a thread dump, then it goes on) and ends
        // later with its own exit code, which the parent must still be there to take over.
        RunOptions options = image.options(false);
        options.set(L"STANDIN_SLEEP_MS", L"3000");
        options.set(L"STANDIN_ON_BREAK", L"continue");
        options.set(L"STANDIN_ACTION", L"exit:7");
        DWORD parentId = 0;
        const OwnedHandle parent(startProcess(image.exe(), options, &parentId));
        const Record child = waitForRecord(image);
        ASSERT_FALSE(child.empty()) << "the child did not start";
        // Both processes of the console get the event, the parent first.
        pressCtrlBreak(parentId);
        pressCtrlBreak(static_cast<DWORD>(std::stoul(child.at("pid"))));
        ASSERT_EQ(WaitForSingleObject(parent.get(), 30000), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        GetExitCodeProcess(parent.get(), &exitCode);
        const std::string record = readFile(image.recordPath());
        EXPECT_NE(record.find("BREAK\n"), std::string::npos)
            << "Ctrl+Break did not reach the child";
        EXPECT_NE(record.find("SLEPT\n"), std::string::npos) << "the child was ended";
        EXPECT_EQ(exitCode, 7u) << utf8(launcher);
    }
}

TEST_F(LauncherFaultsE2e, AWindowedLauncherGivenNoStandardHandlesPassesNoneOn) {
    const AppImage image(L"launcher.exe");
    const ScopedEnv record(L"STANDIN_RECORD", image.recordPath());
    const ScopedEnv path(L"PATH", systemPath()); // the relaunch road
    const ScopedEnv debug = ScopedEnv::unset(L"TARNWICK_DEBUG");
    // As the shell starts it, and as a shortcut with a hotkey does: then the standard input
    // field holds the hotkey (here Ctrl+Alt+A), not a handle.
    for (const bool hotkey : {false, true}) {
        DeleteFileW(image.recordPath().c_str());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        if (hotkey) {
            si.dwFlags = STARTF_USEHOTKEY;
            si.hStdInput =
                reinterpret_cast<HANDLE>(static_cast<uintptr_t>(MAKEWORD('A', 0x02 | 0x04)));
        }
        tstring cmd = L"\"" + image.exe() + L"\"";
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(image.exe().c_str(), &cmd[0], nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &si, &pi));
        const OwnedHandle process(pi.hProcess);
        CloseHandle(pi.hThread);
        ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
        DWORD exitCode = 1;
        GetExitCodeProcess(process.get(), &exitCode);
        EXPECT_EQ(exitCode, 0u) << hotkey;
        const std::vector<Record> records = image.records();
        ASSERT_EQ(records.size(), 1u) << hotkey;
        EXPECT_EQ(records[0].at("parent_pid"), std::to_string(pi.dwProcessId)) << "no relaunch";
        const unsigned long flags = std::stoul(records[0].at("startup_flags"));
        EXPECT_EQ(flags & STARTF_USESTDHANDLES, 0u) << hotkey;
    }
}

TEST_F(LauncherFaultsE2e, FailureTextsOnAConsoleShowEveryCharacter) {
    // No configuration file: the failure names its path, which holds characters of no OEM
    // code page.
    const tstring folder =
        L"caf\u00e9 \u0437\u0430\u0432\u0438\u0441\u0438\u043c\u043e\u0441\u0442\u044c";
    const Image image(L"Tool.exe", folder, L"launcher-console.exe");
    DeleteFileW((image.appDir() + L"\\Tool.cfg").c_str());
    RunOptions options = image.options(true);
    const tstring screenPath = image.root() + L"\\..\\screen.txt";
    options.args = {L"console", screenPath, image.exe()};
    options.detached = true; // the helper opens its own console
    const RunResult helper = runProcess(binDir() + L"\\tw_helper.exe", options);
    ASSERT_LT(helper.exitCode, 200u) << "the helper could not set up the console";
    EXPECT_EQ(helper.exitCode, 1u);
    const std::string screen = readFile(screenPath);
    EXPECT_NE(screen.find("Error opening \"" + utf8(image.appDir()) + "\\Tool.cfg\" file:"),
              std::string::npos)
        << screen;
}

TEST_F(LauncherFaultsE2e, ARuntimeLibraryOfAnotherKindIsNamedAsSuch) {
    const std::string library = readFile(binDir() + L"\\jli.dll");
    std::string x86 = library;
    const size_t pe = static_cast<unsigned char>(x86[60]) | static_cast<unsigned char>(x86[61])
                                                                << 8;
    x86[pe + 4] = '\x4c'; // the machine field: 32-bit x86
    x86[pe + 5] = '\x01';
    const std::pair<const char*, std::string> kinds[] = {{"32-bit", x86}, {"no library", "text"}};
    for (const wchar_t* launcher : launchers) {
        for (const auto& kind : kinds) {
            const AppImage image(launcher);
            image.file(L"runtime\\bin\\jli.dll", kind.second);
            const RunResult r = image.run(image.options(true));
            const std::string expected =
                "The runtime's \"" + utf8(image.runtimeDir()) +
                "\\bin\\jli.dll\" is not a 64-bit x86 Windows library: the application needs a "
                "Java runtime for 64-bit Windows";
            EXPECT_EQ(r.exitCode, 1u) << kind.first;
            EXPECT_EQ(r.stderrText, expected + "\n") << kind.first;
            const bool windowed = tstring(launcher) == L"launcher.exe";
            ASSERT_EQ(r.boxes.size(), windowed ? 1u : 0u) << kind.first;
            if (windowed) {
                EXPECT_EQ(utf8(r.boxes[0].text), expected);
            }
        }
    }
}

TEST_F(LauncherFaultsE2e, ImageEntriesOutsideTheCodePageReachTheRuntimeInTheirShortForm) {
    const tstring jar = L"\u0437\u0430\u0432\u0438\u0441\u0438\u043c\u043e\u0441\u0442\u044c.jar";
    if (tstrings::fitsAcp(jar)) {
        GTEST_SKIP() << "the ANSI code page carries the names";
    }
    const Image image;
    const tstring modules = L"\u043c\u043e\u0434\u0443\u043b\u0438";
    const tstring splash = L"\u0437\u0430\u0441\u0442\u0430\u0432\u043a\u0430.png";
    const tstring missing = L"\u043d\u0435\u0442.jar";
    image.withRuntime();
    image.file(L"app\\" + jar, "jar");
    image.file(L"app\\" + modules + L"\\m.jar", "jar");
    image.file(L"app\\" + splash, "png");
    image.cfg("[Application]\napp.classpath=$APPDIR\\" + utf8(jar) +
              ";$APPDIR\\plain.jar;$APPDIR\\" + utf8(missing) + "\napp.modulepath=$APPDIR\\" +
              utf8(modules) + "\napp.splash=$APPDIR\\" + utf8(splash) + "\napp.mainclass=M\n");
    RunOptions options = image.options(true);
    options.set(L"TARNWICK_DEBUG", L"true");
    const RunResult r = image.run(options);
    ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
    const auto records = image.records();
    ASSERT_EQ(records.size(), 1u);
    const auto args = recordedArgs(records[0]);
    ASSERT_GE(args.size(), 6u);
    EXPECT_EQ(args[1], "--module-path");
    EXPECT_EQ(longFormOf(args[2]), image.appDir() + L"\\" + modules) << args[2];
    EXPECT_EQ(args[2].find('?'), std::string::npos) << args[2];
    EXPECT_EQ(args[3], "-classpath");
    const std::string classPath = args[4];
    const size_t first = classPath.find(';');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(longFormOf(classPath.substr(0, first)), image.appDir() + L"\\" + jar) << classPath;
    EXPECT_EQ(classPath.substr(0, first).find('?'), std::string::npos) << classPath;
    // An entry that does not exist has no short form: it alone arrives changed, with a warning.
    EXPECT_EQ(classPath.find('?'), classPath.rfind('\\') + 1) << classPath;
    EXPECT_NE(r.stderrText.find(": JVM argument 4 has characters that the ANSI code page "),
              std::string::npos)
        << r.stderrText;
    const std::string splashArg = "-splash:";
    ASSERT_EQ(args[5].rfind(splashArg, 0), 0u) << args[5];
    EXPECT_EQ(longFormOf(args[5].substr(splashArg.size())), image.appDir() + L"\\" + splash);
    EXPECT_EQ(r.stderrText.find(": JVM argument 2 has"), std::string::npos) << r.stderrText;
    EXPECT_EQ(r.stderrText.find(": JVM argument 5 has"), std::string::npos) << r.stderrText;
}
