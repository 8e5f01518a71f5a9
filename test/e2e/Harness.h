// Real image folders and real processes: the launcher copied and renamed beside app\ and the
// stand-in runtime, started with chosen arguments and environment, its message boxes closed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "WinHeaders.h"

struct MessageBoxSeen {
    DWORD processId;
    tstring caption;
    tstring text;
};

struct RunResult {
    DWORD processId = 0;
    DWORD exitCode = 0;
    std::string stdoutText;
    std::string stderrText;
    std::vector<MessageBoxSeen> boxes;
    bool timedOut = false;
};

struct RunOptions {
    tstring_array args;
    // Variables to set for the child (an empty optional value is expressed with unset).
    std::vector<std::pair<tstring, tstring>> env;
    tstring_array unset;
    DWORD timeoutMs = 60000;
    // When set, the process starts suspended and this runs before it is resumed.
    std::function<void(HANDLE process)> whileSuspended;
    // A console program started attached gets a console host from Wine, started from this
    // process, that can keep the test runner's output pipes open after the test has ended.
    bool detached = false;
    // Standard input's content; without it standard input is not connected.
    std::string input;
    // Standard streams on anonymous pipes rather than files.
    bool pipes = false;
    // With pipes: called with the standard output read so far, while the process runs.
    std::function<void(const std::string& output)> onOutput;
    // Standard output and error on NUL rather than files.
    bool toNul = false;
    // How long a message box stays up before it is closed.
    DWORD boxLingerMs = 0;
    // No standard handles at all, as for a program started from Explorer or a shortcut.
    bool noStandardHandles = false;
    // The program's name on its command line, when it is not the exe's path.
    tstring programName;
    // The process's current folder; empty for this process's.
    tstring workingDir;
    // Started with the user's token without its elevation, where this process runs elevated
    // (under Wine every process does, and the class-data archive is never used there).
    bool unelevated = false;

    RunOptions& set(const tstring& name, const tstring& value);
    RunOptions& remove(const tstring& name);
};

// Starts exe with stdout and stderr in files, closes every message box that appears while it
// runs (remembering its caption and text) and waits for its end.
RunResult runProcess(const tstring& exe, const RunOptions& options);

// Starts exe without waiting; the caller owns the returned process handle.
HANDLE startProcess(const tstring& exe, const RunOptions& options, DWORD* processId);
bool processAlive(DWORD processId);

// The CRT writes text-mode streams with CR LF; tests compare lines.
std::string withLineFeeds(const std::string& text);

// One JLI_Launch call as the stand-in runtime recorded it.
typedef std::map<std::string, std::string> Record;
std::vector<Record> readRecords(const tstring& path);
// The argument list JLI_Launch received, program path first.
std::vector<std::string> recordedArgs(const Record& record);
// The long form of a path the runtime received in the ANSI code page; empty when it names
// nothing.
tstring longFormOf(const std::string& acpPath);

class Image {
public:
    // The image folder gets folderName, the launcher copy exeName (with ".exe"); launcher is
    // the built launcher copied into it.
    explicit Image(const tstring& exeName = L"App.exe", const tstring& folderName = L"image",
                   const tstring& launcher = L"launcher.exe");

    void cfg(const std::string& text) const;
    void withRuntime() const;
    void file(const tstring& relative, const std::string& content) const;

    tstring root() const { return rootDir; }
    tstring exe() const { return rootDir + L"\\" + exeName; }
    tstring appDir() const { return rootDir + L"\\app"; }
    tstring runtimeDir() const { return rootDir + L"\\runtime"; }
    tstring recordPath() const { return temp / L"record.txt"; }

    // The options every launch of this image needs: the stand-in's record file, and PATH
    // listing the app dir or not.
    RunOptions options(bool pathListsAppDir) const;
    RunResult run(const RunOptions& options) const { return runProcess(exe(), options); }
    // The same, run again (up to 3 times) when the launcher could not start its relaunched child
    // because Wine's own process start failed under load ("Internal error", 1359), which says
    // nothing of the launcher.
    RunResult runPastWineStartFailures(const RunOptions& options) const;
    std::vector<Record> records() const { return readRecords(recordPath()); }

private:
    TempDir temp;
    tstring rootDir;
    tstring exeName;
};

// Starts the image's exe on the relaunch road in a console of the helper's, with the runtime
// sleeping, and presses Ctrl+C there once the runtime has started; the parent's debug trace
// tells which exit code it saw its child end with.
struct CtrlCOutcome {
    RunResult helper;        // out: the parent launcher's exit code; err: what failed
    bool reachedChild;       // the runtime did not sleep to its end
    bool parentSawChildEnd;  // the trace has the child's end and the worker's end
    DWORD childExitCode = 0; // as the parent's trace gives it
    std::string trace;
};
CtrlCOutcome pressCtrlCDuringRelaunch(const Image& image);

tstring systemPath(); // this process's PATH
bool haveDisplay();

// Tests that watch for message boxes need a display to show them on.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(haveDisplay()) << "message boxes need a display: run under xvfb-run";
    }
};
