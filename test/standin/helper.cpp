// A small console program the tests start as a child: "exit N" ends with code N, "sleep MS"
// waits that long, and "ctrlc RECORD STDERR EXE" runs EXE in a console of its own, presses
// Ctrl+C in it once the stand-in runtime has written RECORD, and writes EXE's exit code to its
// standard output, or what it could not do to its standard error: the code alone could not
// tell the two apart, as a process ended by Ctrl+C, this one too, has 0xC000013A (on Windows,
// and on Wine from 9 on);
// "console SCREEN EXE" runs EXE in a console of its own, writes what the console shows to SCREEN
// (UTF-8) and ends with EXE's exit code; copied as wixl.exe and started as the packaging command
// starts wixl ("-a x64 -o FILE SOURCE"), it writes its process id to FILE.pid and ends, having
// made nothing, once that file is gone;
// "environment FILE NAME..." writes to FILE a line NAME=VALUE (or NAME unset) for each name, then
// what it read from its standard input until its end.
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

// The console's rows as it shows them, trailing blanks dropped, one after the other: a text
// longer than a row goes on in the next.
std::string screenText() {
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    std::string text;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD n = 0;
        ReadConsoleOutputCharacterW(out, &line[0], static_cast<DWORD>(line.size()), COORD{0, y},
                                    &n);
        line.resize(line.find_last_not_of(L' ') + 1);
        const int bytes = WideCharToMultiByte(
            CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &utf8[0], bytes,
                            nullptr, nullptr);
        text += utf8;
    }
    CloseHandle(out);
    return text;
}

int runInConsole(const std::wstring& screenPath, const std::wstring& exe) {
    FreeConsole();
    if (!AllocConsole()) {
        return 200;
    }
    // The standard handles this process was started with are not the console's.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = console;
    si.hStdError = console;
    std::wstring cmd = L"\"" + exe + L"\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return 201;
    }
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 202;
    GetExitCodeProcess(pi.hProcess, &code);
    const std::string text = screenText();
    if (FILE* f = _wfopen(screenPath.c_str(), L"wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return static_cast<int>(code);
}

// An installer tool that works until FILE.pid is removed: the process id appears in it all at
// once.
int hang(const std::wstring& file) {
    const std::string id = std::to_string(GetCurrentProcessId());
    const std::wstring written = file + L".pid.new";
    HANDLE pid = CreateFileW(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (pid == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD count = 0;
    WriteFile(pid, id.data(), static_cast<DWORD>(id.size()), &count, nullptr);
    CloseHandle(pid);
    if (!MoveFileW(written.c_str(), (file + L".pid").c_str())) {
        return 1;
    }
    // Until the test removes the file, having made nothing.
    while (GetFileAttributesW((file + L".pid").c_str()) != INVALID_FILE_ATTRIBUTES) {
        Sleep(50);
    }
    return 0;
}

} // namespace

int writeEnvironment(int argc, wchar_t** argv) {
    std::string text;
    for (int i = 3; i < argc; ++i) {
        wchar_t value[4096];
        const DWORD length = GetEnvironmentVariableW(argv[i], value, 4096);
        const std::wstring line =
            std::wstring(argv[i]) + (length ? L"=" + std::wstring(value, length) : L" unset");
        text += std::string(line.begin(), line.end()) + "\n";
    }
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &n, nullptr) && n) {
        text.append(buffer, n);
    }
    FILE* f = _wfopen(argv[2], L"wb");
    if (!f) {
        return 1;
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return 0;
}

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
    if (mode == L"console" && argc > 3) {
        return runInConsole(argv[2], argv[3]);
    }
    if (mode == L"-a" && argc > 4) {
        return hang(argv[4]);
    }
    if (mode == L"environment" && argc > 2) {
        return writeEnvironment(argc, argv);
    }
    return 2;
}
