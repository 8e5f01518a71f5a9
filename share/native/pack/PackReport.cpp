/*
 * Turns each kind of progress message into text for write().
 */
#include "PackReport.h"

void PackReport::phase(const tstring& text) {
    write(text + L"\r\n");
}

void PackReport::count(size_t files) {
    // With 120 files copied, this writes at 50 and 100; the leading \r puts each count over the
    // one before.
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
    write(L"Warning: " + text + L"\r\n", true);
}
