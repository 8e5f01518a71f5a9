#include "Harness.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "Elevation.h"
#include "Executor.h"
#include "FileUtils.h"
#include "SysInfo.h"

namespace {

// The TRUE makes the handle inheritable; without it the child could not use it as a standard
// stream. CREATE_ALWAYS empties a file that is already there, and L"NUL" is accepted as a path
// like any other.
HANDLE inheritableFile(const tstring& path) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The state carried from one EnumWindows pass to the next. A box that must linger waits in open
// and then moves to handled; one that need not goes to handled at once. The handled list keeps a
// box that was told to close, but is still on screen at the next pass, from being recorded twice.
struct BoxWatch {
    std::vector<HWND> handled;
    std::vector<MessageBoxSeen>* seen;
    DWORD lingerMs;
    std::vector<std::pair<HWND, ULONGLONG>> open; // seen, not yet closed, since when
};

// EnumWindows offers the top-level windows of other processes too, so the box of a relaunched
// child is found as well as the started process's own; that is why the owner's id is recorded. It
// returns TRUE on every path, since FALSE would end the enumeration before the remaining windows
// were seen.
BOOL CALLBACK closeMessageBox(HWND window, LPARAM param) {
    auto* watch = reinterpret_cast<BoxWatch*>(param);
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    // L"#32770" is the system's window class for dialogs, message boxes included. A box not yet
    // visible is passed over without being remembered, so a later pass still picks it up.
    if (tstring(className) != L"#32770" || !IsWindowVisible(window)) {
        return TRUE;
    }
    for (HWND h : watch->handled) {
        if (h == window) {
            return TRUE;
        }
    }
    const ULONGLONG now = GetTickCount64();
    for (auto it = watch->open.begin(); it != watch->open.end(); ++it) {
        if (it->first == window) {
            // With lingerMs 1000 and a box first seen at tick 5000, the pass at 5950 leaves it
            // alone and the first one at 6000 or later closes it.
            if (now - it->second < watch->lingerMs) {
                return TRUE;
            }
            watch->open.erase(it);
            watch->handled.push_back(window);
            // This is the message a click on OK produces. It is posted, not sent, so the polling
            // loop does not wait for the box's thread to deal with it.
            PostMessageW(window, WM_COMMAND, IDOK, 0);
            return TRUE;
        }
    }
    MessageBoxSeen box;
    GetWindowThreadProcessId(window, &box.processId);
    wchar_t buffer[4096] = L"";
    GetWindowTextW(window, buffer, 4096);
    box.caption = buffer;
    // Cleared so that the caption left in the buffer cannot pass for the text when the dialog has
    // no such control.
    buffer[0] = L'\0';
    GetDlgItemTextW(window, 0xFFFF, buffer, 4096); // the message box's text control
    box.text = buffer;
    watch->seen->push_back(box);
    // Without a linger time the box is closed in the same pass that recorded it.
    if (watch->lingerMs == 0) {
        watch->handled.push_back(window);
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    } else {
        watch->open.emplace_back(window, now);
    }
    return TRUE;
}

// Changes this process's own environment for as long as the object lives. The child copies the
// environment when it is created, so the object has to exist across the CreateProcess call and may
// go right after it.
class EnvOverride {
public:
    explicit EnvOverride(const RunOptions& options) {
        for (const auto& v : options.env) {
            scoped.emplace_back(v.first, v.second);
        }
        for (const auto& name : options.unset) {
            scoped.push_back(ScopedEnv::unset(name));
        }
    }

private:
    std::vector<ScopedEnv> scoped;
};

// Starts exe with the options' arguments and environment; the caller owns both handles.
PROCESS_INFORMATION createProcess(const tstring& exe, const RunOptions& options, STARTUPINFOW& si,
                                  bool inheritHandles, DWORD flags) {
    // The command line's first word may differ from the file that is run: exe is passed separately
    // as the application name, so programName changes only what the child sees as its own name.
    Executor line(options.programName.empty() ? exe : options.programName);
    for (const auto& arg : options.args) {
        line.appendArg(arg);
    }
    // A copy that can be written to, because CreateProcessW may modify the command line buffer it
    // is given.
    tstring cmd = line.commandLine();
    PROCESS_INFORMATION pi{};
    const EnvOverride env(options);
    // Only a valid token leads to CreateProcessAsUserW below; otherwise the child starts with this
    // process's own rights.
    const OwnedHandle token(options.unelevated ? unelevatedToken() : nullptr);
    // Wine's own start of a process fails now and then under load (seen: "Internal error"): the
    // start is tried again, a few times, rather than taken for the test's failure.
    for (int attempt = 1;; ++attempt) {
        const wchar_t* const dir =
            options.workingDir.empty() ? nullptr : options.workingDir.c_str();
        if (token.valid()
                ? CreateProcessAsUserW(token.get(), exe.c_str(), &cmd[0], nullptr, nullptr,
                                       inheritHandles, flags, nullptr, dir, &si, &pi)
                : CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, inheritHandles, flags,
                                 nullptr, dir, &si, &pi)) {
            return pi;
        }
        // Read before anything else, since a later call could overwrite the error.
        const DWORD error = GetLastError();
        if (attempt == 5) {
            throw std::runtime_error("cannot start " + utf8(exe) + ": error " +
                                     std::to_string(error));
        }
        // The waits are 500, 1000, 1500 and 2000 ms, so a start that keeps failing throws after
        // about five seconds of waiting.
        Sleep(500 * attempt);
    }
}

