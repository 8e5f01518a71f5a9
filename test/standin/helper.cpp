// A small console program the tests start as a child: "exit N" ends with code N, "sleep MS"
// waits that long, and "ctrlc RECORD STDERR EXE" runs EXE in a console of its own, presses
// Ctrl+C in it once the stand-in runtime has written RECORD, and writes EXE's exit code to its
// standard output, or what it could not do to its standard error: the code alone could not
// tell the two apart, as a process ended by Ctrl+C, this one too, has 0xC000013A (on Windows,
// and on Wine from 9 on).
#include "WinHeaders.h"

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI ignore(DWORD) {
    return TRUE;
} // a routine: unlike the NULL form, not inherited

bool recordWritten(const std::wstring& path) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) {
        return false;
    }
    char buffer[65536];
    const size_t n = fread(buffer, 1, sizeof(buffer) - 1, f);
    fclose(f);
    buffer[n] = '\0';
    return std::string(buffer).find("END\n") != std::string::npos;
}

// The test's files, kept before the console of this process replaces the standard handles.
HANDLE out = INVALID_HANDLE_VALUE;
HANDLE err = INVALID_HANDLE_VALUE;

void say(HANDLE file, const std::string& text) {
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int failed(const char* what) {
    say(err, std::string(what) + " failed: error " + std::to_string(GetLastError()) + "\n");
    return 1;
}

// The console lives in this process, not in the test runner, so that the console host Wine
// starts for it inherits nothing of the runner's output pipes.
int pressCtrlC(const std::wstring& record, const std::wstring& errPath, const std::wstring& exe) {
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        return failed("AllocConsole");
    }
    SetConsoleCtrlHandler(&ignore, TRUE);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE programErr =
        CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                    CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = programErr; // standard output is left to the console
    std::wstring cmd = L"\"" + exe + L"\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return failed("CreateProcess");
    }
    for (int i = 0; i < 400 && !recordWritten(record); ++i) {
        Sleep(50);
    }
    Sleep(500);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        return failed("GenerateConsoleCtrlEvent");
    }
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        SetLastError(ERROR_TIMEOUT);
        return failed("Waiting for the program's end");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code)) {
        return failed("GetExitCodeProcess");
    }
    say(out, "exit code " + std::to_string(code) + "\n");
    return static_cast<int>(code);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"exit" && argc > 2) {
        return static_cast<int>(std::stoul(argv[2]));
    }
    if (mode == L"sleep" && argc > 2) {
        Sleep(std::stoul(argv[2]));
        return 0;
    }
    if (mode == L"ctrlc" && argc > 4) {
        return pressCtrlC(argv[2], argv[3], argv[4]);
    }
    return 2;
}
