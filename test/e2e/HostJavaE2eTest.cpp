// An image made by the packaging command, started on a real JVM: the host's Java, reached
// through the demo runtime. What the Java program sees is what a user's arguments were.
#include <gtest/gtest.h>

#include <string>

#include "FileUtils.h"
#include "Harness.h"
#include "tstrings.h"

namespace {

// The folder above the test binaries, which also holds the demo runtime (hostjava) and the Java
// test application (java).
tstring buildDir() {
    return FileUtils::dirName(binDir());
}

struct JavaImage {
    explicit JavaImage(const tstring& outputName = L"out") : output(dir / outputName) {}

    // The members are initialised in this order and each path is built from the one before it, so
    // they must not be rearranged. dir also owns the folder and has to live as long as the image
    // is used.
    TempDir dir{L"java"};
    tstring output;
    tstring image = output + L"\\Echo";
    tstring exe = image + L"\\Echo.exe";

    // Runs the packaging tool on a runtime folder that holds nothing but the demo jli.dll. The
    // Java option carries a blank and a second '=' on purpose: echoed expects the value to come
    // through as "a b=c". The caller checks the exit code.
    RunResult make(bool console) const {
        const tstring runtime = dir / L"jre";
        copyFile(buildDir() + L"\\hostjava\\jli.dll", runtime + L"\\bin\\jli.dll");
        RunOptions options;
        options.detached = true;
        options.args = {L"--name",        L"Echo",
                        L"--jar",         buildDir() + L"\\java\\echo.jar",
                        L"--runtime",     runtime,
                        L"--output",      output,
                        L"--icon",        binDir() + L"\\fixtures\\icon48.png",
                        L"--version",     L"2.0",
                        L"--java-option", L"-Decho.option=a b=c",
                        L"--force"};
        if (console) {
            options.args.push_back(L"--console");
        }
        return runProcess(binDir() + L"\\tarnwick-pack.exe", options);
    }

