// Where an entry on Windows really is, and FileTree's questions of links that need only that.
#include "WinEntryPlace.h"

#include <vector>

#include "FileTree.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "WinLongPath.h"

namespace {

using LongPath::systemPath;
using LongPath::userPath;

// Where the handle's entry really is, from the system's final path.
tstring finalPath(HANDLE handle) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return tstring();
        }
        // The call returns the length without the ending null when the path fits, but the size
        // needed with the null when it does not. A path of 300 characters first returns 301
        // against a buffer of 260; the buffer grows to 302, and the next call returns 300, which
        // fits.
        if (length < buffer.size()) {
            return userPath(tstring(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
}

// The entry's own name as the folder holds it, whatever alias or case the path uses.
tstring storedName(const tstring& path) {
    // The search returns the long name even when the path ends in a short 8.3 alias. Where it
    // finds nothing, as for a drive's root, the name is taken from the path as written.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(systemPath(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return FileUtils::baseName(path);
    }
    FindClose(search);
    return found.cFileName;
}

} // namespace

namespace EntryPlace {

bool samePath(const tstring& a, const tstring& b) {
    return tstrings::toLower(FileUtils::stripTrailingSeparators(a)) ==
           tstrings::toLower(FileUtils::stripTrailingSeparators(b));
}

DWORD attributes(const tstring& path) {
    return GetFileAttributesW(systemPath(path).c_str());
}

HANDLE openEntry(const tstring& path, DWORD access, bool followLinks) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all. Sharing everything
    // keeps this handle from hindering others who read, write or delete the entry.
    return CreateFileW(
        systemPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

tstring reachedPath(HANDLE handle, const tstring& path) {
    const tstring final = finalPath(handle);
    const tstring full = userPath(systemPath(path));
    // The fallback below needs a drive letter to put in front, so a network path returns empty
    // here if the system gave no final path.
    if (!final.empty() || full.size() < 3 || full[1] != L':') {
        return final;
    }
    std::vector<LONGLONG> buffer(8192); // aligned as FILE_NAME_INFO needs
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD driveSerial = 0;
    const tstring drive = full.substr(0, 3);
    // FileNameInfo gives the path within the volume only. If a link led to another volume, the
    // drive letter of the path would be wrong for it, so the serial numbers must agree before the
    // two are joined.
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, name,
                                      static_cast<DWORD>(buffer.size() * sizeof(LONGLONG))) ||
        !GetFileInformationByHandle(handle, &info) ||
        !GetVolumeInformationW(drive.c_str(), nullptr, 0, &driveSerial, nullptr, nullptr, nullptr,
                               0) ||
        info.dwVolumeSerialNumber != driveSerial) {
        return tstring();
    }
    // The name starts with its own backslash, so only the two characters of "C:" go before it:
    // "C:" and "\a\f" give "C:\a\f".
    return full.substr(0, 2) + tstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

tstring absolute(const tstring& path) {
    const tstring full = FileUtils::stripTrailingSeparators(FileUtils::toAbsolutePath(path));
    // A bare "C:" would mean the current folder of that drive, not its root.
    return full.size() == 2 && full[1] == L':' ? full + L"\\" : full;
}

tstring pathThroughFolder(const tstring& path) {
    const tstring full = absolute(path);
    // Only the folder is resolved; the last name is kept as stored. If C:\a leads to D:\b, then
    // C:\a\f gives D:\b\f, even where f is itself a link. An entry opened as itself and found
    // elsewhere has therefore been followed.
    return FileUtils::joinPath(FileTree::resolvedPath(FileUtils::dirName(full)), storedName(full));
}

} // namespace EntryPlace

namespace FileTree {

using EntryPlace::absolute;
using EntryPlace::attributes;
using EntryPlace::openEntry;
using EntryPlace::pathThroughFolder;
using EntryPlace::reachedPath;
using EntryPlace::samePath;

bool isLink(const tstring& path) {
    const DWORD a = attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        return true;
    }
    // Some systems (Wine) report a link to a file as that file: only its final path tells.
    const OwnedHandle entry(openEntry(path, FILE_READ_ATTRIBUTES, false));
    return entry.valid() && !samePath(reachedPath(entry.get(), path), pathThroughFolder(path));
}

tstring resolvedPath(const tstring& path) {
    const tstring full = absolute(path);
    tstring existing = full;
    tstring rest;
    // Climbs to the nearest entry that exists and keeps the missing names in rest. If only C:\link
    // exists, leading to D:\real, then C:\link\new\x stops at C:\link with new\x left over and
    // gives D:\real\new\x.
    while (attributes(existing) == INVALID_FILE_ATTRIBUTES) {
        const tstring parent = FileUtils::dirName(existing);
        // Nothing on the way up exists, not even the root, so the absolute path is returned
        // unresolved.
        if (parent.empty() || parent == existing) {
            return full;
        }
        rest = FileUtils::joinPath(FileUtils::baseName(existing), rest);
        existing = parent;
    }
    const OwnedHandle entry(openEntry(existing, 0, true));
    const tstring reached = entry.valid() ? reachedPath(entry.get(), existing) : tstring();
    return reached.empty() ? full : FileUtils::joinPath(reached, rest);
}

} // namespace FileTree
