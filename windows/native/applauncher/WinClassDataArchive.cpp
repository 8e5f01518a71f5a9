// The Windows half of the class-data archive: file stamps, its folders and the writers' lock.
#include "ClassDataArchive.h"

#include <cstdint>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "WinHeaders.h"
#include "WinLongPath.h"

namespace ClassDataArchive {

namespace {

DWORD attributes(const tstring& path) {
    return GetFileAttributesW(LongPath::systemPath(path).c_str());
}

} // namespace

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

bool isFolder(const tstring& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const tstring& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void makeFolders(const tstring& path) {
    if (path.empty() || isFolder(path)) {
        return;
    }
    makeFolders(FileUtils::dirName(path));
    if (!CreateDirectoryW(LongPath::systemPath(path).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        THROW_LAST_ERROR(&CreateDirectoryW, "CreateDirectory(" << path << ") failed");
    }
}

std::vector<Entry> entriesOf(const tstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE first =
        FindFirstFileW(LongPath::systemPath(FileUtils::joinPath(folder, L"*")).c_str(), &found);
    THROW_LAST_ERROR_IF(first == INVALID_HANDLE_VALUE, &FindFirstFileW,
                        "FindFirstFile(" << folder << ") failed");
    const OwnedSearch search(first);
    std::vector<Entry> entries;
    do {
        const tstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileW(search.get(), &found));
    return entries;
}

tstring folderId(const tstring& path) {
    const OwnedHandle folder(CreateFileW(LongPath::systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    THROW_LAST_ERROR_IF(!folder.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    BY_HANDLE_FILE_INFORMATION info{};
    THROW_LAST_ERROR_IF(!GetFileInformationByHandle(folder.get(), &info),
                        &GetFileInformationByHandle,
                        "GetFileInformationByHandle(" << path << ") failed");
    return (tstrings::Builder() << static_cast<uint64_t>(info.dwVolumeSerialNumber) << L":"
                                << static_cast<uint64_t>(info.nFileIndexHigh) << L":"
                                << static_cast<uint64_t>(info.nFileIndexLow))
        .text();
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
