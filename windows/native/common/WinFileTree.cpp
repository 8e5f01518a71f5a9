// The Windows half of whole files and folder trees. Entries are removed through a handle opened
// on the entry itself, checked to be the very entry the walk reached by name, so that a link is
// never followed and nothing that replaces an entry meanwhile is removed in its place. Whether
// a path is a link and where it leads are answered in WinEntryPlace.
#include "FileTree.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "WinEntryPlace.h"
#include "WinLongPath.h"

namespace {

using EntryPlace::attributes;
using EntryPlace::openEntry;
using EntryPlace::pathThroughFolder;
using EntryPlace::reachedPath;
using EntryPlace::samePath;
using LongPath::systemPath;
using tstrings::quoted;

struct Entry {
    tstring name;
    bool isDirectory;
};

// The folder's entries but "." and ".."; the search is closed before any of them is used.
std::vector<Entry> entriesOf(const tstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(systemPath(FileUtils::joinPath(dir, L"*")).c_str(), &found);
    // A folder that cannot be listed throws rather than passing for an empty one.
    THROW_LAST_ERROR_IF(search == INVALID_HANDLE_VALUE, &FindFirstFileW,
                        "FindFirstFile(" << dir << ") failed");
    std::vector<Entry> entries;
    do {
        const tstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            // The name is copied out because the next FindNextFileW overwrites found. The
            // directory attribute is the entry's own, so a link to a folder counts as a directory
            // here.
            entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

// The volume's serial number and the file index together identify an entry, so two hard links to
// one file give the same id although their paths differ. With followLinks the id is that of what a
// link leads to.
FileTree::FileId idOf(const tstring& path, bool followLinks) {
    const OwnedHandle entry(openEntry(path, FILE_READ_ATTRIBUTES, followLinks));
    THROW_LAST_ERROR_IF(!entry.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    BY_HANDLE_FILE_INFORMATION info{};
    THROW_LAST_ERROR_IF(!GetFileInformationByHandle(entry.get(), &info),
                        &GetFileInformationByHandle,
                        "GetFileInformationByHandle(" << path << ") failed");
    FileTree::FileId id;
    id.volume = info.dwVolumeSerialNumber;
    // The index comes in two halves of 32 bits: high 1 and low 2 give 4294967298. The cast comes
    // first because shifting a 32-bit value by 32 is undefined.
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

// What the open entry is when it is no regular file or folder, in words; empty when it is one.
tstring kindOfOpened(HANDLE entry) {
    switch (GetFileType(entry)) {
    case FILE_TYPE_DISK:
        return tstring();
    case FILE_TYPE_CHAR:
        return L"a device";
    case FILE_TYPE_PIPE:
        return L"a FIFO";
    default:
        return L"an entry of another kind";
    }
}

FILE_ATTRIBUTE_TAG_INFO attributesOf(HANDLE entry, const tstring& path) {
    // Asked of the handle, not of the path, so the answer belongs to the entry that was opened
    // even if its name has been given to another since.
    FILE_ATTRIBUTE_TAG_INFO info{};
    THROW_LAST_ERROR_IF(
        !GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof(info)),
        &GetFileInformationByHandleEx, "GetFileInformationByHandleEx(" << path << ") failed");
    return info;
}

// Marks the entry behind the handle for deletion when the last handle on it closes.
void deleteOnClose(HANDLE entry, const tstring& path, DWORD attributes) {
    // The system refuses to mark a read-only entry for deletion, so that attribute goes first.
    // FILE_ATTRIBUTE_NORMAL is added because a value of 0, left when read-only was the only
    // attribute, would mean "change nothing". The result is not checked here: if the attribute
    // stays, the marking below fails and throws.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
    }
    // The entry is only marked here; it goes when the caller's handle closes, provided no one else
    // has it open.
    FILE_DISPOSITION_INFO disposition{TRUE};
    THROW_LAST_ERROR_IF(
        !SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition)),
        &SetFileInformationByHandle, "Removing " << path << " failed");
}

// The names in the folder open behind the handle but "." and "..".
tstring_array namesIn(HANDLE folder, const tstring& path) {
    tstring_array names;
    std::vector<LONGLONG> buffer(8192); // aligned as the entries need
    for (;;) {
        // Each call goes on where the last one on this handle ended and fills the buffer with a
        // batch of entries. ERROR_NO_MORE_FILES is the normal end, not a failure. All names are
        // gathered before returning, so the caller can remove entries without disturbing the
        // listing.
        if (!GetFileInformationByHandleEx(folder, FileFullDirectoryInfo, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
            THROW_LAST_ERROR_IF(GetLastError() != ERROR_NO_MORE_FILES,
                                &GetFileInformationByHandleEx,
                                "GetFileInformationByHandleEx(" << path << ") failed");
            return names;
        }
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            // FileName has no ending null and its length is in bytes: 10 bytes are 5 characters.
            const tstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                names.push_back(name);
            }
            // An offset of 0 ends this batch, not the folder; the outer loop then asks for the
            // next one.
            if (info->NextEntryOffset == 0) {
                break;
            }
            at += info->NextEntryOffset;
        }
    }
}

