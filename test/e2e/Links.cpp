/*
 * Makes links for the tests and checks that they lead where they should. Both public functions
 * first try the system's own way, a junction for a folder and a symbolic link for a file. makeLink
 * then falls back to the Unix host's ln, reached through functions Wine adds to kernel32.dll, and
 * fails the test if the link still does not resolve to its target. makeSystemLink has no such
 * fallback and also requires a reparse point.
 */
#include "Links.h"

#include <gtest/gtest.h>

#include <string>

#include "FileTree.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "TestSupport.h"
#include "WinHeaders.h"

#include <winioctl.h> // after the Windows headers it builds on

namespace {

// The strings both functions return come from the process heap, so the callers here release them
// with HeapFree.
typedef char*(CDECL* UnixName)(const wchar_t*);
typedef wchar_t*(CDECL* DosName)(const char*);

// Null where kernel32.dll does not export the name, as on Windows itself; callers test for that
// before calling.
template <class Function>
Function wineFunction(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// The path on the Unix host under Wine; empty elsewhere.
tstring hostPath(const tstring& path) {
    const auto unixName = wineFunction<UnixName>("wine_get_unix_file_name");
    char* name = unixName ? unixName(path.c_str()) : nullptr;
    const tstring result = name ? utf16(name) : tstring();
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Starts a program of the Unix host under Wine, which does not wait for it: done tells when it
// has done its work. False where there is no such host.
bool runOnHost(const char* program, const tstring& args, bool (*done)(const tstring&),
               const tstring& path) {
    const auto dosName = wineFunction<DosName>("wine_get_dos_file_name");
    wchar_t* name = dosName ? dosName(program) : nullptr;
    if (!name) {
        return false;
    }
    const tstring exe = name;
    HeapFree(GetProcessHeap(), 0, name);
    // CreateProcessW may write into the command line it is given, so it needs a modifiable string.
    tstring command = FileUtils::baseName(exe) + L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Polls up to 500 times, 10 ms apart, so about five seconds. Running out of time still returns
    // true, which therefore says only that the program was started.
    for (int i = 0; i < 500 && !done(path); ++i) {
        Sleep(10);
    }
    return true;
}

bool present(const tstring& path) {
    return FileUtils::pathExists(path);
}

bool gone(const tstring& path) {
    return !FileUtils::pathExists(path);
}

// A symbolic link of the Unix host under Wine.
void makeHostLink(const tstring& link, const tstring& target) {
    // The parent folder is converted and the name appended, since the link itself does not exist
    // yet.
    const tstring folder = hostPath(FileUtils::dirName(link));
    if (!folder.empty()) {
        runOnHost("/bin/ln",
                  L"-s \"" + hostPath(target) + L"\" \"" + folder + L"/" +
                      FileUtils::baseName(link) + L"\"",
                  &present, link);
    }
}

// What FSCTL_SET_REPARSE_POINT takes for a junction: an 8-byte header, offsets and lengths in
// bytes counted from paths, then the two names. Both names and their terminating nulls share the
// 1024 characters.
struct ReparseBuffer {
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    USHORT substituteOffset;
    USHORT substituteLength;
    USHORT printOffset;
    USHORT printLength;
    wchar_t paths[1024];
};

// A junction, as mklink /J makes it.
bool makeJunction(const tstring& link, const tstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        return false;
    }
    bool made = false;
    {
        // The handle allows no sharing, so this block must end and close it before
        // RemoveDirectoryW can take the folder away.
        const OwnedHandle folder(
            CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        const tstring substitute = L"\\??\\" + target;
        ReparseBuffer buffer{};
        buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
        buffer.substituteLength = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
        buffer.printOffset = buffer.substituteLength + sizeof(wchar_t);
        buffer.printLength = static_cast<USHORT>(target.size() * sizeof(wchar_t));
        substitute.copy(buffer.paths, substitute.size());
        target.copy(buffer.paths + substitute.size() + 1, target.size());
        buffer.dataLength = static_cast<USHORT>(8 + buffer.printOffset + buffer.printLength + 2);
        DWORD returned = 0;
        made = folder.valid() &&
               DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, &buffer,
                               8 + buffer.dataLength, nullptr, 0, &returned, nullptr);
    }
    if (!made) {
        RemoveDirectoryW(link.c_str());
    }
    return made;
}

// Whether the link leads to the target.
bool linkWorks(const tstring& link, const tstring& target) {
    return FileUtils::pathExists(link) && tstrings::toLower(FileTree::resolvedPath(link)) ==
                                              tstrings::toLower(FileTree::resolvedPath(target));
}

} // namespace

void makeLink(const tstring& link, const tstring& target) {
    if (FileTree::isDirectory(target) ? makeJunction(link, target)
                                      : CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x2)) {
        // Success of the call alone is not enough: a link that does not resolve goes on to the
        // host's way.
        if (linkWorks(link, target)) {
            return;
        }
    }
    makeHostLink(link, target);
    ASSERT_TRUE(linkWorks(link, target)) << "cannot make a link at " << utf8(link);
}

bool makeSystemLink(const tstring& link, const tstring& target) {
    if (!(FileTree::isDirectory(target) ? makeJunction(link, target)
                                        : CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x2))) {
        return false;
    }
    // Opened as itself, not as its target, so that the attributes read below are the link's own;
    // backup semantics let a folder be opened at all.
    const OwnedHandle entry(
        CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO info{};
    return entry.valid() &&
           GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof(info)) &&
           (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && linkWorks(link, target);
}

HostLinksRemoved::~HostLinksRemoved() {
    const tstring host = hostPath(dir);
    if (!host.empty()) {
        runOnHost("/bin/rm", L"-rf \"" + host + L"\"", &gone, dir);
    }
}
