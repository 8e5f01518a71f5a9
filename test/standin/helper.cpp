// A small console program the tests start as a child: "exit N" ends with code N, "sleep MS"
// waits that long, and "ctrlc RECORD STDERR EXE" runs EXE in a console of its own, presses
// Ctrl+C in it once the stand-in runtime has written RECORD, and ends with EXE's exit code.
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

// The console lives in this process, not in the test runner, so that the console host Wine
// starts for it inherits nothing of the runner's output pipes.
int pressCtrlC(const std::wstring& record, const std::wstring& errPath, const std::wstring& exe) {
    FreeConsole();
    if (!AllocConsole()) {
        return 200;
    }
    SetConsoleCtrlHandler(&ignore, TRUE);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = err; // standard output is left to the console
    std::wstring cmd = L"\"" + exe + L"\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return 201;
    }
    for (int i = 0; i < 400 && !recordWritten(record); ++i) {
        Sleep(50);
    }
    Sleep(500);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 202;
    GetExitCodeProcess(pi.hProcess, &code);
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
