// The Windows half of the errors: system error codes, their descriptions and the CRT's texts.
#include "ErrorHandling.h"
#include "Log.h"

#include <cerrno>
#include <vector>

#include "OwnedHandle.h"

namespace {

// Texts are looked up without arguments, so an insert such as %1 is left in them; the files
// those texts speak of are named by the message around them.
tstring fillInserts(const tstring& text) {
    tstring result;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a percent sign followed by 1 to 9 starts an insert; any other one is copied as it
        // stands. "%1 is not valid" becomes "The file is not valid".
        if (text[i] != L'%' || i + 1 >= text.size() || text[i + 1] < L'1' || text[i + 1] > L'9') {
            result += text[i];
            continue;
        }
        ++i;
        // Takes the further digits, so that %12 is one insert and leaves no stray 2.
        while (i + 1 < text.size() && text[i + 1] >= L'0' && text[i + 1] <= L'9') {
            ++i;
        }
        // An insert may carry a printf format between exclamation marks.
        if (i + 1 < text.size() && text[i + 1] == L'!') {
            // For "%1!s!" the loop goes on after the second mark. Without a closing mark the first
            // one stays as ordinary text.
            const size_t close = text.find(L'!', i + 2);
            if (close != tstring::npos) {
                i = close;
            }
        }
        result += result.empty() ? L"The file" : L"the file";
    }
    return result;
}

tstring lookupSystemMessage(DWORD errorCode, HMODULE module) {
    const DWORD baseFlags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    LPWSTR raw = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer in raw,
    // hence the cast of a pointer to a pointer. With a module, its message table is searched
    // before the system's.
    DWORD length = FormatMessageW(baseFlags | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0), module,
                                  errorCode, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
    if (length == 0 && module) {
        // A module without a message table makes the first call fail, so the system's texts are
        // asked alone.
        length = FormatMessageW(baseFlags, nullptr, errorCode, 0, reinterpret_cast<LPWSTR>(&raw), 0,
                                nullptr);
    }
    const LocalMemory<wchar_t> owned(raw);
    wchar_t* const buffer = owned.get();
    if (length == 0 || !buffer) {
        return L"No description available";
    }
    for (DWORD i = 0; i < length; ++i) {
        // System texts end in a line break and may hold others; as blanks they keep the message on
        // one line.
        if (buffer[i] < L' ') {
            buffer[i] = L' ';
        }
    }
    // Trailing blanks and periods go, but the first character always stays.
    for (DWORD i = length; i >= 1; --i) {
        // The loop starts at the ending null, which counts as a blank. "Access is denied." with
        // two blanks after it is cut back to "Access is denied", so it can stand inside the
        // brackets of systemErrorText.
        if (buffer[i] > L' ' && buffer[i] != L'.') {
            break;
        }
        buffer[i] = L'\0';
    }
    return fillInserts(buffer);
}

} // namespace

unsigned long lastSystemError() {
    return GetLastError();
}

tstring SysError::systemErrorText(unsigned long errorCode, const void* module) {
    return (tstrings::Builder() << "system error " << static_cast<uint32_t>(errorCode) << " ("
                                << lookupSystemMessage(
                                       errorCode, static_cast<HMODULE>(const_cast<void*>(module)))
                                << ")")
        .text();
}

namespace {

std::string makeMessage(const tstrings::Builder& message, const void* failedFunction,
                        unsigned long errorCode, const char* label) {
    // With label "E" and code 5 the text becomes "E [5](system error 5 (Access is denied))". The
    // code was passed in by value, so it does not matter that the calls below may change the
    // thread's last error.
    std::string text =
        std::string(label) + " [" + std::to_string(static_cast<uint32_t>(errorCode)) + "]";
    HMODULE module = nullptr;
    // The module that holds the failed function may have texts for its own codes. The reference
    // count is left unchanged, so there is nothing to free. If the lookup fails, only the
    // description is left out; the code is already in the text.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(failedFunction), &module)) {
        WARNING_LOG("GetModuleHandleEx() failed for " << failedFunction << " address.");
    } else {
        text += "(" + tstrings::toUtf8(SysError::systemErrorText(errorCode, module)) + ")";
    }
    return joinMessages(message.utf8(), text);
}

} // namespace

SysError::SysError(const tstrings::Builder& message, const void* failedFunction,
                   unsigned long errorCode, const char* label)
    : std::runtime_error(makeMessage(message, failedFunction, errorCode, label)) {}

std::string crtErrorText() {
    std::vector<wchar_t> buffer(2048);
    if (_wcserror_s(buffer.data(), buffer.size(), errno) != 0) {
        return std::string();
    }
    return tstrings::toUtf8(buffer.data());
}
