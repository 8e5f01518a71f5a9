// The Windows half of FileLock: the file stays open, shared with no one who reads or writes it,
// and its first byte locked (LockFileEx), which Wine passes on to the POSIX locks of the files it
// opens, so that runs on both sides of a shared folder see each other.
#include "FileLock.h"

#include "ErrorHandling.h"
#include "OwnedHandle.h"
#include "WinHeaders.h"
#include "WinLongPath.h"

namespace {

bool lockFirstByte(HANDLE file) {
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
           FALSE;
}

} // namespace

FileLock::FileLock(const tstring& path, const std::string& bytes) {
    // Sharing deletion only: the run's folder can be removed with the file in it.
    OwnedHandle file(CreateFileW(LongPath::systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    THROW_LAST_ERROR_IF(!file.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    THROW_LAST_ERROR_IF(!lockFirstByte(file.get()), &LockFileEx,
                        "LockFileEx(" << path << ") failed");
    DWORD written = 0;
    THROW_LAST_ERROR_IF(
        !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size(),
        &WriteFile, "WriteFile(" << path << ") failed");
    handle = reinterpret_cast<intptr_t>(file.release());
}

FileLock::~FileLock() {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::optional<std::string> FileLock::readUnheld(const tstring& path, size_t maxBytes) {
    const OwnedHandle file(CreateFileW(LongPath::systemPath(path).c_str(),
                                       GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !lockFirstByte(file.get())) {
        return std::nullopt;
    }
    std::string bytes(maxBytes, '\0');
    DWORD read = 0;
    const bool done =
        ReadFile(file.get(), &bytes[0], static_cast<DWORD>(maxBytes), &read, nullptr) != FALSE;
    UnlockFile(file.get(), 0, 0, 1, 0);
    if (!done) {
        return std::nullopt;
    }
    bytes.resize(read);
    return bytes;
}
