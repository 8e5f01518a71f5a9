/*
 * Prints the packager's progress and warnings, as UTF-16 to a console and as UTF-8 bytes to a file
 * or pipe.
 */
#include "PackReport.h"

#include "WinHeaders.h"

PackReport::PackReport() {
    DWORD mode = 0;
    terminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void PackReport::write(const tstring& text, DWORD stream) {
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

void PackReport::phase(const tstring& text) {
    write(text + L"\r\n");
}

void PackReport::count(size_t files) {
    // Called for each file of a 120-file copy, this shows 50 and 100 on a terminal, each over the
    // last, and endCount() then overwrites them with 120. Redirected output gets the final count
    // only.
    if (terminal && files % 50 == 0) {
        write(L"\r  " + std::to_wstring(files) + L" files");
        counting = true;
    }
}

void PackReport::endCount(size_t files) {
    write(tstring(terminal && counting ? L"\r" : L"") + L"  " + std::to_wstring(files) +
          L" files\r\n");
    counting = false;
}

void PackReport::line(const tstring& text) {
    write(text + L"\r\n");
}

void PackReport::warning(const tstring& text) {
    write(L"Warning: " + text + L"\r\n", STD_ERROR_HANDLE);
}
