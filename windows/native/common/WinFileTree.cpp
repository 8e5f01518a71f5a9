// The Windows half of whole files and folder trees.
#include "FileTree.h"

#include <algorithm>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "OwnedHandle.h"

namespace {

DWORD attributes(const tstring& path) {
    return GetFileAttributesW(path.c_str());
}

struct Entry {
    tstring name;
    bool isDirectory;
};

// The folder's entries but "." and ".."; the search is closed before any of them is used.
std::vector<Entry> entriesOf(const tstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(FileUtils::joinPath(dir, L"*").c_str(), &found);
    THROW_LAST_ERROR_IF(search == INVALID_HANDLE_VALUE, &FindFirstFileW,
                        "FindFirstFile(" << dir << ") failed");
    std::vector<Entry> entries;
    do {
        const tstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

void listInto(const tstring& root, const tstring& relative, tstring_array& files) {
    for (const Entry& entry : entriesOf(FileUtils::joinPath(root, relative))) {
        const tstring child = FileUtils::joinPath(relative, entry.name);
        if (entry.isDirectory) {
            listInto(root, child, files);
        } else {
            files.push_back(child);
        }
    }
}

} // namespace

namespace FileTree {

bool isDirectory(const tstring& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const tstring& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string readBytes(const tstring& path) {
    const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << path << ") failed");
    }
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    for (;;) {
        if (!ReadFile(file.get(), buffer, sizeof(buffer), &n, nullptr)) {
            THROW_LAST_ERROR(&ReadFile, "ReadFile(" << path << ") failed");
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, n);
    }
}

void writeBytes(const tstring& path, const std::string& bytes) {
    const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << path << ") failed");
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        THROW_LAST_ERROR(&WriteFile, "WriteFile(" << path << ") failed");
    }
}

void copyFile(const tstring& from, const tstring& to) {
    makeDirs(FileUtils::dirName(to));
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        THROW_LAST_ERROR(&CopyFileW, "CopyFile(" << from << ", " << to << ") failed");
    }
}

void makeDirs(const tstring& path) {
    if (path.empty() || isDirectory(path)) {
        return;
    }
    makeDirs(FileUtils::dirName(path));
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        THROW_LAST_ERROR(&CreateDirectoryW, "CreateDirectory(" << path << ") failed");
    }
}

void removeTree(const tstring& path) {
    if (!isDirectory(path)) {
        return;
    }
    for (const Entry& entry : entriesOf(path)) {
        const tstring child = FileUtils::joinPath(path, entry.name);
        if (entry.isDirectory) {
            removeTree(child);
        } else {
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            THROW_LAST_ERROR_IF(!DeleteFileW(child.c_str()), &DeleteFileW,
                                "DeleteFile(" << child << ") failed");
        }
    }
    THROW_LAST_ERROR_IF(!RemoveDirectoryW(path.c_str()), &RemoveDirectoryW,
                        "RemoveDirectory(" << path << ") failed");
}

void rename(const tstring& from, const tstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
        THROW_LAST_ERROR(&MoveFileExW, "MoveFileEx(" << from << ", " << to << ") failed");
    }
}

tstring_array listFiles(const tstring& dir) {
    tstring_array files;
    listInto(dir, tstring(), files);
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t fileSize(const tstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        THROW_LAST_ERROR(&GetFileAttributesExW, "GetFileAttributesEx(" << path << ") failed");
    }
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

size_t copyTree(const tstring& from, const tstring& to,
                const std::function<void(size_t)>& progress) {
    size_t copied = 0;
    for (const tstring& file : listFiles(from)) {
        copyFile(FileUtils::joinPath(from, file), FileUtils::joinPath(to, file));
        ++copied;
        if (progress) {
            progress(copied);
        }
    }
    makeDirs(to);
    return copied;
}

} // namespace FileTree
