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
// inner quotes and backslashes before a quote all survive.
tstring quoteArg(const tstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == tstring::npos) {
        return arg;
    }
    tstring quoted = L"\"";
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
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

bool isConsoleProgram() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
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
        HANDLE handle = GetStdHandle(sources[i]);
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

[[noreturn]] void raise(const SourceLocation& location, const char* message, const void* function,
                        DWORD error) {
    throw TwError<SysError>(SysError(tstrings::Builder() << message, function, error), location);
}

} // namespace

tstring Executor::commandLine() const {
    tstring_array elements{quoteExePath(exePath)};
    for (const tstring& arg : childArgs) {
        elements.push_back(quoteArg(arg));
    }
    return tstrings::join(elements, L" ");
}

OwnedHandle Executor::startProcess(OwnedHandle* threadHandle) const {
    const tstring cmdline = commandLine();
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

    if (inheritHandles) {
        passOnStandardStreams(startupInfo, creationFlags);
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

    if (!CreateProcessW(exePath.c_str(), writableCmdline.data(), nullptr, nullptr,
                        inheritHandles ? TRUE : FALSE, creationFlags, nullptr, nullptr,
                        &startupInfo, &processInfo)) {
        const DWORD err = GetLastError();
        message << " failed";
        THROW_ERROR(SysError(message, reinterpret_cast<const void*>(&CreateProcessW), err));
    }
    OwnedHandle process(processInfo.hProcess);
    OwnedHandle thread(processInfo.hThread);
    message << " succeeded; PID=" << static_cast<uint32_t>(processInfo.dwProcessId);
    TRACE_LOG(message.text());

    if (threadHandle) {
        *threadHandle = std::move(thread);
    }
    if (jobHandle) {
        TRACE_LOG("AssignProcessToJobObject(PID=" << static_cast<uint32_t>(processInfo.dwProcessId)
                                                  << ")");
        if (!AssignProcessToJobObject(jobHandle, process.get())) {
            raise(TW_SOURCE_LOCATION, "AssignProcessToJobObject() failed",
                  reinterpret_cast<const void*>(&AssignProcessToJobObject), GetLastError());
        }
    }
    if (onProcessCreated) {
        onProcessCreated(process.get());
    }
    return process;
}

uint32_t Executor::execAndWaitForExit() const {
    OwnedHandle thread;
    const OwnedHandle process = startProcess(&thread);
    if (suspended) {
        TRACE_LOG("ResumeThread()");
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            raise(TW_SOURCE_LOCATION, "ResumeThread() failed",
                  reinterpret_cast<const void*>(&ResumeThread), GetLastError());
        }
    }
    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        raise(TW_SOURCE_LOCATION, "WaitForSingleObject() failed",
              reinterpret_cast<const void*>(&WaitForSingleObject), GetLastError());
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) {
        raise(TW_SOURCE_LOCATION, "GetExitCodeProcess() failed",
              reinterpret_cast<const void*>(&GetExitCodeProcess), GetLastError());
    }
    const DWORD pid = GetProcessId(process.get());
    if (pid == 0) {
        raise(TW_SOURCE_LOCATION, "GetProcessId() failed.",
              reinterpret_cast<const void*>(&GetProcessId), GetLastError());
    }
    TRACE_LOG("Process with PID=" << static_cast<uint32_t>(pid)
                                  << " terminated. Exit code=" << static_cast<uint32_t>(exitCode));
    return exitCode;
}
