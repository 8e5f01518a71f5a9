// The Windows half of the paths: attribute queries and the CRT's full-path resolution.
#include "FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <direct.h>

#include "ErrorHandling.h"
#include "OwnedHandle.h"
#include "WinHeaders.h"

namespace FileUtils {

const wchar_t preferredSeparator = L'\\';

// A folder counts too, and any failed query reads as false.
bool pathExists(const tstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

tstring toAbsolutePath(const tstring& path) {
    if (path.empty()) {
        const CrtMemory<wchar_t> cwd(_wgetcwd(nullptr, 0));
        if (!cwd) {
            THROW_ERROR("_tgetcwd() failed");
        }
        const tstring result = cwd.get();
        if (result.empty()) {
            THROW_ERROR("_tgetcwd() returned empty string");
        }
        return result;
    }
    // Given a null buffer, the CRT allocates the result itself and ignores the length of 0.
    const CrtMemory<wchar_t> full(_wfullpath(nullptr, path.c_str(), 0));
    if (!full) {
        THROW_ERROR(tstrings::Builder() << "_tfullpath(" << path << ") failed");
    }
    return full.get();
}

FILE* openForReading(const tstring& path) {
    return _wfopen(path.c_str(), L"rb");
}

// Tries the 8.3 short name; without one that fits, the original path comes back, so callers may
// still get one the code page cannot hold.
tstring acpPath(const tstring& path) {
    if (tstrings::fitsAcp(path)) {
        return path;
    }
    const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) {
        return path;
    }
    tstring shortPath(needed, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), &shortPath[0], needed);
    // needed counts the terminating null, a successful length does not: 7 and 6 for C:\A~1.
    // Reaching needed means the name grew between the calls.
    if (length == 0 || length >= needed) {
        return path;
    }
    shortPath.resize(length);
    return tstrings::fitsAcp(shortPath) ? shortPath : path;
}

} // namespace FileUtils
