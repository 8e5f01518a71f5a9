// The POSIX half of the paths: existence and absolute paths of UTF-8 file names.
#include "FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ErrorHandling.h"

namespace FileUtils {

const wchar_t preferredSeparator = L'/';

// lstat does not follow links, so a link whose target is gone still exists here.
bool pathExists(const tstring& path) {
    struct stat info;
    return lstat(tstrings::toUtf8(path).c_str(), &info) == 0;
}

// Only puts the current folder in front: with /tmp current, "../a" becomes "/tmp/../a", and an
// empty path gives "/tmp".
tstring toAbsolutePath(const tstring& path) {
    if (!path.empty() && path[0] == L'/') {
        return path;
    }
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
        // ERANGE means the buffer is too small, so it doubles, 4096 to 8192, until the name fits.
        if (errno != ERANGE) {
            THROW_ERROR("getcwd() failed");
        }
        cwd.resize(cwd.size() * 2);
    }
    const tstring dir = tstrings::fromUtf8(cwd.data());
    return path.empty() ? dir : dir + L"/" + path;
}

FILE* openForReading(const tstring& path) {
    return fopen(tstrings::toUtf8(path).c_str(), "rb");
}

tstring acpPath(const tstring& path) {
    return path;
}

} // namespace FileUtils
