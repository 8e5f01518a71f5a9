// The floor of a launch: only what the launcher cannot avoid. In process it pays for the same
// system DLLs (AllowSetForegroundWindow, CommandLineToArgvW), loads the runtime's jli.dll by
// full path and calls JLI_Launch with a fixed argument list. Started without BENCH_FLOOR_CHILD
// and with "relaunch" it first starts itself once as a suspended child in a kill-on-close job,
// resumes it and waits for it while pumping messages, as the launcher's relaunch does, with
// the application directory added to the child's PATH.
#include "WinHeaders.h"

#include <shellapi.h>

#include <string>

namespace {

typedef int (*JliLaunch)(int, char**, int, const char**, int, const char**, const char*,
                         const char*, const char*, const char*, unsigned char, unsigned char,
                         unsigned char, int);

std::wstring exePath() {
    wchar_t path[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return path;
}

int launchInProcess() {
    std::wstring path = exePath();
    path = path.substr(0, path.find_last_of(L'\\')) + L"\\runtime\\bin\\jli.dll";
    HMODULE jli = LoadLibraryW(path.c_str());
    if (!jli) {
        return 2;
    }
    auto launch =
        reinterpret_cast<JliLaunch>(reinterpret_cast<void*>(GetProcAddress(jli, "JLI_Launch")));
    if (!launch) {
        return 3;
    }
    char arg0[] = "floor.exe";
    char arg1[] = "-Dtarnwick.app-path=floor.exe";
    char arg2[] = "Main";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    return launch(3, argv, 0, nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0);
}

struct Child {
    HANDLE process;
    HWND window;
    DWORD exitCode;
};

DWORD WINAPI waitForChild(void* param) {
    Child* child = static_cast<Child*>(param);
    WaitForSingleObject(child->process, INFINITE);
    GetExitCodeProcess(child->process, &child->exitCode);
    PostMessageW(child->window, WM_QUIT, 0, 0);
    return 0;
}

int relaunch() {
    // What the relaunch is for: the child's PATH lists the application directory.
    std::wstring path(32767, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", &path[0], 32767));
    const std::wstring exe = exePath();
    path += L";" + exe.substr(0, exe.find_last_of(L'\\')) + L"\\app";
    SetEnvironmentVariableW(L"PATH", path.c_str());
    SetEnvironmentVariableW(L"BENCH_FLOOR_CHILD", L"1");
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &si, &pi)) {
        return 4;
    }
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    Child child{pi.hProcess,
                CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr),
                1};
    HANDLE worker = CreateThread(nullptr, 0, &waitForChild, &child, 0, nullptr);
    MSG msg;
    while (GetMessageW(&msg, child.window, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    WaitForSingleObject(worker, INFINITE);
    return static_cast<int>(child.exitCode);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    AllowSetForegroundWindow(ASFW_ANY);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool wantsRelaunch = argc > 1 && std::wstring(argv[1]) == L"relaunch";
    LocalFree(argv);
    if (wantsRelaunch && GetEnvironmentVariableW(L"BENCH_FLOOR_CHILD", nullptr, 0) == 0) {
        return relaunch();
    }
    return launchInProcess();
}
