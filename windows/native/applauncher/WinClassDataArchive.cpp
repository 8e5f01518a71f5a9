// The Windows half of the class-data archive: file stamps and hashes, its folders, the
// writers' lock, and the background processes of its tasks.
#include "ClassDataArchive.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ClassDataArchiveTask.h"
#include "ContentHash.h"
#include "ErrorHandling.h"
#include "Executor.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "Toolbox.h"
#include "WinEntryPlace.h"
#include "WinHeaders.h"
#include "WinLongPath.h"
#include "WinToken.h"

namespace ClassDataArchive {

namespace {

using EntryPlace::attributes;

// The entry itself, a link not followed.
HANDLE openEntry(const tstring& path, DWORD access) {
    // The caller owns the raw handle, which may be invalid: wrap it in OwnedHandle and check
    // valid() before use.
    return EntryPlace::openEntry(path, access, false);
}

// Asks the open handle, so the answer belongs to the entry that was opened even if the path has
// come to name another one since. The path serves the error message only.
DWORD attributesOf(HANDLE entry, const tstring& path) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    THROW_LAST_ERROR_IF(
        !GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof(info)),
        &GetFileInformationByHandleEx, "GetFileInformationByHandleEx(" << path << ") failed");
    return info.FileAttributes;
}

// A plain file opened for reading, a link not followed; raises an error naming it when it
// cannot be opened, is a link or a folder.
OwnedHandle openPlainFile(const tstring& path) {
    // Writers are not shared: opening fails while somebody has the file open for writing, and
    // nobody can open it for writing until this handle closes. Renaming and deleting stay
    // possible.
    OwnedHandle file(CreateFileW(
        LongPath::systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    THROW_LAST_ERROR_IF(!file.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    // FILE_FLAG_OPEN_REPARSE_POINT opened a link as itself, so it shows up here. Checking after
    // the opening leaves no gap in which the file could be exchanged for a link.
    if (attributesOf(file.get(), path) &
        (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        THROW_ERROR(tstrings::Builder() << "\"" << path << "\" is a link or a folder");
    }
    return file;
}

// Reads up to the buffer's size; 0 at the file's end.
DWORD readSome(HANDLE file, std::vector<char>& buffer, const tstring& path) {
    // A successful read of 0 bytes is the end of the file, while a failed read raises. The buffer
    // must not be empty, or each read would look like the end.
    DWORD read = 0;
    THROW_LAST_ERROR_IF(
        !ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr),
        &ReadFile, "ReadFile(" << path << ") failed");
    return read;
}

// This exe again, with the task in its environment: no window, no console, no handle of this
// process, in the archive folder, below the user's own work. Nothing is read from it, and
// what it prints goes to NUL (it sets that itself, as it inherits no handle).
OwnedHandle startTask(const tstring& folder, const tstring& task, const tstring_array& args,
                      bool outsideJob) {
    const tstring exe = SysInfo::getProcessModulePath();
    Executor command(exe);
    for (const tstring& arg : args) {
        command.appendArg(arg);
    }
    // A modifiable copy, because CreateProcessW may write into the command line it is given.
    tstring commandLine = command.commandLine();
    // The child gets its task by inheriting this process's environment, as the calls below pass no
    // environment block. The variable is process-wide: any other process started before its
    // removal would inherit the task too.
    THROW_LAST_ERROR_IF(!SetEnvironmentVariableW(taskVariable, task.c_str()),
                        &SetEnvironmentVariableW,
                        "SetEnvironmentVariable(" << taskVariable << ") failed");
    // Runs on each way out, exceptions included; a variable left behind would hand the same task
    // to later children.
    const AtEndOfScope removeTask([]() { SetEnvironmentVariableW(taskVariable, nullptr); });
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    const DWORD flags = DETACHED_PROCESS | BELOW_NORMAL_PRIORITY_CLASS;
    // On the relaunch road the job lets its processes' children go; a job of someone else's
    // that does not is left as it is.
    BOOL created = outsideJob && CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr,
                                                FALSE, flags | CREATE_BREAKAWAY_FROM_JOB, nullptr,
                                                folder.c_str(), &startup, &info);
    // Reached when no breakaway was asked for or when it was refused: a job that does not permit
    // CREATE_BREAKAWAY_FROM_JOB makes the whole call fail. The second try leaves the flag out, and
    // the child then stays in the job.
    if (!created) {
        created = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags,
                                 nullptr, folder.c_str(), &startup, &info);
    }
    THROW_LAST_ERROR_IF(!created, &CreateProcessW, "CreateProcess(" << exe << ") failed");
    // Both returned handles belong to this process. The thread's is not needed and is closed here,
    // the process's passes to the caller; closing either does not end the child.
    CloseHandle(info.hThread);
    return OwnedHandle(info.hProcess);
}

} // namespace

