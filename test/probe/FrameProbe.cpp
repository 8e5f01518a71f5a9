// A windowed program that runs the launcher frame around a launch function chosen by its
// first argument, so that tests can watch the frame from outside: its exit code, its
// standard error and its message box. "ticker" fails while another thread logs.
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "WinApp.h"

namespace {

tstring argument(size_t index) {
    const tstring_array args = SysInfo::getCommandArgs();
    return index < args.size() ? args[index] : tstring();
}

BOOL CALLBACK findOwnBox(HWND window, LPARAM found) {
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (tstring(className) == L"#32770" && process == GetCurrentProcessId() &&
        IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// Waits for this process's message box, logs while it is up and says on standard error
// whether the box was still up when the logger returned.
void logWhileTheBoxIsUp() {
    HWND box = nullptr;
    for (int i = 0; i < 20000 && !box; ++i) {
        EnumWindows(&findOwnBox, reinterpret_cast<LPARAM>(&box));
        Sleep(1);
    }
    TRACE_LOG("logged while the box is up");
    const std::string verdict = std::string("box still up after logging: ") +
                                (box && IsWindowVisible(box) ? "yes" : "no") + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), verdict.data(), static_cast<DWORD>(verdict.size()),
              &written, nullptr);
}

void probe() {
    const tstring mode = argument(0);
    TRACE_LOG("probe mode " << mode);
    if (mode == L"twerror") {
        THROW_ERROR(tstrings::Builder() << L"Probe failure: caf\u00e9");
    }
    if (mode == L"runtime") {
        errno = ENOENT;
        throw std::runtime_error("not shown to the user");
    }
    if (mode == L"ticker") {
        std::thread(&logWhileTheBoxIsUp).detach();
        THROW_ERROR("Probe failure with a logging thread");
    }
    if (mode == L"int") {
        throw 42;
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    return app::wlaunch(&probe);
}
