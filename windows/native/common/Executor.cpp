#include "Executor.h"

#include <vector>

#include "ErrorHandling.h"
#include "Log.h"

namespace {

// The program path cannot hold a double quote, so wrapping it is enough.
tstring quoteExePath(const tstring& path) {
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
        return path;
    }
    if (path.find_first_of(L" \t") == tstring::npos) {
        return path;
    }
    return L"\"" + path + L"\"";
}

// Quotes so that CommandLineToArgvW gives the argument back exactly: empty arguments, blanks,
// inner quotes and backslashes before a quote all survive. Only an empty argument or one with
// blanks is wrapped in quotes; the child's command line may not be longer than the limit, so
// inner quotes alone are only escaped.
tstring quoteArg(const tstring& arg) {
    const bool wrap = arg.empty() || arg.find_first_of(L" \t\n\v") != tstring::npos;
    if (!wrap && arg.find(L'"') == tstring::npos) {
        return arg;
    }
    tstring quoted = wrap ? L"\"" : L"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes end the argument: only before the closing quote do they need doubling.
    quoted.append(wrap ? backslashes * 2 : backslashes, L'\\');
    if (wrap) {
        quoted += L'"';
    }
    return quoted;
}

bool isConsoleProgram() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    THROW_LAST_ERROR_IF(!base, &GetModuleHandleW, "GetModuleHandle(NULL) failed");
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

// A console program always has standard handles. A windowed one has them only when its starter
// gave them: started from the shell or from a shortcut, the fields hold nothing or a hotkey.
bool givenStandardHandles() {
    if (isConsoleProgram()) {
        return true;
    }
    STARTUPINFOW own{};
    own.cb = sizeof(own);
    GetStartupInfoW(&own);
    return (own.dwFlags & STARTF_USESTDHANDLES) != 0;
}

// A child that inherits handles gets this process's standard handles and console: a console
// child of a console program without a console would otherwise get a console of its own, and
// with it new standard streams, in place of the caller's files or pipes.
void passOnStandardStreams(STARTUPINFOW& startupInfo, DWORD& creationFlags) {
    startupInfo.dwFlags |= STARTF_USESTDHANDLES;
    HANDLE* const targets[] = {&startupInfo.hStdInput, &startupInfo.hStdOutput,
                               &startupInfo.hStdError};
    const DWORD sources[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        // INVALID_HANDLE_VALUE is a failure only with an error code: whoever started this
        // process may have given that value itself. Passing nothing on after a failure would
        // lose the child's stream without a word.
        SetLastError(ERROR_SUCCESS);
        HANDLE handle = GetStdHandle(sources[i]);
        THROW_LAST_ERROR_IF(handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SUCCESS,
                            &GetStdHandle, "GetStdHandle() failed");
        if (handle == INVALID_HANDLE_VALUE) {
            handle = nullptr;
        }
        // Only inheritable handles reach the child; console handles reach it through the
        // console even where this fails.
        if (handle) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        *targets[i] = handle;
    }
    if (isConsoleProgram() && GetConsoleCP() == 0 && !(creationFlags & CREATE_NO_WINDOW)) {
        creationFlags |= DETACHED_PROCESS;
    }
}

// The longest command line CreateProcess takes, without its terminating null.
const size_t maxCommandLineLength = 32766;

} // namespace

// Nothing is left suspended and outside the job. A child that could not be ended may never end:
// only one that was ended is waited for, and only as long as ending takes.
void Executor::endChild(HANDLE process) {
    if (TerminateProcess(process, 1)) {
        WaitForSingleObject(process, childEndWaitMs);
    }
}

tstring Executor::commandLine() const {
    tstring_array elements{quoteExePath(exePath)};
    for (const tstring& arg : childArgs) {
        elements.push_back(quoteArg(arg));
    }
    return tstrings::join(elements, L" ");
}

