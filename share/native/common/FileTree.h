// Whole files and folder trees: reading, writing, copying, listing and removing them. Paths may
// be longer than the classic 260-character limit. Removing never goes through a link (a symbolic
// link, a junction or any other entry that stands for something elsewhere).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tstrings.h"

namespace FileTree {

bool exists(const tstring& path);
bool isDirectory(const tstring& path);
// A regular file, links followed: never a folder, a FIFO, a socket or a device.
bool isFile(const tstring& path);
// What the entry is when it is neither a folder nor a regular file, links followed, in words
// ("a FIFO", "a link to a device", "a link to nothing"...); empty for a folder or a regular
// file. A path that leads nowhere is a link to nothing.
tstring specialKind(const tstring& path);
// Raises the error that refuses to read the entry, which specialKind says is kind.
[[noreturn]] void refuseSpecial(const tstring& path, const tstring& kind);
// The entry is a link to somewhere else, to a file or a folder (a dangling one included).
bool isLink(const tstring& path);
// The absolute path with every link on it followed, for the part of it that exists; the rest
// follows as given. The path itself when the system cannot tell.
tstring resolvedPath(const tstring& path);

// Tells two names of one file or folder from two entries.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId& other) const {
        return volume == other.volume && index == other.index;
    }
    bool operator!=(const FileId& other) const { return !(*this == other); }
    // Any order at all, so that files can be looked up by what they are.
    bool operator<(const FileId& other) const {
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};
// Whether the two paths lead to one file or folder, every link followed.
bool sameTarget(const tstring& a, const tstring& b);
FileId fileId(const tstring& path);
// The same for what the path leads to, every link followed.
FileId targetId(const tstring& path);

// A regular file open for reading. Anything else (a FIFO, a device, a folder) is refused by
// name without being read, and without waiting for a writer, also when it replaces the file
// between a check and the opening.
class FileReader {
public:
    explicit FileReader(const tstring& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    // The size when the file was opened.
    uint64_t size() const { return length; }
    // The count bytes at offset, fewer only where the file ends.
    std::string read(uint64_t offset, size_t count) const;

private:
    tstring path;
    intptr_t handle;
    uint64_t length = 0;
};

// The whole of a regular file, read through a FileReader.
std::string readBytes(const tstring& path);
void writeBytes(const tstring& path, const std::string& bytes);
// Creates the file, which must not exist yet, readable by this user only (on Windows: with the
// folder's inherited permissions), and writes the bytes into it.
void writeNewPrivateFile(const tstring& path, const std::string& bytes);
void copyFile(const tstring& from, const tstring& to);
// Creates the folder and every missing folder above it; returns the folders it created,
// outermost first.
tstring_array makeDirs(const tstring& path);
// Creates the folder, whose parent must exist; false, with nothing changed, when something
// exists at the path already.
bool makeNewDir(const tstring& path);
// Removes the folder when it is empty; false when it is missing, not empty or cannot go.
bool removeEmptyDir(const tstring& path);
// Removes the folder with everything in it; a missing folder is no error. A link is removed
// itself, never what it points to; where the system cannot remove a link without reaching its
// target, removing stops with an error that names it and the link stays.
void removeTree(const tstring& path);
// Renames a file or folder; an existing entry at to is never replaced.
void rename(const tstring& from, const tstring& to);
// As rename, but false, with nothing changed, when something exists at to.
bool renameIfAbsent(const tstring& from, const tstring& to);
// The names of the folder's own entries, files and folders, in sorted order.
tstring_array entryNames(const tstring& dir);
// The files below the folder as paths relative to it, in sorted order, links followed; a link
// back to a folder on the way raises an error that names both, and entries that are neither
// regular files nor folders (FIFOs, devices, links to nothing) one that names each of them.
tstring_array listFiles(const tstring& dir);
// The same, with the folders below it that hold nothing, as paths relative to it.
struct Listing {
    tstring_array files;
    tstring_array emptyFolders;
};
Listing listTree(const tstring& dir);
uint64_t fileSize(const tstring& path);
// Copies every file below from to the same relative path below to, calling progress after each
// with the number copied so far, and makes the empty folders there too; returns the number of
// files.
size_t copyTree(const tstring& from, const tstring& to,
                const std::function<void(size_t)>& progress = nullptr);

} // namespace FileTree