    // options is a copy, so a caller's object stays as it was. Arguments, PATH and timeout are
    // overwritten here, whatever the caller put there; input, pipes and onOutput are kept.
    // pathListsAppDir chooses the road: with the app folder on PATH the launcher is expected to
    // run Java in its own process, without it to relaunch itself.
    RunResult start(const tstring_array& args, bool pathListsAppDir,
                    RunOptions options = RunOptions()) const {
        options.args = args;
        options.remove(L"TARNWICK_DEBUG");
        options.set(L"PATH",
                    pathListsAppDir ? systemPath() + L";" + image + L"\\app" : systemPath());
        options.timeoutMs = 120000;
        return runProcess(exe, options);
    }
};

std::string road(bool console, bool inProcess) {
    return std::string(console ? "console" : "windowed") +
           (inProcess ? ", in process" : ", relaunch");
}

// What the test application prints before anything its first argument asks for.
std::string echoed(const tstring& exe, const tstring_array& args) {
    // For the one argument "x" the text is the app-path line, "option=[a b=c]" and "arg[0]=[x]".
    // The option's value is the one that make passes to the packaging tool.
    std::string text = "app-path=[" + utf8(exe) + "]\noption=[a b=c]\n";
    for (size_t i = 0; i < args.size(); ++i) {
        text += "arg[" + std::to_string(i) + "]=[" + utf8(args[i]) + "]\n";
    }
    return text;
}

// The files the demo runtime makes in the temporary folder while a program runs.
size_t runtimeTempFiles() {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    size_t count = 0;
    // Other programs may own files that match these patterns too, so only the difference between
    // two counts means anything.
    for (const wchar_t* pattern :
         {L"out*.tmp", L"err*.tmp", L"jvm*.tmp", L"in*.tmp", L"rdy*.tmp"}) {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((tstring(temp) + pattern).c_str(), &found);
        // Nothing matches this pattern, which is no error here.
        if (find == INVALID_HANDLE_VALUE) {
            continue;
        }
        // FindFirstFileW has already delivered the first match, so it is counted before the next
        // one is asked for.
        do {
            ++count;
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return count;
}

class HostJavaE2e : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test's body from running, so a missing JDK shows up as
    // this message and not as a row of launch failures. Z: is Wine's name for the host's root
    // folder.
    void SetUp() override {
        ASSERT_TRUE(FileUtils::pathExists(buildDir() + L"\\java\\echo.jar"))
            << "the Java test application was not built: install a JDK (javac, jar) and build "
               "again";
        ASSERT_TRUE(FileUtils::pathExists(L"Z:\\usr\\bin\\java"))
            << "the host has no /usr/bin/java";
    }
};

} // namespace

// Covers four combinations: windowed and console launcher, each in process and relaunched. One
// image serves both roads, as only PATH differs between them.
TEST_F(HostJavaE2e, TheProgramGetsItsArgumentsPathAndOptionsAndPicksTheExitCode) {
    for (const bool console : {false, true}) {
        const JavaImage java;
        const RunResult made = java.make(console);
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        // Each argument is one that quoting can spoil: a blank, a quote, nothing at all, letters
        // outside ASCII, a backslash at the end that could swallow a closing quote, and one that
        // looks like a Java option but must reach the program.
        const tstring_array args = {
            L"blank here",    L"quo\"te",          L"", L"caf\u00e9 \u00e0 \u00fc",
            L"back\\slash\\", L"-Dnot.an.option=1"};
        for (const bool inProcess : {true, false}) {
            const std::string name = road(console, inProcess);
            const RunResult r = java.start(args, inProcess);
            EXPECT_EQ(r.exitCode, 0u) << name << r.stderrText;
            EXPECT_EQ(r.stdoutText, echoed(java.exe, args)) << name << "\n" << r.stderrText;
            EXPECT_TRUE(r.boxes.empty()) << name;

            // Ending with the program's code leaves none of the runtime's files behind.
            const size_t files = runtimeTempFiles();
            const RunResult exited = java.start({L"--exit=42"}, inProcess);
            EXPECT_EQ(exited.exitCode, 42u) << name << exited.stderrText;
            EXPECT_TRUE(exited.boxes.empty()) << name;
            // The same count as before the run; a file left behind would make it larger.
            EXPECT_EQ(runtimeTempFiles(), files) << name;
        }
    }
}

TEST_F(HostJavaE2e, TheProgramReadsStandardInputAndItsOutputArrivesWhileItRuns) {
    // More than a pipe holds, so that the writer has to wait for the reader.
    std::string many;
    // 3000 lines of a number, 100 letters and a line feed make 313,890 bytes, well over the 65,536
    // that the harness asks for in its own pipes.
    for (int i = 0; i < 3000; ++i) {
        many += std::to_string(i) + std::string(100, 'x') + "\n";
    }
    for (const bool console : {false, true}) {
        const JavaImage java;
        const RunResult made = java.make(console);
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        for (const bool inProcess : {true, false}) {
            const std::string name = road(console, inProcess);
            RunOptions reading;
            // Holds the edge cases of reading lines: letters outside ASCII, an empty line, and a
            // last line without a line feed. The program must report four lines, the third of them
            // empty.
            reading.input = "first line\nzweite Zeile \xc3\xa4\xc3\xb6\n\nlast, unended";
            const RunResult read = java.start({L"--read-input"}, inProcess, reading);
            EXPECT_EQ(read.exitCode, 0u) << name << read.stderrText;
            EXPECT_EQ(read.stdoutText, echoed(java.exe, {L"--read-input"}) +
                                           "input=[first line]\ninput=[zweite Zeile "
                                           "\xc3\xa4\xc3\xb6]\ninput=[]\ninput=[last, unended]\n")
                << name << "\n"
                << read.stderrText;

            RunOptions lots;
            lots.input = many;
            const RunResult readLots = java.start({L"--read-input"}, inProcess, lots);
            EXPECT_EQ(readLots.exitCode, 0u) << name << readLots.stderrText;
            const std::string& out = readLots.stdoutText;
            EXPECT_NE(out.find("input=[0" + std::string(100, 'x') + "]\n"), std::string::npos)
                << name;
            // The first and the last line stand for the rest. Here the "]" and line feed in front
            // show that the line before it was also ended properly.
            EXPECT_NE(out.find("]\ninput=[2999" + std::string(100, 'x') + "]\n"), std::string::npos)
                << name << " (" << out.size() << " bytes)";

            // The program waits for a file that the test makes only once it has read "waiting".
            const std::string flag = "/tmp/tarnwick-go-" + std::to_string(GetCurrentProcessId()) +
                                     (console ? "-c" : "-w") + (inProcess ? "-i" : "-r");
            // The same file under two names: the Java program on the host gets the /tmp path, this
            // process uses it through Z:. Process id, launcher and road are part of the name, so
            // no two passes share a file.
            const tstring flagFile = L"Z:" + tstrings::replace(utf16(flag), L"/", L"\\");
            // A file left over from an earlier run would let the program go on without waiting.
            DeleteFileW(flagFile.c_str());
            RunOptions waiting;
            waiting.pipes = true;
            // Called only because pipes is set. If the output were held back until the program
            // ended, "waiting" would not be seen, the file would not be made, and the run would
            // end by timeout. Later polls still contain the word and just write the empty file
            // again.
            waiting.onOutput = [&flagFile](const std::string& output) {
                if (output.find("waiting") != std::string::npos) {
                    writeFile(flagFile, "");
                }
            };
            const tstring waitArg = L"--wait-for=" + utf16(flag);
            const RunResult waited = java.start({waitArg}, inProcess, waiting);
            DeleteFileW(flagFile.c_str());
            EXPECT_EQ(waited.exitCode, 0u) << name << waited.stderrText;
            EXPECT_EQ(waited.stdoutText, echoed(java.exe, {waitArg}) + "waiting\ndone\n")
                << name << "\n"
                << waited.stderrText;
        }
    }
}

// The folder with the special name is the packaging tool's output folder, so both the packaging
// and the start have to cope with it.
TEST_F(HostJavaE2e, ImagesInFoldersWithNonAsciiNamesStart) {
    // The first fits the Western code page, the others no code page of one byte.
    for (const tstring& folder :
         {tstring(L"N\u00e4tive App"),
          tstring(L"\u041f\u0440\u0438\u043b\u043e\u0436\u0435\u043d\u0438\u0435"),
          tstring(L"\u674e\u56db app")}) {
        const JavaImage java(folder);
        const RunResult made = java.make(false);
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        for (const bool inProcess : {true, false}) {
            const std::string name = utf8(folder) + ", " + road(false, inProcess);
            const RunResult r = java.start({L"plain"}, inProcess);
            EXPECT_EQ(r.exitCode, 0u) << name << r.stderrText;
            const std::string prefix = "app-path=[";
            const size_t end = r.stdoutText.find("]\n");
            // rfind with position 0 can match only at the very beginning, so this checks that the
            // output starts with the prefix.
            ASSERT_EQ(r.stdoutText.rfind(prefix, 0), 0u) << name << r.stdoutText << r.stderrText;
            ASSERT_NE(end, std::string::npos) << name;
            // The runtime gets the image path in its short form where the code page lacks a
            // character of it.
            const tstring appPath = utf16(r.stdoutText.substr(prefix.size(), end - prefix.size()));
            wchar_t longPath[1024] = L"";
            // Turns a short path back into the long one, so that both forms compare equal to the
            // exe's path.
            GetLongPathNameW(appPath.c_str(), longPath, 1024);
            EXPECT_EQ(tstring(longPath), java.exe) << name;
            // end is the position of "]" and the line feed follows it, so two characters on is
            // where the option line starts.
            EXPECT_EQ(r.stdoutText.substr(end + 2), "option=[a b=c]\narg[0]=[plain]\n") << name;
        }
    }
}

// Loads the demo runtime into the test's own process, with no launcher in between, so that the
// test itself can free the library while the input thread is still inside it.
TEST_F(HostJavaE2e, TheInputThreadOutlivesTheCallWithItsLibraryStillLoaded) {
    // Has to match the exported function's parameters exactly: the call goes through a bare
    // address, where the compiler cannot check it.
    typedef int (*LaunchFunc)(int, char**, int, const char**, int, const char**, const char*,
                              const char*, const char*, const char*, unsigned char, unsigned char,
                              unsigned char, int);
    const tstring dll = buildDir() + L"\\hostjava\\jli.dll";
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr);
    const auto launch =
        reinterpret_cast<LaunchFunc>(reinterpret_cast<void*>(GetProcAddress(module, "JLI_Launch")));
    ASSERT_NE(launch, nullptr);

