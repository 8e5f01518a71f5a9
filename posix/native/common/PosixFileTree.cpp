// The POSIX half of whole files and folder trees: UTF-8 file names, symbolic links removed as
// themselves, removal by descriptor, renames that never replace what exists.
#include "FileTree.h"

#include "PosixFileTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace {

std::string native(const tstring& path) {
    return tstrings::toUtf8(path);
}

bool statOf(const tstring& path, struct stat& info, bool followLinks) {
    return (followLinks ? stat(native(path).c_str(), &info) : lstat(native(path).c_str(), &info)) ==
           0;
}

// A descriptor closed at the end of the scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

tstring kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return L"a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return L"a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return L"a device";
    }
    return S_ISDIR(mode) ? L"a folder" : L"an entry of another kind";
}

void writeAll(int fd, const char* data, size_t size, const tstring& path) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        THROW_LAST_ERROR_IF(n <= 0, &write, "write(" << path << ") failed");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeFile(const tstring& path, const std::string& bytes, mode_t mode, int flags = O_TRUNC) {
    Descriptor file(open(native(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
    THROW_LAST_ERROR_IF(file.get() < 0, &open, "open(" << path << ") failed");
    writeAll(file.get(), bytes.data(), bytes.size(), path);
    // A write the system could only complete at the end fails here.
    THROW_LAST_ERROR_IF(close(file.release()) != 0, &close, "close(" << path << ") failed");
}

// The names in the folder open at fd, "." and ".." left out.
std::vector<std::string> namesAt(int fd, const tstring& path) {
    const int copy = dup(fd);
    THROW_LAST_ERROR_IF(copy < 0, &dup, "dup(" << path << ") failed");
    DIR* folder = fdopendir(copy);
    if (!folder) {
        close(copy);
        THROW_LAST_ERROR(&fdopendir, "fdopendir(" << path << ") failed");
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(folder);
    return names;
}

// Removes the entry name of the folder open at parent, and below it through descriptors only:
// each folder is opened without following a link, relative to the folder it was found in, so
// that a folder swapped for a link at any moment is never walked through.
void removeEntry(int parent, const std::string& name, const tstring& path,
                 const std::function<void(const tstring&)>& beforeOpening) {
    if (beforeOpening) {
        beforeOpening(path);
    }
    const Descriptor folder(
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ENOENT) {
            return;
        }
        // A file, a link or anything else that is no folder goes itself.
        THROW_LAST_ERROR_IF(errno != ENOTDIR && errno != ELOOP, &openat,
                            "openat(" << path << ") failed");
        THROW_LAST_ERROR_IF(unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT, &unlinkat,
                            "unlinkat(" << path << ") failed");
        return;
    }
    for (const std::string& entry : namesAt(folder.get(), path)) {
        removeEntry(folder.get(), entry, FileUtils::joinPath(path, tstrings::fromUtf8(entry)),
                    beforeOpening);
    }
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return;
    }
    // Swapped for a link or a file once emptied: that entry goes itself, never what it names.
    THROW_LAST_ERROR_IF(errno != ENOTDIR || unlinkat(parent, name.c_str(), 0) != 0, &unlinkat,
                        "unlinkat(" << path << ") failed");
}

} // namespace

namespace PosixFileTree {

void removeTreeWatched(const tstring& path,
                       const std::function<void(const tstring&)>& beforeOpening) {
    const tstring trimmed = FileUtils::stripTrailingSeparators(path);
    const tstring dir = FileUtils::dirName(trimmed);
    // The path's own folder is reached as the path says; everything below it by descriptor.
    const Descriptor parent(
        open(dir.empty() ? "." : native(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0 && errno == ENOENT) {
        return;
    }
    THROW_LAST_ERROR_IF(parent.get() < 0, &open, "open(" << dir << ") failed");
    removeEntry(parent.get(), native(FileUtils::baseName(trimmed)), trimmed, beforeOpening);
}

bool renameIfAbsentWithoutRenameat2(const tstring& from, const tstring& to) {
    struct stat info;
    THROW_LAST_ERROR_IF(!statOf(from, info, false), &lstat, "lstat(" << from << ") failed");
    const std::string source = native(from);
    const std::string target = native(to);
    if (!S_ISDIR(info.st_mode)) {
        // link never replaces an entry: the file has both names for a moment, then the new one.
        if (link(source.c_str(), target.c_str()) != 0) {
            THROW_LAST_ERROR_IF(errno != EEXIST, &link,
                                "link(" << from << ", " << to << ") failed");
            return false;
        }
        THROW_LAST_ERROR_IF(unlink(source.c_str()) != 0, &unlink, "unlink(" << from << ") failed");
        return true;
    }
    // A folder has no second name; rename replaces an empty folder only, and this one is made
    // here, so that nothing that existed before is replaced.
    if (mkdir(target.c_str(), 0700) != 0) {
        THROW_LAST_ERROR_IF(errno != EEXIST, &mkdir, "mkdir(" << to << ") failed");
        return false;
    }
    if (::rename(source.c_str(), target.c_str()) == 0) {
        return true;
    }
    const int error = errno;
    // The empty folder goes again; what another process put in its place or into it stays.
    rmdir(target.c_str());
    if (error == ENOTEMPTY || error == EEXIST || error == ENOTDIR || error == EISDIR) {
        return false;
    }
    errno = error;
    THROW_LAST_ERROR(&rename, "rename(" << from << ", " << to << ") failed");
}

} // namespace PosixFileTree

namespace FileTree {

bool exists(const tstring& path) {
    struct stat info;
    return statOf(path, info, false);
}

bool isDirectory(const tstring& path) {
    struct stat info;
    return statOf(path, info, true) && S_ISDIR(info.st_mode);
}

bool isFile(const tstring& path) {
    struct stat info;
    return statOf(path, info, true) && S_ISREG(info.st_mode);
}

tstring specialKind(const tstring& path) {
    struct stat entry;
    struct stat target;
    const bool link = statOf(path, entry, false) && S_ISLNK(entry.st_mode);
    if (!statOf(path, target, true)) {
        return L"a link to nothing";
    }
    if (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) {
        return tstring();
    }
    return (link ? L"a link to " : L"") + kindOf(target.st_mode);
}

bool isLink(const tstring& path) {
    struct stat info;
    return statOf(path, info, false) && S_ISLNK(info.st_mode);
}

tstring resolvedPath(const tstring& path) {
    tstring existing = FileUtils::toAbsolutePath(path);
    tstring rest;
    while (!exists(existing) && !FileUtils::dirName(existing).empty()) {
        rest = FileUtils::joinPath(FileUtils::baseName(existing), rest);
        existing = FileUtils::dirName(existing);
    }
    char* resolved = realpath(native(existing).c_str(), nullptr);
    if (!resolved) {
        return path;
    }
    const tstring result = tstrings::fromUtf8(resolved);
    free(resolved);
    return FileUtils::joinPath(result, rest);
}

FileId idOf(const tstring& path, bool followLinks) {
    struct stat info;
    THROW_LAST_ERROR_IF(!statOf(path, info, followLinks), &stat, "stat(" << path << ") failed");
    FileId id;
    id.volume = static_cast<uint64_t>(info.st_dev);
    id.index = static_cast<uint64_t>(info.st_ino);
    return id;
}

FileId fileId(const tstring& path) {
    return idOf(path, false);
}

FileId targetId(const tstring& path) {
    return idOf(path, true);
}

FileReader::FileReader(const tstring& path) : path(path), handle(-1) {
    // Told before it is opened, since opening a device may already do something; told again
    // from what was opened, which may have replaced the file since.
    const tstring kind = specialKind(path);
    if (!kind.empty()) {
        refuseSpecial(path, kind);
    }
    Descriptor file(open(native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    THROW_LAST_ERROR_IF(file.get() < 0, &open, "open(" << path << ") failed");
    struct stat info;
    THROW_LAST_ERROR_IF(fstat(file.get(), &info) != 0, &fstat, "fstat(" << path << ") failed");
    if (!S_ISREG(info.st_mode)) {
        refuseSpecial(path, kindOf(info.st_mode));
    }
    length = static_cast<uint64_t>(info.st_size);
    handle = file.release();
}

FileReader::~FileReader() {
    close(static_cast<int>(handle));
}

std::string FileReader::read(uint64_t offset, size_t count) const {
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(static_cast<int>(handle), &bytes[done], count - done,
                                static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        THROW_LAST_ERROR_IF(n < 0, &pread, "pread(" << path << ") failed");
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

void writeBytes(const tstring& path, const std::string& bytes) {
    writeFile(path, bytes, 0666);
}

void writeNewPrivateFile(const tstring& path, const std::string& bytes) {
    // O_EXCL with O_NOFOLLOW: an entry planted at the name is never written through.
    writeFile(path, bytes, 0600, O_EXCL | O_NOFOLLOW);
}

void copyFile(const tstring& from, const tstring& to) {
    const std::string bytes = readBytes(from);
    struct stat info;
    THROW_LAST_ERROR_IF(!statOf(from, info, true), &stat, "stat(" << from << ") failed");
    makeDirs(FileUtils::dirName(to));
    writeFile(to, bytes, info.st_mode & 0777);
}

tstring_array makeDirs(const tstring& path) {
    if (path.empty() || isDirectory(path)) {
        return tstring_array();
    }
    tstring_array created = makeDirs(FileUtils::dirName(path));
    if (mkdir(native(path).c_str(), 0777) == 0) {
        created.push_back(path);
    } else if (errno != EEXIST || !isDirectory(path)) {
        THROW_LAST_ERROR(&mkdir, "mkdir(" << path << ") failed");
    }
    return created;
}

bool makeNewDir(const tstring& path) {
    if (mkdir(native(path).c_str(), 0777) == 0) {
        return true;
    }
    THROW_LAST_ERROR_IF(errno != EEXIST, &mkdir, "mkdir(" << path << ") failed");
    return false;
}

bool removeEmptyDir(const tstring& path) {
    return !isLink(path) && rmdir(native(path).c_str()) == 0;
}

void removeTree(const tstring& path) {
    PosixFileTree::removeTreeWatched(path, nullptr);
}

bool renameIfAbsent(const tstring& from, const tstring& to) {
    // renameat2 with RENAME_NOREPLACE checks and renames in one step; a plain rename would
    // replace a file or an empty folder at to.
    if (renameat2(AT_FDCWD, native(from).c_str(), AT_FDCWD, native(to).c_str(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // Some network and FUSE file systems know no such flag.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        return PosixFileTree::renameIfAbsentWithoutRenameat2(from, to);
    }
    THROW_LAST_ERROR(&renameat2, "renameat2(" << from << ", " << to << ") failed");
}

tstring_array entryNames(const tstring& dir) {
    DIR* folder = opendir(native(dir).c_str());
    THROW_LAST_ERROR_IF(!folder, &opendir, "opendir(" << dir << ") failed");
    tstring_array names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(tstrings::fromUtf8(name));
        }
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t fileSize(const tstring& path) {
    struct stat info;
    THROW_LAST_ERROR_IF(!statOf(path, info, true), &stat, "stat(" << path << ") failed");
    return static_cast<uint64_t>(info.st_size);
}

} // namespace FileTree