// The child's standard streams: files, or pipes read while it runs; standard input holds the
// options' input, or nothing at all.
struct StandardStreams {
    StandardStreams(const RunOptions& options, const tstring& outPath, const tstring& errPath,
                    const tstring& inPath) {
        // In file mode the three ends kept on our side stay empty, so drain reports the end at
        // once and runProcess reads the files after the child has ended.
        if (!options.pipes) {
            childOut.reset(inheritableFile(options.toNul ? L"NUL" : outPath));
            childErr.reset(inheritableFile(options.toNul ? L"NUL" : errPath));
            if (!options.input.empty()) {
                // Written in full before it is opened for reading, so the child finds all of its
                // input followed by the end of the file.
                writeFile(inPath, options.input);
                SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
                childIn.reset(CreateFileW(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            }
            return;
        }
        makePipe(outRead, childOut, true);
        makePipe(errRead, childErr, true);
        if (!options.input.empty()) {
            makePipe(childIn, inWrite, false);
            input = options.input;
        }
    }

    // Our copies of the child's ends go, so that the pipes break when the child's do.
    void started() {
        childIn.reset();
        childOut.reset();
        childErr.reset();
        if (inWrite.get()) {
            DWORD written = 0;
            WriteFile(inWrite.get(), input.data(), static_cast<DWORD>(input.size()), &written,
                      nullptr);
            // Closing our write end is what gives the child its end of input; while it is open, a
            // child reading to the end would go on waiting.
            inWrite.reset();
        }
    }

    // Reads what is there; true when both output pipes have broken (or there are none).
    bool drain() { return drainOne(outRead, out) & drainOne(errRead, err); }

    // Empties one pipe without blocking. drain joins its two calls with & and not &&, so that
    // standard error is read even while standard output is still open; otherwise a child that
    // fills the error pipe would hang on its write.
    static bool drainOne(OwnedHandle& pipe, std::string& text) {
        if (!pipe.get()) {
            return true;
        }
        for (;;) {
            DWORD available = 0;
            // Asks how much is waiting, so that ReadFile is called only for bytes already there.
            // The call fails once the pipe is empty and its last write end is closed; the handle
            // is then dropped and later calls return true straight away.
            if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
                pipe.reset();
                return true;
            }
            // Empty but not broken: somebody still holds the write end, so more may come.
            if (available == 0) {
                return false;
            }
            std::string chunk(available, '\0');
            DWORD n = 0;
            if (!ReadFile(pipe.get(), &chunk[0], available, &n, nullptr)) {
                pipe.reset();
                return true;
            }
            text.append(chunk, 0, n);
        }
    }

    // The child's end is inheritable, ours is not.
    static void makePipe(OwnedHandle& readEnd, OwnedHandle& writeEnd, bool childWrites) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 1 << 16)) {
            throw std::runtime_error("CreatePipe failed");
        }
        readEnd.reset(r);
        writeEnd.reset(w);
        // CreatePipe made both ends inheritable. Ours must not reach the child: if it inherited
        // the write end of its own standard input, that input would never end.
        SetHandleInformation(childWrites ? r : w, HANDLE_FLAG_INHERIT, 0);
    }

    // The child's ends, closed here as soon as it has started; the ends this process keeps follow
    // on the next line.
    OwnedHandle childIn, childOut, childErr;
    OwnedHandle outRead, errRead, inWrite;
    std::string input, out, err;
};

