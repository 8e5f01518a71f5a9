// Opening below the user's folders on Windows: reparse points opened as themselves and refused,
// and every entry checked to be where its name says.
#include "WinNoFollow.h"

#include <algorithm>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "WinHeaders.h"
#include "WinLongPath.h"

namespace {

using tstrings::quoted;

// The entry itself, a link not followed.
HANDLE openAsItself(const tstring& path, DWORD access, DWORD share) {
    return CreateFileW(LongPath::systemPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Where the system says the entry is, every link on the way followed.
tstring placeOf(HANDLE entry, const tstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(entry, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        THROW_LAST_ERROR_IF(length == 0, &GetFinalPathNameByHandleW,
                            "GetFinalPathNameByHandle(" << path << ") failed");
        if (length < buffer.size()) {
            return tstring(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
}

// Where the system says the folder is, the links to it followed.
tstring placeOf(const tstring& folder) {
    const OwnedHandle entry(CreateFileW(LongPath::systemPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    THROW_LAST_ERROR_IF(!entry.valid(), &CreateFileW, "CreateFile(" << folder << ") failed");
    return placeOf(entry.get(), folder);
}

// Wine shows a link of its host to a folder only among the attributes of the path; a real link
// shows itself in those of the entry opened as itself.
DWORD attributes(HANDLE entry, const tstring& path) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    THROW_LAST_ERROR_IF(
        !GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof(info)),
        &GetFileInformationByHandleEx, "GetFileInformationByHandleEx(" << path << ") failed");
    const DWORD ofPath = GetFileAttributesW(LongPath::systemPath(path).c_str());
    return info.FileAttributes | (ofPath == INVALID_FILE_ATTRIBUTES ? 0 : ofPath);
}

// Names on the user's folders' volumes are the same whatever their case.
bool samePlace(const tstring& a, const tstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

void refuse(HANDLE entry, const tstring& path, const tstring& expectedPlace) {
    if ((attributes(entry, path) & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !samePlace(placeOf(entry, path), expectedPlace)) {
        THROW_ERROR(tstrings::Builder() << quoted(path) << " is a link, which is not followed");
    }
}

} // namespace

HeldFolder::HeldFolder(const tstring& parent, const tstring& name, IfMissing ifMissing)
    : HeldFolder(FileUtils::joinPath(parent, name), ifMissing, placeOf(parent) + L"\\" + name) {}

HeldFolder::HeldFolder(const HeldFolder& parent, const tstring& name, IfMissing ifMissing)
    : HeldFolder(parent.pathOf(name), ifMissing, parent.place + L"\\" + name) {}

HeldFolder::HeldFolder(const tstring& path, IfMissing ifMissing, const tstring& expectedPlace)
    : folderPath(path) {
    if (ifMissing == IfMissing::Make &&
        !CreateDirectoryW(LongPath::systemPath(path).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        THROW_LAST_ERROR(&CreateDirectoryW, "CreateDirectory(" << path << ") failed");
    }
    // Shared for reading and writing but not for removal: nobody renames it or swaps it for a
    // link while it is held.
    handle.reset(openAsItself(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE));
    THROW_LAST_ERROR_IF(!handle.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    refuse(handle.get(), path, expectedPlace);
    if (!(attributes(handle.get(), path) & FILE_ATTRIBUTE_DIRECTORY)) {
        THROW_ERROR(tstrings::Builder() << quoted(path) << " is no folder");
    }
    place = expectedPlace;
}

tstring HeldFolder::pathOf(const tstring& name) const {
    return FileUtils::joinPath(folderPath, name);
}

void HeldFolder::refuseLink(HANDLE entry, const tstring& name) const {
    refuse(entry, pathOf(name), place + L"\\" + name);
}

std::string HeldFolder::read(const tstring& name, size_t limit) const {
    const tstring path = pathOf(name);
    const OwnedHandle file(
        openAsItself(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    THROW_LAST_ERROR_IF(!file.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    refuseLink(file.get(), name);
    if (attributes(file.get(), path) & FILE_ATTRIBUTE_DIRECTORY) {
        THROW_ERROR(tstrings::Builder() << quoted(path) << " is a folder");
    }
    std::string bytes(limit + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - filled, 1 << 20));
        THROW_LAST_ERROR_IF(!ReadFile(file.get(), &bytes[filled], wanted, &got, nullptr), &ReadFile,
                            "ReadFile(" << path << ") failed");
        if (got == 0) {
            break;
        }
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

void HeldFolder::remove(const tstring& name) const {
    const tstring path = pathOf(name);
    const OwnedHandle entry(openAsItself(path, DELETE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    THROW_LAST_ERROR_IF(!entry.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    // A link the system shows is opened as itself and goes as itself; one only its final place
    // tells of is opened as what it leads to, which must stay.
    if (!(attributes(entry.get(), path) & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !samePlace(placeOf(entry.get(), path), place + L"\\" + name)) {
        THROW_ERROR(tstrings::Builder() << quoted(path) << " is a link, which is not followed");
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    THROW_LAST_ERROR_IF(!SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                                    sizeof(disposition)),
                        &SetFileInformationByHandle,
                        "SetFileInformationByHandle(" << path << ") failed");
}

OwnedHandle HeldFolder::create(const tstring& name) const {
    const tstring path = pathOf(name);
    OwnedHandle file(CreateFileW(LongPath::systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    THROW_LAST_ERROR_IF(!file.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    return file;
}