// Removes the entry at path, which must really be at expected: a folder with what it holds, a
// link or a file by itself.
void removeEntry(const tstring& path, const tstring& expected) {
    // Each right serves a later step: DELETE for the marking, FILE_LIST_DIRECTORY for namesIn, and
    // FILE_WRITE_ATTRIBUTES for clearing read-only. A link is opened as itself.
    const OwnedHandle entry(openEntry(
        path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, false));
    THROW_LAST_ERROR_IF(!entry.valid(), &CreateFileW, "CreateFile(" << path << ") failed");
    const tstring reached = reachedPath(entry.get(), path);
    THROW_LAST_ERROR_IF(reached.empty(), &GetFinalPathNameByHandleW,
                        "GetFinalPathNameByHandle(" << path << ") failed");
    // Compared before anything is listed or marked. Were the handle on a link's target, the steps
    // below would empty and remove what the link points to.
    if (!samePath(reached, expected)) {
        THROW_ERROR(tstrings::Builder()
                    << quoted(path)
                    << " is a link that this system cannot remove without reaching what it "
                       "points to, "
                    << quoted(reached) << ": remove the link itself");
    }
    const DWORD attributes = attributesOf(entry.get(), path).FileAttributes;
    // A link to a folder has both attributes. It is not entered, so only the link goes and the
    // folder behind it keeps its contents.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const tstring& name : namesIn(entry.get(), path)) {
            // The expected place grows by the same name as the path, so each child is held to its
            // place under the folder just checked. The child's handle closes when the call
            // returns, so the child is gone before its folder is marked; the system refuses to
            // mark a folder that still holds something.
            removeEntry(FileUtils::joinPath(path, name), FileUtils::joinPath(expected, name));
        }
    }
    deleteOnClose(entry.get(), path, attributes);
}

void writeFile(const tstring& path, const std::string& bytes, DWORD disposition, DWORD attributes) {
    // Sharing nothing keeps others from opening the file while it is half written. The disposition
    // decides what happens to an existing file: CREATE_ALWAYS empties it, CREATE_NEW fails.
    const OwnedHandle file(CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                       disposition, attributes, nullptr));
    if (!file.valid()) {
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << path << ") failed");
    }
    DWORD written = 0;
    // A short write counts as a failure too, even though WriteFile itself reports success.
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        THROW_LAST_ERROR(&WriteFile, "WriteFile(" << path << ") failed");
    }
}

} // namespace

