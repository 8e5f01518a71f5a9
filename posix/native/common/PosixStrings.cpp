// The POSIX half of the strings: a wide character is a whole code point here, and every text
// outside the program is UTF-8, whatever code page is asked for.
#include "tstrings.h"

#include <cstdarg>
#include <cwchar>

#include "ErrorHandling.h"

namespace {

const unsigned utf8CodePage = 65001;

// The code point at pos, or -1 when the bytes there are no well-formed UTF-8.
long decode(const std::string& str, size_t& pos) {
    const unsigned char first = static_cast<unsigned char>(str[pos++]);
    if (first < 0x80) {
        return first;
    }
    const size_t extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 ? 1 : 0;
    if (extra == 0 || first > 0xF4 || str.size() - pos < extra) {
        return -1;
    }
    long value = first & (0x3F >> extra);
    for (size_t i = 0; i < extra; ++i) {
        const unsigned char next = static_cast<unsigned char>(str[pos++]);
        if ((next & 0xC0) != 0x80) {
            return -1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    const long smallest[] = {0, 0x80, 0x800, 0x10000};
    if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return -1;
    }
    return value;
}

void encode(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

namespace tstrings {

tstring fromMultiByte(const std::string& str, unsigned) {
    tstring result;
    for (size_t pos = 0; pos < str.size();) {
        const long c = decode(str, pos);
        if (c < 0) {
            THROW_ERROR("The text is not valid UTF-8");
        }
        result += static_cast<wchar_t>(c);
    }
    return result;
}

std::string toMultiByte(const tstring& str, unsigned) {
    std::string result;
    for (const wchar_t c : str) {
        const unsigned long value = static_cast<unsigned long>(c);
        encode(result, value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? 0xFFFD : value);
    }
    return result;
}

bool fitsAcp(const tstring& str) {
    for (const wchar_t c : str) {
        const unsigned long value = static_cast<unsigned long>(c);
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

unsigned acpNumber() {
    return utf8CodePage;
}

int formatBounded(wchar_t* buffer, size_t size, const wchar_t* fmt, va_list args) {
    const int reply = vswprintf(buffer, size, fmt, args);
    // vswprintf fails alike for a small buffer and for an argument it cannot convert: past
    // 16 M characters it is the argument, and the result is empty rather than endless.
    return reply < 0 && size > (1u << 24) ? 0 : reply;
}

} // namespace tstrings
