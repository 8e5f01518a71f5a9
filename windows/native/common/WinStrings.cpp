// The Windows half of the strings: code page conversions and the CRT's bounded wide printf.
#include "tstrings.h"

#include <cstdarg>
#include <cwchar>
#include <stdexcept>

#include "ErrorHandling.h"
#include "WinHeaders.h"

namespace tstrings {

// A conversion that fails ends in its error: an empty or cut text would be passed on as if it
// were the input. Text that is not UTF-8 is the one empty answer, which callers refuse.
tstring fromMultiByte(const std::string& str, unsigned codePage) {
    if (str.empty()) {
        return tstring();
    }
    const int length = static_cast<int>(str.size());
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, str.data(), length, nullptr, 0);
    // Only what the text itself is makes the empty answer; the call's failure is a failure.
    if (needed <= 0 && codePage == CP_UTF8 && !isUtf8(str)) {
        return tstring();
    }
    THROW_LAST_ERROR_IF(needed <= 0, &MultiByteToWideChar, "MultiByteToWideChar() failed");
    tstring result(static_cast<size_t>(needed), L'\0');
    THROW_LAST_ERROR_IF(MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, str.data(), length,
                                            &result[0], needed) != needed,
                        &MultiByteToWideChar, "MultiByteToWideChar() failed");
    return result;
}

std::string toMultiByte(const tstring& str, unsigned codePage) {
    if (str.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(str.size());
    const int needed =
        WideCharToMultiByte(codePage, 0, str.data(), length, nullptr, 0, nullptr, nullptr);
    THROW_LAST_ERROR_IF(needed <= 0, &WideCharToMultiByte, "WideCharToMultiByte() failed");
    std::string result(static_cast<size_t>(needed), '\0');
    THROW_LAST_ERROR_IF(WideCharToMultiByte(codePage, 0, str.data(), length, &result[0], needed,
                                            nullptr, nullptr) != needed,
                        &WideCharToMultiByte, "WideCharToMultiByte() failed");
    return result;
}

bool fitsCodePage(const tstring& str, unsigned codePage) {
    if (str.empty()) {
        return true;
    }
    const int length = static_cast<int>(str.size());
    // UTF-8 carries every character; the best-fit and used-default queries are invalid for it,
    // and only an unpaired surrogate is lost.
    // A query that fails for another reason says nothing about the text: it is the caller's
    // failure, not an answer.
    if (codePage == CP_UTF8) {
        const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, str.data(), length,
                                               nullptr, 0, nullptr, nullptr);
        THROW_LAST_ERROR_IF(needed <= 0 && GetLastError() != ERROR_NO_UNICODE_TRANSLATION,
                            &WideCharToMultiByte, "WideCharToMultiByte() failed");
        return needed > 0;
    }
    BOOL lossy = FALSE;
    // Best-fit mappings (an a for an a with a ring) are losses too.
    const int needed = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, str.data(), length,
                                           nullptr, 0, nullptr, &lossy);
    THROW_LAST_ERROR_IF(needed <= 0, &WideCharToMultiByte, "WideCharToMultiByte() failed");
    return !lossy;
}

bool fitsAcp(const tstring& str) {
    return fitsCodePage(str, GetACP());
}

unsigned acpNumber() {
    return GetACP();
}

int formatBounded(wchar_t* buffer, size_t size, const wchar_t* fmt, va_list args) {
    return _vsnwprintf_s(buffer, size, _TRUNCATE, fmt, args);
}

} // namespace tstrings