    // A standard input that stays open past the call keeps the runtime's input thread waiting
    // in it, as a console does when a launcher returns and frees the runtime.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const HANDLE oldInput = GetStdHandle(STD_INPUT_HANDLE);
    // Set before the call, because the runtime is to find this pipe as its standard input. Nothing
    // is ever written to it and its write end stays open, so a read from it waits.
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    // /bin/true ends at once with code 0 whatever its arguments, so the call returns while the
    // input is still open.
    _putenv_s("HOSTJAVA_JAVA", "/bin/true");
    // An array and not a literal, since the function takes pointers to characters that may be
    // written to.
    char program[] = "java";
    char* argv[] = {program, nullptr};
    const int code = launch(1, argv, 0, nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0);
    // An empty value removes the variable, so tests that follow in this process do not inherit it.
    _putenv_s("HOSTJAVA_JAVA", "");
    SetStdHandle(STD_INPUT_HANDLE, oldInput);
    EXPECT_EQ(code, 0);

    // Gives up the only reference this test took. The library must still be loaded afterwards, and
    // GetModuleHandleW checks that without adding a reference of its own.
    FreeLibrary(module);
    EXPECT_NE(GetModuleHandleW(dll.c_str()), nullptr)
        << "the runtime was unloaded under its input thread";
    // The thread wakes up and returns through the library's code: that must not crash.
    CloseHandle(writeEnd);
    // Time for the woken thread to run through the library's code; a crash there would bring down
    // the whole test process.
    Sleep(100);
    // Closed last, after the thread has had time to finish reading from it.
    CloseHandle(readEnd);
}
