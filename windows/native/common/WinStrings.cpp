// The Windows half of the strings: code page conversions and the CRT's bounded wide printf.
#include "tstrings.h"

#include <cstdarg>
#include <cwchar>
#include <stdexcept>

#include "ErrorHandling.h"
#include "WinHeaders.h"

namespace tstrings {

tstring fromMultiByte(const std::string& str, unsigned codePage) {
    const int length = static_cast<int>(str.size());
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, str.data(), length, nullptr, 0);
    if (needed < 0) {
        THROW_ERROR("Unexpected reply from MultiByteToWideChar()");
    }
    if (needed == 0) {
        return tstring();
    }
    tstring result(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, str.data(), length, &result[0],
                            needed) != needed) {
        THROW_ERROR("Unexpected reply from MultiByteToWideChar()");
    }
    return result;
}

std::string toMultiByte(const tstring& str, unsigned codePage) {
    const int length = static_cast<int>(str.size());
    const int needed =
        WideCharToMultiByte(codePage, 0, str.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed < 0) {
        THROW_ERROR("Unexpected reply from WideCharToMultiByte()");
    }
    if (needed == 0) {
        return std::string();
    }
    std::string result(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(codePage, 0, str.data(), length, &result[0], needed, nullptr,
                            nullptr) != needed) {
        THROW_ERROR("Unexpected reply from WideCharToMultiByte()");
    }
    return result;
}

bool fitsCodePage(const tstring& str, unsigned codePage) {
    if (str.empty()) {
        return true;
    }
    const int length = static_cast<int>(str.size());
    // UTF-8 carries every character; the best-fit and used-default queries are invalid for it,
    // and only an unpaired surrogate is lost.
    if (codePage == CP_UTF8) {
        return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, str.data(), length, nullptr, 0,
                                   nullptr, nullptr) > 0;
    }
    BOOL lossy = FALSE;
    // Best-fit mappings (an a for an a with a ring) are losses too.
    const int needed = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, str.data(), length,
                                           nullptr, 0, nullptr, &lossy);
    return needed > 0 && !lossy;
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
