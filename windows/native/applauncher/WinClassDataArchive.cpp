// The Windows half of the class-data archive: file stamps, removal and the writers' lock.
#include "ClassDataArchive.h"

#include <cstdint>

#include "ErrorHandling.h"
#include "WinHeaders.h"

namespace ClassDataArchive {

tstring fileStamp(const tstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return tstring();
    }
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const uint64_t time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
    return (tstrings::Builder() << size << L" " << time).text();
}

void removeFile(const tstring& path) {
    // The runtime makes its archives read-only.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    THROW_LAST_ERROR_IF(!DeleteFileW(path.c_str()), &DeleteFileW,
                        "DeleteFile(" << path << ") failed");
}

Lock::~Lock() {
    if (handle) {
        CloseHandle(handle);
    }
}

bool Lock::take(const tstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return false;
        }
        SetLastError(error);
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << path << ") failed");
    }
    handle = file;
    return true;
}

} // namespace ClassDataArchive