namespace FileTree {

bool isDirectory(const tstring& path) {
    const DWORD a = attributes(path);
    // The attributes are those of the entry itself, so a link to a folder is a directory here even
    // when its target is gone.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const tstring& path) {
    const DWORD a = attributes(path);
    // The attributes are checked first, so a missing path is answered without opening anything. A
    // link to a regular file passes as a file, because specialKind returns empty for it.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
           specialKind(path).empty();
}

tstring specialKind(const tstring& path) {
    const DWORD a = attributes(path);
    // An entry with attributes and no reparse point is settled without being opened, which is the
    // common case.
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return tstring();
    }
    // A link, or what the system lists but cannot give attributes of (Wine's view of a FIFO, a
    // device or a socket): what it leads to tells, opened for its attributes only.
    const OwnedHandle target(openEntry(path, FILE_READ_ATTRIBUTES, true));
    if (!target.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? L"a link to nothing"
                   : L"an entry that cannot be opened as a file";
    }
    const tstring kind = kindOfOpened(target.get());
    const bool link = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    // A link whose target is a regular file or folder is nothing special and gives an empty text;
    // one that leads to a device gives "a link to a device".
    return kind.empty() || !link ? kind : L"a link to " + kind;
}

bool exists(const tstring& path) {
    // A link counts as existing even when what it points to does not.
    return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

FileId fileId(const tstring& path) {
    // For a link this is the id of the link itself, where targetId gives that of its target; for
    // any other entry the two agree.
    return idOf(path, false);
}

FileId targetId(const tstring& path) {
    return idOf(path, true);
}

FileReader::FileReader(const tstring& path)
    : path(path), handle(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
    // Told before it is opened, since opening a device may already do something; told again
    // from what was opened, which may have replaced the file since.
    const tstring kind = specialKind(path);
    if (!kind.empty()) {
        refuseSpecial(path, kind);
    }
    // Sharing only reading means that no one can open the file for writing or deletion while the
    // reader lives, so the length taken below stays right.
    OwnedHandle file(CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << path << ") failed");
    }
    const tstring opened = kindOfOpened(file.get());
    if (!opened.empty()) {
        refuseSpecial(path, opened);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        THROW_LAST_ERROR(&GetFileSizeEx, "GetFileSizeEx(" << path << ") failed");
    }
    length = static_cast<uint64_t>(size.QuadPart);
    // The handle is handed over only after every check. A constructor that throws never reaches
    // the destructor, so until then the local holder has to close the file.
    handle = reinterpret_cast<intptr_t>(file.release());
}