OwnedHandle Executor::startProcess(OwnedHandle* threadHandle) const {
    const tstring cmdline = commandLine();
    if (cmdline.size() > maxCommandLineLength) {
        THROW_ERROR(tstrings::Builder()
                    << "The command line of the child process would have "
                    << static_cast<uint64_t>(cmdline.size()) << " characters, more than the "
                    << static_cast<uint64_t>(maxCommandLineLength)
                    << " a command line can have: give the application fewer or shorter "
                       "arguments");
    }
    std::vector<wchar_t> writableCmdline(cmdline.begin(), cmdline.end());
    writableCmdline.push_back(L'\0');

    STARTUPINFOW startupInfo{};
    startupInfo.cb = sizeof(startupInfo);
    PROCESS_INFORMATION processInfo{};
    DWORD creationFlags = suspended ? CREATE_SUSPENDED : 0;
    if (!visible) {
        creationFlags |= CREATE_NO_WINDOW;
        startupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        startupInfo.wShowWindow = SW_HIDE;
    }

    if (inheritHandles && (givenStandardHandles() || standardInput)) {
        passOnStandardStreams(startupInfo, creationFlags);
    }
    if (inheritHandles && standardInput) {
        startupInfo.hStdInput = standardInput;
    }
    if (environment) {
        creationFlags |= CREATE_UNICODE_ENVIRONMENT;
    }

    tstrings::Builder message;
    message << "CreateProcess";
    if (suspended) {
        message << "[suspended]";
    }
    if (visible) {
        message << "[visible]";
    }
    if (inheritHandles) {
        message << "[inherit]";
    }
    message << "(" << exePath << ", " << cmdline << ")";

    const BOOL created = CreateProcessW(
        exePath.c_str(), writableCmdline.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
        creationFlags, environment ? const_cast<wchar_t*>(environment->data()) : nullptr, nullptr,
        &startupInfo, &processInfo);
    THROW_LAST_ERROR_IF(!created, &CreateProcessW, message.text() << " failed");
    OwnedHandle process(processInfo.hProcess);
    OwnedHandle thread(processInfo.hThread);
    // From here on whatever fails ends the child, which would otherwise wait, suspended, for
    // ever.
    try {
        message << " succeeded; PID=" << static_cast<uint32_t>(processInfo.dwProcessId);
        TRACE_LOG(message.text());
        if (jobHandle) {
            TRACE_LOG("AssignProcessToJobObject(PID="
                      << static_cast<uint32_t>(processInfo.dwProcessId) << ")");
            THROW_LAST_ERROR_IF(!AssignProcessToJobObject(jobHandle, process.get()),
                                &AssignProcessToJobObject, "AssignProcessToJobObject() failed");
        }
        if (onProcessCreated) {
            onProcessCreated(process.get());
        }
    } catch (...) {
        endChild(process.get());
        throw;
    }
    if (threadHandle) {
        *threadHandle = std::move(thread);
    }
    return process;
}

uint32_t Executor::execAndWaitForExit() const {
    OwnedHandle thread;
    const OwnedHandle process = startProcess(&thread);
    if (suspended) {
        TRACE_LOG("ResumeThread()");
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            const unsigned long error = lastSystemError();
            endChild(process.get());
            THROW_ERROR(SysError(tstrings::Builder() << "ResumeThread() failed",
                                 functionAddress(&ResumeThread), error));
        }
    }
    THROW_LAST_ERROR_IF(WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED,
                        &WaitForSingleObject, "WaitForSingleObject() failed");
    DWORD exitCode = 0;
    THROW_LAST_ERROR_IF(!GetExitCodeProcess(process.get(), &exitCode), &GetExitCodeProcess,
                        "GetExitCodeProcess() failed");
    const DWORD pid = GetProcessId(process.get());
    THROW_LAST_ERROR_IF(pid == 0, &GetProcessId, "GetProcessId() failed.");
    TRACE_LOG("Process with PID=" << static_cast<uint32_t>(pid)
                                  << " terminated. Exit code=" << static_cast<uint32_t>(exitCode));
    return exitCode;
}
