// A library that leaves a mark when the loader maps it: its own full path, one line appended to
// the file STANDIN_LOADS names. Built as a runtime's own library, as an application library's
// dependency, and copied under those names where nothing may be loaded from, so a test sees
// which copy the loader took.
#include "WinHeaders.h"

#include <vector>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    std::vector<wchar_t> log(32768, L'\0');
    if (!GetEnvironmentVariableW(L"STANDIN_LOADS", log.data(), static_cast<DWORD>(log.size()))) {
        return TRUE;
    }
    wchar_t path[MAX_PATH * 4] = L"";
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 4);
    char line[MAX_PATH * 16];
    int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), line, sizeof(line) - 1,
                                   nullptr, nullptr);
    line[size++] = '\n';
    const HANDLE file =
        CreateFileW(log.data(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) int twMarker() {
    return 1;
}