// An unset and an empty variable both mean that there is no task, and give a default TaskRequest.
TaskRequest takeTask() {
    const tstring value = SysInfo::getEnvVariable(SysInfo::noThrow, taskVariable, tstring());
    if (value.empty()) {
        return TaskRequest();
    }
    // Removed before the task is parsed, so that no process started from here on inherits it and
    // takes the task again.
    THROW_LAST_ERROR_IF(!SetEnvironmentVariableW(taskVariable, nullptr), &SetEnvironmentVariableW,
                        "SetEnvironmentVariable(" << taskVariable << ", NULL) failed");
    return parseTask(value);
}

void useNullStandardHandles() {
    const HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
        return; // a task without standard handles prints nothing either
    }
    // One handle serves input and output, hence its read and write access. It is not closed, as
    // the standard handles refer to it until the process ends.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        SetStdHandle(which, nul);
    }
}

void startFinisher(const tstring& folder, const tstring& task) {
    // The returned handle is closed at once and nobody waits: the finisher goes on by itself,
    // outside the caller's job where that is permitted.
    startTask(folder, task, tstring_array(), true);
}

uint32_t runTaskChild(const tstring& folder, const tstring& task, const tstring_array& args) {
    // No breakaway here, so that the child stays in the caller's job while the caller waits for
    // it, without a time limit.
    const OwnedHandle child = startTask(folder, task, args, false);
    THROW_LAST_ERROR_IF(WaitForSingleObject(child.get(), INFINITE) == WAIT_FAILED,
                        &WaitForSingleObject, "WaitForSingleObject() failed");
    DWORD exitCode = 0;
    // Asked only after the wait, as a process still running would report STILL_ACTIVE (259)
    // instead of its own code. A nonzero code is returned, not raised: the caller has to judge it.
    THROW_LAST_ERROR_IF(!GetExitCodeProcess(child.get(), &exitCode), &GetExitCodeProcess,
                        "GetExitCodeProcess() failed");
    return exitCode;
}

uint64_t hashFile(const tstring& path) {
    const OwnedHandle file = openPlainFile(path);
    // Reads pieces of 1 MiB (1 << 20 = 1048576 bytes), so memory use does not grow with the file.
    // A file of 2.5 MiB takes three filled reads and a fourth that returns 0 and ends the loop.
    std::vector<char> buffer(1 << 20);
    ContentHash hash;
    for (DWORD read = readSome(file.get(), buffer, path); read > 0;
         read = readSome(file.get(), buffer, path)) {
        hash.add(buffer.data(), read);
    }
    return hash.value();
}

bool readPlainFile(const tstring& path, std::string& bytes) {
    // No plain file at this path is an ordinary answer: false, with bytes left as they were.
    // Failing to open or read one that passed this check raises instead.
    if (!isPlainFile(path)) {
        return false;
    }
    const OwnedHandle file = openPlainFile(path);
    // A single read of at most 64 bytes, so this suits only short files; what lies beyond is not
    // returned.
    std::vector<char> buffer(64);
    const DWORD read = readSome(file.get(), buffer, path);
    bytes.assign(buffer.data(), read);
    return true;
}

