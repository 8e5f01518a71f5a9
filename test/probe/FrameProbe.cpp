// A windowed program that runs the launcher frame around a launch function chosen by its
// first argument, so that tests can watch the frame from outside: its exit code, its
// standard error and its message box.
#include <cerrno>
#include <stdexcept>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "WinApp.h"

namespace {

tstring argument(size_t index) {
    const tstring_array args = SysInfo::getCommandArgs();
    return index < args.size() ? args[index] : tstring();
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
    if (mode == L"int") {
        throw 42;
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    return app::wlaunch(&probe);
}