// Each variable is changed once, so that restoring them cannot undo one another.
void forget(RunOptions& options, const tstring& name) {
    auto& env = options.env;
    // erase returns the element after the removed one, so the iterator moves on by one step in
    // either case.
    for (auto it = env.begin(); it != env.end();) {
        it = it->first == name ? env.erase(it) : it + 1;
    }
    auto& unset = options.unset;
    for (auto it = unset.begin(); it != unset.end();) {
        it = *it == name ? unset.erase(it) : it + 1;
    }
}

} // namespace

// The last call for a name wins: remove followed by set for the same name leaves one entry in env
// and none in unset.
RunOptions& RunOptions::set(const tstring& name, const tstring& value) {
    forget(*this, name);
    env.push_back({name, value});
    return *this;
}

RunOptions& RunOptions::remove(const tstring& name) {
    forget(*this, name);
    unset.push_back(name);
    return *this;
}

RunResult runProcess(const tstring& exe, const RunOptions& options) {
    // Declared outside the block below, so that the stream handles are closed before the folder
    // holding their files is removed.
    const TempDir outDir(L"out");
    const tstring outPath = outDir / L"stdout.txt";
    const tstring errPath = outDir / L"stderr.txt";
    const tstring inPath = outDir / L"stdin.txt";
    RunResult result;
    {
        StandardStreams streams(options, outPath, errPath, inPath);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        // Without handles the fields say so, as the shell's start does: Wine would otherwise
        // hand the child this process's own.
        si.dwFlags = STARTF_USESTDHANDLES;
        if (!options.noStandardHandles) {
            si.hStdInput = streams.childIn.get();
            si.hStdOutput = streams.childOut.get();
            si.hStdError = streams.childErr.get();
        }
        const DWORD flags = (options.whileSuspended ? CREATE_SUSPENDED : 0) |
                            (options.detached ? DETACHED_PROCESS : 0);
        const PROCESS_INFORMATION pi = createProcess(exe, options, si, true, flags);
        OwnedHandle process(pi.hProcess);
        OwnedHandle thread(pi.hThread);
        // Has to come after the start, when the child has inherited its ends, and before the
        // polling: with our own copies of the write ends open the output pipes would never break.
        streams.started();
        if (options.whileSuspended) {
            options.whileSuspended(pi.hProcess);
            ResumeThread(pi.hThread);
        }
        result.processId = pi.dwProcessId;
        BoxWatch watch{{}, &result.boxes, options.boxLingerMs, {}};
        const ULONGLONG deadline = GetTickCount64() + options.timeoutMs;
        // The wait of 50 ms is also the polling interval for output, boxes and the timeout.
        while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
            streams.drain();
            if (options.onOutput) {
                // Gets the whole output so far at each poll, not just the new part, so the
                // callback must put up with seeing the same text again.
                options.onOutput(streams.out);
            }
            EnumWindows(&closeMessageBox, reinterpret_cast<LPARAM>(&watch));
            if (GetTickCount64() > deadline) {
                result.timedOut = true;
                // A process that timed out normally reports exit code 99. Termination is only
                // requested by this call, hence the further wait before the exit code is read.
                TerminateProcess(process.get(), 99);
                WaitForSingleObject(process.get(), 5000);
                break;
            }
        }
        // One more pass for a box that came up after the last poll, such as one of a relaunched
        // child that is still running.
        EnumWindows(&closeMessageBox, reinterpret_cast<LPARAM>(&watch));
        GetExitCodeProcess(process.get(), &result.exitCode);
        // A relaunched child may still hold the write ends for a moment.
        const ULONGLONG drainDeadline = GetTickCount64() + 5000;
        while (!streams.drain() && GetTickCount64() < drainDeadline) {
            Sleep(20);
        }
        if (!options.pipes) {
            streams.out = readFile(outPath);
            streams.err = readFile(errPath);
        }
        result.stdoutText = withLineFeeds(streams.out);
        result.stderrText = withLineFeeds(streams.err);
    }
    return result;
}