void writeNewFile(const tstring& path, const std::string& bytes) {
    // CREATE_NEW fails when anything has that name already, so no existing file is overwritten.
    // Share mode 0 keeps others from opening the file until it is written and closed.
    const OwnedHandle file(
        CreateFileW(LongPath::systemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    THROW_LAST_ERROR_IF(!file.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    DWORD written = 0;
    THROW_LAST_ERROR_IF(
        !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size(),
        &WriteFile, "WriteFile(" << path << ") failed");
}

tstring fileStamp(const tstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A file whose attributes cannot be read has an empty stamp and raises nothing, so callers
    // must tell "" from a real stamp.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return tstring();
    }
    // Windows gives size and time as two 32-bit halves: a high part of 1 and a low part of 5 make
    // 4294967296 + 5 = 4294967301. The cast comes before the shift because shifting a 32-bit value
    // by 32 is undefined.
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const uint64_t time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
    return (tstrings::Builder() << size << L" " << time).text();
}

void removeFile(const tstring& path) {
    // INVALID_FILE_ATTRIBUTES has all bits set, the reparse bit too, so a missing file skips this
    // branch and gets its error from the opening below.
    if (!(attributes(path) & FILE_ATTRIBUTE_REPARSE_POINT) && FileTree::isLink(path)) {
        // Wine shows a link to a file as that file, and removes what it leads to.
        THROW_ERROR(tstrings::Builder()
                    << "\"" << path
                    << "\" is a link that this system cannot remove without reaching what it "
                       "points to: remove the link itself");
    }
    // Opens a link as itself, so the link goes and its target stays. All later steps use this one
    // handle: DELETE access is for the removal, the right to write attributes for clearing
    // read-only.
    const OwnedHandle entry(openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    THROW_LAST_ERROR_IF(!entry.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    const DWORD a = attributesOf(entry.get(), path);
    if (a & FILE_ATTRIBUTE_READONLY) {
        // The runtime makes its archives read-only; a read-only file cannot be removed.
        FILE_BASIC_INFO basic{};
        // In FILE_BASIC_INFO a zero means "leave as it is". A file that is only read-only (0x1)
        // would come to 0 and stay read-only; with FILE_ATTRIBUTE_NORMAL it becomes 0x80. The
        // zeroed times remain unchanged for the same reason.
        basic.FileAttributes = (a & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        THROW_LAST_ERROR_IF(
            !SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof(basic)),
            &SetFileInformationByHandle, "SetFileInformationByHandle(" << path << ") failed");
    }
    // This only marks the entry. It goes once its last handle is closed, which is at the return
    // from here at the earliest.
    FILE_DISPOSITION_INFO disposition{TRUE};
    THROW_LAST_ERROR_IF(!SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                                    sizeof(disposition)),
                        &SetFileInformationByHandle,
                        "SetFileInformationByHandle(" << path << ") failed");
}

void renameFile(const tstring& from, const tstring& to) {
    // With no flags, the move fails if the target exists or lies on another volume. Nothing is
    // replaced, and a rename never turns into a copy that others could see half done.
    THROW_LAST_ERROR_IF(
        !MoveFileExW(LongPath::systemPath(from).c_str(), LongPath::systemPath(to).c_str(), 0),
        &MoveFileExW, "MoveFileEx(" << from << ", " << to << ") failed");
}

bool isFolder(const tstring& path) {
    const DWORD a = attributes(path);
    // The test for INVALID_FILE_ATTRIBUTES has to be there: with all its bits set, a missing path
    // would otherwise count as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Unlike isPlainFile, this does not look at the reparse attribute, so a link marked as no folder
// passes.
bool isFile(const tstring& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isPlainFile(const tstring& path) {
    const DWORD a = attributes(path);
    // The cheap look at the path sorts out most entries without opening them. What passes is asked
    // again through its handle and through FileTree::isLink, since a link need not show in the
    // path's attributes. An entry that cannot be opened counts as not plain.
    if (a == INVALID_FILE_ATTRIBUTES ||
        (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return false;
    }
    const OwnedHandle entry(openEntry(path, FILE_READ_ATTRIBUTES));
    return entry.valid() && !(attributesOf(entry.get(), path) & FILE_ATTRIBUTE_REPARSE_POINT) &&
           !FileTree::isLink(path);
}

void makeOwnFolder(const tstring& path) {
    // A folder that exists already is accepted here but has to pass the same checks as a new one.
    // Only the last level is created, so the parent must exist.
    if (!CreateDirectoryW(LongPath::systemPath(path).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        THROW_LAST_ERROR(&CreateDirectoryW, "CreateDirectory(" << path << ") failed");
    }
    // READ_CONTROL is needed for reading the owner further down.
    const OwnedHandle folder(openEntry(path, READ_CONTROL | FILE_READ_ATTRIBUTES));
    THROW_LAST_ERROR_IF(!folder.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    // Wine shows a link of its host only among the attributes of the path.
    const DWORD a = attributesOf(folder.get(), path) | attributes(path);
    // Should the path's attributes be unreadable by now, all their bits are set and the folder is
    // refused here as a link.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        THROW_ERROR(tstrings::Builder() << "\"" << path << "\" is a link, which is not followed");
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        THROW_ERROR(tstrings::Builder() << "\"" << path << "\" is no folder");
    }
    // Anybody might have created the folder beforehand, so one that exists is used only if this
    // user owns it.
    if (!WinToken::ownedByUser(folder.get(), path)) {
        THROW_ERROR(tstrings::Builder() << "\"" << path << "\" is not owned by this user");
    }
}

std::vector<Entry> entriesOf(const tstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE first =
        FindFirstFileW(LongPath::systemPath(FileUtils::joinPath(folder, L"*")).c_str(), &found);
    THROW_LAST_ERROR_IF(first == INVALID_HANDLE_VALUE, &FindFirstFileW,
                        "FindFirstFile(" << folder << ") failed");
    // A search handle is closed with FindClose, not CloseHandle, hence a type other than
    // OwnedHandle.
    const OwnedSearch search(first);
    std::vector<Entry> entries;
    // FindFirstFileW has already delivered the first entry, so it is handled before the next is
    // asked for. Only this level is listed, with bare names.
    do {
        const tstring name = found.cFileName;
        // A caller that descends would go round in circles or climb out through these two. The
        // whole name is compared, so ".cache" stays in the list.
        if (name != L"." && name != L"..") {
            entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileW(search.get(), &found));
    return entries;
}

tstring folderId(const tstring& path) {
    // A link is followed here, unlike in openEntry, so two paths to the same folder get the same
    // id. CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    const OwnedHandle folder(CreateFileW(LongPath::systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    THROW_LAST_ERROR_IF(!folder.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    BY_HANDLE_FILE_INFORMATION info{};
    THROW_LAST_ERROR_IF(!GetFileInformationByHandle(folder.get(), &info),
                        &GetFileInformationByHandle,
                        "GetFileInformationByHandle(" << path << ") failed");
    // Volume serial number and file index, as in "1234:1:42". The index identifies a folder only
    // within its volume, so both are needed, and the colons keep 1 and 42 apart from 14 and 2.
    return (tstrings::Builder() << static_cast<uint64_t>(info.dwVolumeSerialNumber) << L":"
                                << static_cast<uint64_t>(info.nFileIndexHigh) << L":"
                                << static_cast<uint64_t>(info.nFileIndexLow))
        .text();
}

Lock::~Lock() {
    release();
}

void Lock::release() {
    // Clearing the handle makes a second release do nothing, so the destructor may follow an
    // explicit call.
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

bool Lock::take(const tstring& path) {
    // The open handle is the lock: with share mode 0, a second opening fails for as long as it is
    // held. The file's existence means nothing, so it may stay behind, and a process that dies
    // gives the lock up because the system closes its handles.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Somebody else holding the lock is an expected answer, so it gives false; other failures
        // raise.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return false;
        }
        // Puts the code back for THROW_LAST_ERROR, which reads the last error.
        SetLastError(error);
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << path << ") failed");
    }
    // Stored before the check, so that the destructor closes the file if the check throws. Call
    // take() on a Lock that holds nothing, as an earlier handle would be overwritten here.
    handle = file;
    if (attributesOf(file, path) & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        THROW_ERROR(tstrings::Builder() << "\"" << path << "\" is a link or a folder");
    }
    return true;
}

} // namespace ClassDataArchive