FileReader::~FileReader() {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::string FileReader::read(uint64_t offset, size_t count) const {
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
        // The position travels with each call, so reads do not depend on one another or on their
        // order. It is split into halves: an offset of 5 GiB gives OffsetHigh 1 and Offset
        // 0x40000000.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD n = 0;
        // At most 16 MiB at a time keeps the length within a DWORD for any count: 40 MiB are read
        // as 16, 16 and 8.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1 << 24));
        if (!ReadFile(reinterpret_cast<HANDLE>(handle), &bytes[done], chunk, &n, &at)) {
            // With a position given, reading at or past the end fails with this error instead of
            // returning 0 bytes. Both endings stop the loop, and the result is shorter than count,
            // or empty.
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            THROW_LAST_ERROR(&ReadFile, "ReadFile(" << path << ") failed");
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    bytes.resize(done);
    return bytes;
}

void writeBytes(const tstring& path, const std::string& bytes) {
    writeFile(path, bytes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

void writeNewPrivateFile(const tstring& path, const std::string& bytes) {
    // CREATE_NEW: an entry planted at the name is never written through. The file takes the
    // folder's inherited permissions.
    writeFile(path, bytes, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY);
}

void copyFile(const tstring& from, const tstring& to) {
    // Through the reader, so that only a regular file is ever copied.
    const FileReader source(from);
    // The source is already open by now, so one that is refused leaves no new folders behind.
    makeDirs(FileUtils::dirName(to));
    // The source is still open and shares only reading, so copying a file onto itself fails here,
    // before CREATE_ALWAYS could empty it.
    const OwnedHandle file(CreateFileW(systemPath(to).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << to << ") failed");
    }
    for (uint64_t offset = 0;;) {
        // Only an empty chunk ends the copy, so a file of 2.5 MiB takes four reads: 1, 1 and 0.5
        // MiB, then nothing. An empty source still creates an empty file.
        const std::string chunk = source.read(offset, 1 << 20);
        if (chunk.empty()) {
            return;
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written,
                       nullptr) ||
            written != chunk.size()) {
            THROW_LAST_ERROR(&WriteFile, "WriteFile(" << to << ") failed");
        }
        offset += chunk.size();
    }
}

tstring_array makeDirs(const tstring& path) {
    if (path.empty() || isDirectory(path)) {
        return tstring_array();
    }
    // Parents are made first, so the result lists just the folders this call made, outermost
    // first. If only C:\a exists, C:\a\b\c gives C:\a\b and then C:\a\b\c.
    tstring_array created = makeDirs(FileUtils::dirName(path));
    if (CreateDirectoryW(systemPath(path).c_str(), nullptr)) {
        // If the name was taken between the check and the call, it is accepted but not listed,
        // since this call did not make it.
        created.push_back(path);
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        THROW_LAST_ERROR(&CreateDirectoryW, "CreateDirectory(" << path << ") failed");
    }
    return created;
}

bool makeNewDir(const tstring& path) {
    // Creating is also the test for existence, in one step: of several callers racing for a name,
    // just one gets true. A file of that name gives false as well.
    if (CreateDirectoryW(systemPath(path).c_str(), nullptr)) {
        return true;
    }
    THROW_LAST_ERROR_IF(GetLastError() != ERROR_ALREADY_EXISTS, &CreateDirectoryW,
                        "CreateDirectory(" << path << ") failed");
    return false;
}

bool removeEmptyDir(const tstring& path) {
    const OwnedHandle entry(
        openEntry(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, false));
    // A link that the system followed on opening is turned down here, as in removeEntry, but with
    // false instead of an error.
    if (!entry.valid() || !samePath(reachedPath(entry.get(), path), pathThroughFolder(path))) {
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    FILE_DISPOSITION_INFO disposition{TRUE};
    try {
        // The conditions run in order and the marking comes last. An entry that arrives after the
        // listing is not lost, because the system itself refuses to mark a folder that is not
        // empty. The folder goes when entry closes on return.
        return GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info,
                                            sizeof(info)) &&
               (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               namesIn(entry.get(), path).empty() &&
               SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                          sizeof(disposition));
    } catch (const std::runtime_error&) {
        // namesIn throws when the listing fails; here that only means the folder was not removed.
        return false;
    }
}

void removeTree(const tstring& path) {
    if (attributes(path) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    // Links in the folders above are allowed for, since pathThroughFolder resolves them; only the
    // last name must be reached as itself.
    removeEntry(path, pathThroughFolder(path));
    // Marking can succeed while another program still has the entry open, and the entry then
    // outlasts this handle, so the name is looked up once more.
    if (exists(path)) {
        THROW_ERROR(tstrings::Builder()
                    << quoted(path) << " is still there: something in it is still in use");
    }
}

bool renameIfAbsent(const tstring& from, const tstring& to) {
    // Flags of 0 neither replace an existing target nor copy to another volume; both cases fail.
    if (MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), 0)) {
        return true;
    }
    // Kept at once because the attribute query below may overwrite it; it is set again before the
    // throw, which reports the last error. Whenever the target exists the answer is false,
    // whatever made the move fail.
    const DWORD error = GetLastError();
    if (attributes(to) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    SetLastError(error);
    THROW_LAST_ERROR(&MoveFileExW, "MoveFileEx(" << from << ", " << to << ") failed");
}

tstring_array entryNames(const tstring& dir) {
    tstring_array names;
    for (const Entry& entry : entriesOf(dir)) {
        names.push_back(entry.name);
    }
    // Sorted by character code, so the order does not depend on the file system; capitals come
    // before small letters, "B" before "a".
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t fileSize(const tstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(systemPath(path).c_str(), GetFileExInfoStandard, &data)) {
        THROW_LAST_ERROR(&GetFileAttributesExW, "GetFileAttributesEx(" << path << ") failed");
    }
    // The size is read without opening the file, so one that others hold open can be asked too.
    // High 1 and low 0 make 4294967296 bytes.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace FileTree
