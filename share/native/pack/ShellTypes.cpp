#include "ShellTypes.h"

#include <algorithm>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace {

bool isAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool isAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

[[noreturn]] void refuse(const wchar_t* option, const tstring& value, const std::string& problem) {
    THROW_ERROR(tstrings::Builder()
                << "The value \"" << value << "\" of " << option << " cannot be used: " << problem);
}

// The ASCII letters and digits of the text, in order.
tstring lettersAndDigits(const tstring& text) {
    tstring kept;
    for (const wchar_t c : text) {
        if (isAsciiLetter(c) || isAsciiDigit(c)) {
            kept += c;
        }
    }
    return kept;
}

bool hasControlCharacter(const tstring& text) {
    for (const wchar_t c : text) {
        if (c < 32 || c == 127) {
            return true;
        }
    }
    return false;
}

} // namespace

FileType parseFileType(const tstring& value) {
    const wchar_t* const option = L"--file-type";
    const tstring_array parts = tstrings::split(value, L"|");
    if (parts.size() < 2 || parts.size() > 4) {
        refuse(option, value,
               "give EXT|DESCRIPTION, and optionally |ICON.ico and |CONTENT/TYPE after them "
               "(such as \"myext|My App document|icons/doc.ico|application/x-myext\")");
    }
    FileType type;
    type.extension = parts[0];
    if (!type.extension.empty() && type.extension[0] == L'.') {
        type.extension.erase(0, 1);
    }
    if (type.extension.empty() || type.extension.size() > 32) {
        refuse(option, value, "the extension must have 1 to 32 characters");
    }
    for (const wchar_t c : type.extension) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != L'_' && c != L'-') {
            refuse(option, value,
                   "the extension may have only letters A to Z, digits, '_' and '-' (the shell "
                   "takes the part after a file name's last dot)");
        }
    }
    type.description = parts[1];
    if (type.description.empty() || hasControlCharacter(type.description)) {
        refuse(option, value, "give a description without control characters");
    }
    if (parts.size() > 2) {
        type.icon = parts[2];
        if (!type.icon.empty() && !tstrings::endsWith(tstrings::toLower(type.icon), L".ico")) {
            refuse(option, value, "the icon must be an .ico file");
        }
    }
    if (parts.size() > 3) {
        type.contentType = parts[3];
        const size_t slash = type.contentType.find(L'/');
        bool plain = slash != tstring::npos && slash > 0 && slash + 1 < type.contentType.size() &&
                     type.contentType.find(L'/', slash + 1) == tstring::npos;
        for (const wchar_t c : type.contentType) {
            plain = plain && (isAsciiLetter(c) || isAsciiDigit(c) || c == L'/' || c == L'.' ||
                              c == L'+' || c == L'-' || c == L'_');
        }
        if (!plain) {
            refuse(option, value,
                   "the content type must be a MIME type such as "
                   "application/x-myext");
        }
    }
    return type;
}

UrlScheme parseUrlScheme(const tstring& value) {
    const wchar_t* const option = L"--url-scheme";
    const tstring_array parts = tstrings::split(value, L"|");
    if (parts.size() > 2) {
        refuse(option, value, "give SCHEME, or SCHEME|DESCRIPTION");
    }
    UrlScheme scheme;
    scheme.scheme = parts[0];
    if (tstrings::endsWith(scheme.scheme, L":")) {
        scheme.scheme.pop_back();
    }
    // A scheme's own rule: a letter, then letters, digits, '+', '-' and '.'.
    bool valid =
        !scheme.scheme.empty() && isAsciiLetter(scheme.scheme[0]) && scheme.scheme.size() <= 64;
    for (const wchar_t c : scheme.scheme) {
        valid =
            valid && (isAsciiLetter(c) || isAsciiDigit(c) || c == L'+' || c == L'-' || c == L'.');
    }
    if (!valid) {
        refuse(option, value,
               "a scheme starts with a letter A to Z and has only letters, digits, '+', '-' "
               "and '.' (at most 64)");
    }
    for (const wchar_t* shells : {L"file", L"http", L"https", L"shell", L"ms-settings"}) {
        if (tstrings::toLower(scheme.scheme) == shells) {
            refuse(option, value,
                   "the system and the browsers own that scheme: choose one of the "
                   "application's own");
        }
    }
    if (parts.size() > 1) {
        scheme.description = parts[1];
        if (scheme.description.empty() || hasControlCharacter(scheme.description)) {
            refuse(option, value, "give a description without control characters");
        }
    }
    return scheme;
}

tstring progIdOf(const tstring& appName, const tstring& extension) {
    tstring name = lettersAndDigits(appName);
    // A ProgID starts with a letter.
    if (name.empty() || !isAsciiLetter(name[0])) {
        name.insert(0, L"App");
    }
    tstring ext = lettersAndDigits(extension);
    const size_t longest = 39;
    if (name.size() + 1 + ext.size() > longest) {
        name.resize(longest - 1 - std::min(ext.size(), size_t(20)));
        ext.resize(std::min(ext.size(), size_t(20)));
    }
    return name + L"." + ext;
}

tstring typeIconPlace(const FileType& type) {
    return FileUtils::baseName(type.icon);
}

ShellRegistration shellRegistration(const tstring& appName, const std::vector<FileType>& types,
                                    const std::vector<UrlScheme>& schemes) {
    using Text = ClassesValue::Text;
    ShellRegistration shell;
    auto& v = shell.values;
    for (const FileType& type : types) {
        const tstring progId = progIdOf(appName, type.extension);
        const tstring ext = L"." + type.extension;
        v.push_back({progId, L"", Text::Plain, type.description});
        v.push_back({progId + L"\\DefaultIcon", L"",
                     type.icon.empty() ? Text::ExeIcon : Text::TypeIcon,
                     type.icon.empty() ? tstring() : typeIconPlace(type)});
        v.push_back({progId + L"\\shell\\open\\command", L"", Text::ExeCommand, L""});
        v.push_back({ext + L"\\OpenWithProgids", progId, Text::Plain, L""});
        if (!type.contentType.empty()) {
            v.push_back({ext, L"Content Type", Text::Plain, type.contentType});
        }
        shell.defaults.push_back({ext, progId});
    }
    for (const UrlScheme& scheme : schemes) {
        v.push_back({scheme.scheme, L"", Text::Plain,
                     L"URL:" + (scheme.description.empty() ? appName : scheme.description)});
        v.push_back({scheme.scheme, L"URL Protocol", Text::Plain, L""});
        v.push_back({scheme.scheme + L"\\DefaultIcon", L"", Text::ExeIcon, L""});
        v.push_back({scheme.scheme + L"\\shell\\open\\command", L"", Text::ExeCommand, L""});
    }
    return shell;
}
