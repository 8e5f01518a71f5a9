// Text of the launcher: UTF-16 strings, their conversions and the message builder.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef std::wstring tstring;
typedef std::vector<tstring> tstring_array;

namespace tstrings {

// Text that is not UTF-8 gives an empty result from the UTF-8 conversion (the callers refuse it
// by that); any other failure of a conversion raises, never giving an empty or cut text.
tstring fromMultiByte(const std::string& str, unsigned codePage);
std::string toMultiByte(const tstring& str, unsigned codePage);

tstring fromUtf8(const std::string& str);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF), decided without the system.
bool isUtf8(const std::string& str);
std::string toUtf8(const tstring& str);
std::string toAcp(const tstring& str);
// Whether toAcp gives the text back without loss; the number of the ANSI code page.
bool fitsAcp(const tstring& str);
unsigned acpNumber();
// Whether the code page (by number) carries the text without loss.
bool fitsCodePage(const tstring& str, unsigned codePage);

// printf-style formatting with the CRT's bounded wide printf; throws std::invalid_argument
// for a null format.
tstring format(const wchar_t* fmt, ...);
// The system half of format: the C library's bounded wide printf into the buffer, the length
// written, or a negative number when the buffer is too small.
int formatBounded(wchar_t* buffer, size_t size, const wchar_t* fmt, va_list args);

tstring toLower(const tstring& str);
bool startsWith(const tstring& str, const tstring& prefix);
bool endsWith(const tstring& str, const tstring& suffix);
tstring replace(const tstring& str, const tstring& search, const tstring& replacement);
tstring_array split(const tstring& str, const tstring& delimiter);
tstring join(const tstring_array& items, const tstring& delimiter);
// The text between double quotes, as messages name a path or a value.
tstring quoted(const tstring& str);

// Composes log and error texts; a temporary filled in one expression. Numbers are written in
// decimal, pointers in hexadecimal after "0x" (a null pointer as "0"), as the standard streams
// write them; the streams themselves are not used, which keeps their locale machinery out of
// the executable.
class Builder {
public:
    Builder() = default;
    explicit Builder(const char* utf8);
    explicit Builder(const std::string& utf8);

    // Bytes of a C string are widened one by one, not decoded: callers pass ASCII literals.
    Builder& operator<<(const char* str);
    Builder& operator<<(const std::string& utf8);
    Builder& operator<<(const tstring& str);
    Builder& operator<<(const wchar_t* str);
    Builder& operator<<(int32_t v);
    Builder& operator<<(uint32_t v);
    Builder& operator<<(int64_t v);
    Builder& operator<<(uint64_t v);
#if LONG_MAX == INT32_MAX
    // Where long is 64 bits wide it is int64_t itself.
    Builder& operator<<(long v) {
        return *this << static_cast<int32_t>(v);
    }
    Builder& operator<<(unsigned long v) {
        return *this << static_cast<uint32_t>(v);
    }
#endif
    Builder& operator<<(const void* ptr);

    const tstring& text() const {
        return buffer;
    }
    std::string utf8() const {
        return toUtf8(buffer);
    }

private:
    tstring buffer;
};

} // namespace tstrings
