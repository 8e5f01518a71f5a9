// The process's own facts as Windows reports them.
#include "SysInfo.h"

#include <shellapi.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "WinToken.h"

namespace {

// A reply that fills the buffer means the path was cut, so the loop doubles the buffer, from 260
// to 520 to 1040 characters, until the reply is smaller than it. A failed call replies 0, which
// also leaves the loop and is raised right after it.
tstring getModulePath(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD reply;
    for (;;) {
        reply = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (reply < buffer.size()) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    THROW_LAST_ERROR_IF(reply == 0, &GetModuleFileNameW, "GetModuleFileName failed");
    return tstring(buffer.data(), reply);
}

// Serves calls that reply with the size they need when the buffer is too small, and with the
// length without the terminator when the text fits. The first pass may only learn the size, the
// second reads the text, and a reply that still does not fit is an error instead of a third try.
template <class Function>
tstring getSystemDirImpl(Function function, const char* label) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UINT reply = function(buffer.data(), static_cast<UINT>(buffer.size()));
        THROW_LAST_ERROR_IF(reply == 0, function, label << " failed");
        if (reply < buffer.size()) {
            return FileUtils::stripTrailingSeparators(buffer.data());
        }
        buffer.resize(reply + 1);
    }
    THROW_ERROR(tstrings::Builder() << "Unexpected reply from " << label);
}

// Reads a variable; with errorFlag a failure sets the flag instead of raising; with
// unsetIsEmpty a variable that is not set is empty, and only a failure to read it fails.
tstring getEnvVariableImpl(const tstring& name, bool* errorFlag, bool unsetIsEmpty = false) {
    // Room for nine characters and the terminator; a longer value takes the second read below.
    std::vector<wchar_t> buffer(10);
    // A variable set to an empty text replies 0 just as a failure does, and only the last error
    // tells them apart. Without this reset an older error could be taken for this call's.
    SetLastError(0);
    DWORD reply =
        GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    DWORD err = GetLastError();
    if (err == ERROR_ENVVAR_NOT_FOUND && unsetIsEmpty) {
        return tstring();
    }
    if (err == ERROR_ENVVAR_NOT_FOUND) {
        if (errorFlag) {
            *errorFlag = true;
            return tstring();
        }
        THROW_ERROR(SysError(tstrings::Builder() << "GetEnvironmentVariable(" << name
                                                 << ") failed. Variable not set",
                             functionAddress(&GetEnvironmentVariableW), err));
    }
    // Any other failure leaves no value: never an empty text taken for one.
    if (reply == 0 && err != 0) {
        if (errorFlag) {
            *errorFlag = true;
            return tstring();
        }
        THROW_ERROR(SysError(tstrings::Builder() << "GetEnvironmentVariable(" << name << ") failed",
                             functionAddress(&GetEnvironmentVariableW), err));
    }
    // The reply is now the size needed, terminator included: a value of 12 characters replies 13,
    // the buffer grows to 13, and the second read replies 12.
    if (reply > buffer.size()) {
        buffer.resize(reply);
        SetLastError(0);
        reply =
            GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        err = GetLastError();
        if (err != 0) {
            if (errorFlag) {
                *errorFlag = true;
                return tstring();
            }
            THROW_ERROR(
                SysError(tstrings::Builder() << "GetEnvironmentVariable(" << name << ") failed",
                         functionAddress(&GetEnvironmentVariableW), err));
        }
    }
    // A variable that is set but empty also ends here, so it counts as read.
    if (errorFlag) {
        *errorFlag = false;
    }
    return buffer.data();
}

} // namespace

namespace SysInfo {

tstring_array getCommandArgs() {
    int argc = 0;
    const LocalMemory<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    THROW_LAST_ERROR_IF(!argv.get(), &CommandLineToArgvW, "CommandLineToArgvW failed");
    tstring_array args;
    // Index 0 is the program's own name, so the arguments start at 1.
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv.get()[i]);
    }
    return args;
}

HMODULE getCurrentModuleHandle() {
    HMODULE module = nullptr;
    // The function's own address picks the module this code is linked into, which in a DLL is the
    // DLL and not the exe. The reference count stays as it was, so callers must not free the
    // handle.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&getCurrentModuleHandle), &module)) {
        THROW_LAST_ERROR(&GetModuleHandleExW, "GetModuleHandleExW failed");
    }
    return module;
}

tstring getCurrentModulePath() {
    return getModulePath(getCurrentModuleHandle());
}

tstring getProcessModulePath() {
    return FileUtils::toAbsolutePath(getModulePath(nullptr));
}

tstring getSystemDir() {
    return getSystemDirImpl(&GetSystemDirectoryW, "GetSystemDirectory");
}

tstring getEnvVariable(const tstring& name) {
    return getEnvVariableImpl(name, nullptr);
}

tstring getEnvVariable(UnsetIsEmpty, const tstring& name) {
    return getEnvVariableImpl(name, nullptr, true);
}

// The default stands in for a variable that is unset or cannot be read; one that is set but empty
// still returns its empty text.
tstring getEnvVariable(NoThrow, const tstring& name, const tstring& defaultValue) {
    bool failed = false;
    const tstring value = getEnvVariableImpl(name, &failed);
    return failed ? defaultValue : value;
}

void setEnvVariable(const tstring& name, const tstring& value) {
    THROW_LAST_ERROR_IF(!SetEnvironmentVariableW(name.c_str(), value.c_str()),
                        &SetEnvironmentVariableW,
                        "SetEnvironmentVariable(" << name << ", " << value << ") failed");
}

SYSTEMTIME localTime() {
    SYSTEMTIME time{};
    GetLocalTime(&time);
    return time;
}

uint32_t processId() {
    return GetCurrentProcessId();
}

bool processRunning(uint32_t id) {
    // 0 is the idle process's id, which no process that ever ran beside the image has.
    if (id == 0) {
        return false;
    }
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.valid()) {
        // Being denied access proves that the process exists. Other errors, such as the one for an
        // id nobody has, count as not running.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD exitCode = 0;
    // An ended process can still be opened while someone holds a handle to it, so its exit code
    // decides. If the code cannot be read, the process counts as running.
    return !GetExitCodeProcess(process.get(), &exitCode) || exitCode == STILL_ACTIVE;
}

uint32_t threadId() {
    return GetCurrentThreadId();
}

// The full type marks the elevated token of an account that has a split pair; the default and
// limited types answer false. A token that cannot be read, or a reply too short to hold the type,
// answers true.
bool raisedByConsentPrompt() {
    try {
        const std::string type = WinToken::information(TokenElevationType);
        return type.size() < sizeof(TOKEN_ELEVATION_TYPE) ||
               *reinterpret_cast<const TOKEN_ELEVATION_TYPE*>(type.data()) ==
                   TokenElevationTypeFull;
    } catch (const std::runtime_error&) {
        return true;
    }
}

} // namespace SysInfo
