// The Windows half of the report: a console gets the text as UTF-16, a file or pipe as UTF-8.
#include "PackReport.h"

#include "WinHeaders.h"

PackReport::PackReport() {
    DWORD mode = 0;
    terminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void PackReport::write(const tstring& text, bool toError) {
    const DWORD stream = toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE out = GetStdHandle(stream);
    DWORD written = 0;
    DWORD mode = 0;
    if (stream == STD_OUTPUT_HANDLE ? terminal : GetConsoleMode(out, &mode) != 0) {
        WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        const std::string bytes = tstrings::toUtf8(text);
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}
