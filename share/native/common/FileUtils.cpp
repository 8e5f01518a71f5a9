/*
 * Splits and joins paths as plain text, taking both slashes as separators, and reads whole files.
 * The path functions leave their arguments alone and return new strings, and joinPath relies on
 * stripTrailingSeparators to get one separator at the seam. readFileBytes gets its stream from
 * openForReading and closes it itself.
 */
#include "FileUtils.h"

#include <cerrno>
#include <cstdio>

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

const wchar_t separators[] = L"\\/";

} // namespace

namespace FileUtils {

tstring baseName(const tstring& path) {
    const size_t pos = path.find_last_of(separators);
    return pos == tstring::npos ? path : path.substr(pos + 1);
}

// A final "\." is dropped first, so "a\b\." gives "a", just as "a\b" does. A run of separators
// counts as one, and a name directly below the root, such as "\a", gives an empty text.
tstring dirName(const tstring& path) {
    tstring searched = path;
    if (tstrings::endsWith(searched, L"\\.") || tstrings::endsWith(searched, L"/.")) {
        searched.resize(searched.size() - 2);
    }
    const size_t pos = searched.find_last_of(separators);
    if (pos == tstring::npos) {
        return tstring();
    }
    const size_t last = searched.find_last_not_of(separators, pos);
    if (last == tstring::npos) {
        return tstring();
    }
    return searched.substr(0, last + 1);
}

tstring stripTrailingSeparators(const tstring& path) {
    const size_t last = path.find_last_not_of(separators);
    return last == tstring::npos ? tstring() : path.substr(0, last + 1);
}

tstring joinPath(const tstring& first, const tstring& second) {
    if (first.empty()) {
        return second;
    }
    if (second.empty()) {
        return first;
    }
    // A first part of separators only is stripped to nothing and gets one back, so "/" and "x"
    // still give a path from the root.
    return stripTrailingSeparators(first) + preferredSeparator +
           (isSeparator(second[0]) ? second.substr(1) : second);
}

tstring stripSuffix(const tstring& path) {
    const size_t period = path.rfind(L'.');
    if (period == tstring::npos) {
        return path;
    }
    const size_t separator = path.find_last_of(separators);
    // The period belongs to a folder, as in "a.b\c", so the name has no suffix.
    if (separator != tstring::npos && separator > period) {
        return path;
    }
    return path.substr(0, period);
}

// Appends to bytes without clearing it; after ReadFailed it keeps what was read before the
// failure.
FileRead readFileBytes(const tstring& path, std::string& bytes) {
    FILE* file = openForReading(path);
    if (!file) {
        return FileRead::OpenFailed;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.append(buffer, n);
    }
    const bool failed = ferror(file) != 0;
    // Saved because fclose may change errno, which the caller reads for the reason.
    const int readErrno = errno;
    fclose(file);
    errno = readErrno;
    return failed ? FileRead::ReadFailed : FileRead::Done;
}

} // namespace FileUtils
