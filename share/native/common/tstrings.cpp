/*
 * Converts, formats and takes apart the launcher's wide text, and composes messages from pieces of
 * different types. The named conversions only choose a code page for fromMultiByte or toMultiByte,
 * and format leaves the printing to formatBounded. The string helpers return new text and leave
 * their arguments alone. State is kept only in Builder, whose operators append to one buffer and
 * return the builder for chaining.
 */
#include "tstrings.h"

#include <cstdarg>
#include <stdexcept>

namespace tstrings {

// Decodes one sequence at a time from its lead byte; an empty string passes.
bool isUtf8(const std::string& str) {
    const size_t n = str.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = static_cast<unsigned char>(str[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // 0xC0 and 0xC1 are not accepted as lead bytes: they could only spell codes below
            // 0x80, which take one byte.
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > n) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(str[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs this length: E0 80 AF decodes to 0x2F, which is below 0x800
        // and so overlong.
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

tstring fromUtf8(const std::string& str) {
    return fromMultiByte(str, 65001 /* CP_UTF8 */);
}

std::string toUtf8(const tstring& str) {
    return toMultiByte(str, 65001 /* CP_UTF8 */);
}

std::string toAcp(const tstring& str) {
    return toMultiByte(str, 0 /* CP_ACP */);
}

tstring format(const wchar_t* fmt, ...) {
    if (!fmt) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }
    tstring result;
    int reply;
    do {
        // Grows by 256 characters a round until the text fits: one of 300 characters fails at 256
        // and fits at 512.
        result.resize(result.size() + 256, L'\0');
        va_list args;
        // The call uses up args, so each round has to start the list again.
        va_start(args, fmt);
        reply = formatBounded(&result[0], result.size(), fmt, args);
        va_end(args);
    } while (reply < 0);
    result.resize(static_cast<size_t>(reply));
    return result;
}

tstring toLower(const tstring& str) {
    tstring result = str;
    for (auto& c : result) {
        // Only A to Z change, whatever the locale; other letters keep their case.
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c + 0x20);
        }
    }
    return result;
}

bool startsWith(const tstring& str, const tstring& prefix) {
    return str.size() >= prefix.size() && str.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const tstring& str, const tstring& suffix) {
    // The size is compared first because the subtraction would wrap around for a suffix longer
    // than the text.
    return str.size() >= suffix.size() &&
           str.compare(str.size() - suffix.size(), suffix.size(), suffix) == 0;
}

tstring replace(const tstring& str, const tstring& search, const tstring& replacement) {
    // An empty search text is found at every position, so the loop below would never end.
    if (search.empty()) {
        return str;
    }
    tstring result = str;
    size_t pos = 0;
    while ((pos = result.find(search, pos)) != tstring::npos) {
        result.replace(pos, search.size(), replacement);
        // Steps over the inserted text, so it is not searched again: "a" replaced by "aa" in "aba"
        // gives "aabaa".
        pos += replacement.size();
    }
    return result;
}

tstring_array split(const tstring& str, const tstring& delimiter) {
    tstring_array pieces;
    // An empty text gives no pieces rather than one empty piece. Otherwise empty pieces are kept:
    // "a;;b" split at ";" gives "a", "" and "b".
    if (str.empty() || delimiter.empty()) {
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = str.find(delimiter, start);
        if (pos == tstring::npos) {
            pieces.push_back(str.substr(start));
            return pieces;
        }
        pieces.push_back(str.substr(start, pos - start));
        start = pos + delimiter.size();
    }
}

tstring join(const tstring_array& items, const tstring& delimiter) {
    tstring result;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            result += delimiter;
        }
        result += items[i];
    }
    return result;
}

tstring quoted(const tstring& str) {
    return L"\"" + str + L"\"";
}

Builder::Builder(const char* utf8) : Builder(std::string(utf8)) {}

// Decodes UTF-8, unlike operator<< for a C string, so text that is not UTF-8 starts the builder
// empty.
Builder::Builder(const std::string& utf8) : buffer(fromUtf8(utf8)) {}

Builder& Builder::operator<<(const char* str) {
    for (; *str; ++str) {
        // Without the step through unsigned char, a byte such as 0xE9 would be sign-extended to
        // 0xFFE9 where char is signed.
        buffer += static_cast<wchar_t>(static_cast<unsigned char>(*str));
    }
    return *this;
}

Builder& Builder::operator<<(const std::string& utf8) {
    buffer += fromUtf8(utf8);
    return *this;
}

Builder& Builder::operator<<(const tstring& str) {
    buffer += str;
    return *this;
}

Builder& Builder::operator<<(const wchar_t* str) {
    buffer += str;
    return *this;
}

Builder& Builder::operator<<(int32_t v) {
    buffer += std::to_wstring(v);
    return *this;
}

Builder& Builder::operator<<(uint32_t v) {
    buffer += std::to_wstring(v);
    return *this;
}

Builder& Builder::operator<<(int64_t v) {
    buffer += std::to_wstring(static_cast<long long>(v));
    return *this;
}

Builder& Builder::operator<<(uint64_t v) {
    buffer += std::to_wstring(static_cast<unsigned long long>(v));
    return *this;
}

Builder& Builder::operator<<(const void* ptr) {
    uintptr_t value = reinterpret_cast<uintptr_t>(ptr);
    // The digit loop below writes nothing for zero.
    if (value == 0) {
        buffer += L'0';
        return *this;
    }
    wchar_t digits[2 * sizeof(value)];
    size_t count = 0;
    for (; value != 0; value >>= 4) {
        // Digits come out lowest first: 0x1A2F is stored as f, 2, a, 1 and written backwards after
        // the prefix.
        digits[count++] = L"0123456789abcdef"[value & 0xF];
    }
    buffer += L"0x";
    while (count > 0) {
        buffer += digits[--count];
    }
    return *this;
}

} // namespace tstrings