// Drops a CR only where an LF follows directly: "a\r\nb\rc" becomes "a\nb\rc", and a CR at the
// very end stays.
std::string withLineFeeds(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

HANDLE startProcess(const tstring& exe, const RunOptions& options, DWORD* processId) {
    // Its output goes nowhere rather than to the runner's pipes, which the whole process tree
    // (and any console host Wine starts for it) would otherwise keep open.
    OwnedHandle nowhere(inheritableFile(L"NUL"));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = nowhere.get();
    si.hStdError = nowhere.get();
    const PROCESS_INFORMATION pi = createProcess(exe, options, si, true, DETACHED_PROCESS);
    // Only the process handle is handed to the caller, so the thread's is closed here.
    CloseHandle(pi.hThread);
    *processId = pi.dwProcessId;
    return pi.hProcess;
}

bool processAlive(DWORD processId) {
    OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    // That the process can be opened does not prove it runs, as an ended one lasts while somebody
    // holds a handle to it. The wait of zero ms tells: a timeout means it has not ended.
    return process.get() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Lines before the first BEGIN are ignored, and a record counts from its BEGIN even if no END
// follows. A line is cut at its first '=', so "arg1=-Da=b" stores "-Da=b" under "arg1"; a line
// without one gets an empty value, and a repeated key keeps the last.
std::vector<Record> readRecords(const tstring& path) {
    std::vector<Record> records;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line == "BEGIN") {
            records.emplace_back();
        } else if (!records.empty() && line != "END") {
            const size_t eq = line.find('=');
            records.back()[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        }
    }
    return records;
}

std::vector<std::string> recordedArgs(const Record& record) {
    std::vector<std::string> args;
    // Throws when argc is missing or not a number, so a broken record fails the test instead of
    // passing for an empty argument list.
    const int argc = std::stoi(record.at("argc"));
    for (int i = 0; i < argc; ++i) {
        args.push_back(record.at("arg" + std::to_string(i)));
    }
    return args;
}

tstring longFormOf(const std::string& acpPath) {
    wchar_t buffer[1024] = L"";
    GetLongPathNameW(tstrings::fromMultiByte(acpPath, CP_ACP).c_str(), buffer, 1024);
    return buffer;
}

Image::Image(const tstring& exeName, const tstring& folderName, const tstring& launcher)
    : temp(L"e2e"), rootDir(temp / folderName), exeName(exeName) {
    // exe() is put together from rootDir and exeName, both set by the initialisers above.
    copyFile(binDir() + L"\\" + launcher, exe());
    makeDirs(appDir());
}

void Image::cfg(const std::string& text) const {
    // The name follows the exe: App.exe reads its settings from app\App.cfg.
    writeFile(appDir() + L"\\" + FileUtils::stripSuffix(exeName) + L".cfg", text);
}

// The runtime folder is laid out as Java's own: jvm.dll under bin\server, the other two directly
// in bin.
void Image::withRuntime() const {
    copyFile(binDir() + L"\\jli.dll", runtimeDir() + L"\\bin\\jli.dll");
    copyFile(binDir() + L"\\jvm.dll", runtimeDir() + L"\\bin\\server\\jvm.dll");
    copyFile(binDir() + L"\\splashscreen.dll", runtimeDir() + L"\\bin\\splashscreen.dll");
}

void Image::file(const tstring& relative, const std::string& content) const {
    writeFile(rootDir + L"\\" + relative, content);
}

RunOptions Image::options(bool pathListsAppDir) const {
    RunOptions options;
    // Values set in the shell that runs the tests must not reach the launcher, so each one is
    // removed; a test sets those it wants afterwards.
    for (const wchar_t* name :
         {L"TARNWICK_DEBUG", L"STANDIN_ACTION", L"STANDIN_SLEEP_MS", L"STANDIN_SPAWN",
          L"STANDIN_LOAD_ORDER", L"TARNWICK_RELAUNCHED_CHILD"}) {
        options.remove(name);
    }
    options.set(L"STANDIN_RECORD", recordPath());
    options.set(L"PATH", pathListsAppDir ? systemPath() + L";" + appDir() : systemPath());
    return options;
}

CtrlCOutcome pressCtrlCDuringRelaunch(const Image& image) {
    RunOptions options = image.options(false);
    options.set(L"TARNWICK_DEBUG", L"true");
    options.set(L"STANDIN_SLEEP_MS", L"20000");
    const tstring errPath = image.root() + L"\\launcher-stderr.txt";
    options.args = {L"ctrlc", image.recordPath(), errPath, image.exe()};
    options.detached = true; // the helper opens its own console
    CtrlCOutcome outcome;
    outcome.helper = runProcess(binDir() + L"\\tw_helper.exe", options);
    // The record holds SLEPT once the runtime has slept to its end, so a record without it means
    // that the sleep was cut short.
    outcome.reachedChild = readFile(image.recordPath()).find("SLEPT") == std::string::npos;
    outcome.trace = withLineFeeds(readFile(errPath));
    const std::string childEnd = " terminated. Exit code=";
    // The worker's line looked for below contains the same words, so the child's line has to be
    // the first match in the trace.
    const size_t childLine = outcome.trace.find(childEnd);
    if (childLine == std::string::npos) {
        return outcome;
    }
    const size_t codeStart = childLine + childEnd.size();
    outcome.childExitCode = static_cast<DWORD>(std::stoul(
        outcome.trace.substr(codeStart, outcome.trace.find('\n', childLine) - codeStart)));
    // The worker's line gives the code as a signed number: a child code of 3221225786 is looked
    // for as -1073741510.
    outcome.parentSawChildEnd =
        outcome.trace.find("Executor worker thread terminated. Exit code=" +
                           std::to_string(static_cast<int>(outcome.childExitCode)) + "\n") !=
        std::string::npos;
    return outcome;
}

tstring systemPath() {
    return SysInfo::getEnvVariable(SysInfo::noThrow, L"PATH", L"");
}

bool haveDisplay() {
    return !SysInfo::getEnvVariable(SysInfo::noThrow, L"DISPLAY", L"").empty();
}

RunResult Image::runPastWineStartFailures(const RunOptions& options) const {
    // Both signs are needed, exit code 1 and the error's mark, which may be on standard error or
    // in a box; any other failure is the test's to judge.
    const auto metWineFailure = [](const RunResult& r) {
        const std::string mark = "System error [1359]";
        bool met = r.stderrText.find(mark) != std::string::npos;
        for (const MessageBoxSeen& box : r.boxes) {
            met = met || utf8(box.text).find(mark) != std::string::npos;
        }
        return r.exitCode == 1 && met;
    };
    RunResult r = run(options);
    // At most three runs, with waits of 500 and 1000 ms between them. If the third fails the same
    // way, its result is returned as it is.
    for (int attempt = 1; attempt < 3 && metWineFailure(r); ++attempt) {
        // Otherwise the records of the failed run would stand before those of the next.
        DeleteFileW(recordPath().c_str());
        Sleep(500 * attempt);
        r = run(options);
    }
    return r;
}
