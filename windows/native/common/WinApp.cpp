#include "WinApp.h"

#include <stdexcept>
#include <string>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "SysInfo.h"

namespace {

// A stream the user already redirected (a file, a pipe or NUL handed down by whoever started
// us) keeps its destination; reopening it on the console would lose that output.
bool hasOwnDestination(DWORD stdHandle) {
    HANDLE handle = GetStdHandle(stdHandle);
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
        return true;
    }
    // NUL is a character device as a console is, but it is not a console.
    DWORD mode = 0;
    return type == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
}

} // namespace

LastErrorGuiLogAppender::LastErrorGuiLogAppender(CaptionSource caption)
    : caption(std::move(caption)) {}

tstring LastErrorGuiLogAppender::processFileName() {
    return FileUtils::baseName(SysInfo::getProcessModulePath());
}

void LastErrorGuiLogAppender::append(const LogRecord&) {
    // What composing logs comes back here; it must not compose another box.
    if (composing) {
        return;
    }
    composing = true;
    try {
        // A text that cannot be converted is still shown, its bytes taken one for one: a
        // failure report the user can read, if not a perfect one.
        const std::string message = app::getLastErrorMsg();
        tstring text;
        try {
            text = tstrings::fromUtf8(message);
        } catch (const std::runtime_error&) {
            for (const char c : message) {
                text += static_cast<wchar_t>(static_cast<unsigned char>(c));
            }
        }
        // The failure is shown even when the exe's name cannot be had: under the system's
        // own caption.
        tstring title;
        try {
            title = caption();
        } catch (const std::exception& e) {
            TRY_AND_LOG(TRACE_LOG("No caption for the message box: " << std::string(e.what())));
        }
        pending.emplace_back(title, text);
    } catch (const std::exception& e) {
        TRY_AND_LOG(TRACE_LOG("No message box for the failure: " << std::string(e.what())));
    } catch (...) {
        TRY_AND_LOG(TRACE_LOG("No message box for the failure: unknown error"));
    }
    composing = false;
}

void LastErrorGuiLogAppender::showPending() {
    std::vector<std::pair<tstring, tstring>> boxes;
    boxes.swap(pending);
    for (const auto& box : boxes) {
        MessageBoxW(nullptr, box.second.c_str(), box.first.empty() ? nullptr : box.first.c_str(),
                    MB_ICONERROR | MB_OK);
    }
}

Console::Channel::Channel(FILE* target) : target(target) {
    if (target == stdin) {
        freopen_s(&reopened, "CONIN$", "r", target);
    } else {
        freopen_s(&reopened, "CONOUT$", "w", target);
    }
}

Console::Channel::~Channel() {
    if (reopened) {
        fclose(reopened);
    }
}

void Console::connect() {
    const bool stdoutRedirected = hasOwnDestination(STD_OUTPUT_HANDLE);
    const bool stderrRedirected = hasOwnDestination(STD_ERROR_HANDLE);
    if (stdoutRedirected && stderrRedirected) {
        return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS) || AllocConsole()) {
        if (!stdoutRedirected) {
            stdoutChannel.reset(new Channel(stdout));
        }
        if (!stderrRedirected) {
            stderrChannel.reset(new Channel(stderr));
        }
    }
}

namespace app {

int wlaunch(const LaunchFunc& launchFunc) {
    std::unique_ptr<Console> console;
    TRY_AND_LOG({
        if (isDebugRequested()) {
            console.reset(new Console());
            console->connect();
        }
    });
    LastErrorGuiLogAppender guiAppender;
    TeeLogAppender lastErrorSinks(&lastErrorLogAppender(), &guiAppender);
    const int result = launch(launchFunc, &lastErrorSinks);
    guiAppender.showPending();
    console.reset();
    return result;
}

} // namespace app
