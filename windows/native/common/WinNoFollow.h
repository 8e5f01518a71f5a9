// Folders and files below the user's own folders (APPDATA, LOCALAPPDATA), opened as themselves:
// any process of the user can put a junction or a link there that would lead the launcher's
// reads and writes elsewhere.
#pragma once

#include <cstddef>
#include <string>

#include "OwnedHandle.h"
#include "tstrings.h"

// A folder opened as itself and held: while held it cannot be renamed or removed, so its path
// leads to it and to nothing else. Its entries are reached by name, each refused when it is a
// link: one the system shows as such (a junction, a symbolic link), or one whose entry is not
// where its name is (Wine shows a link of its host only so).
class HeldFolder {
public:
    enum class IfMissing { Make, Refuse };
    // The folder name in parent, one of the user's own folders, which may itself be reached
    // through links (a redirected folder is). Raises an error naming the path when it is a
    // link, no folder, missing (and not to be made) or cannot be opened.
    HeldFolder(const tstring& parent, const tstring& name, IfMissing ifMissing);
    // The folder name in this one, the same way.
    HeldFolder(const HeldFolder& parent, const tstring& name, IfMissing ifMissing);
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    const tstring& path() const { return folderPath; }
    // The bytes of the plain file name, at most limit + 1 of them, so that a caller sees a
    // larger file as one. Raises an error naming the path when it is a link, a folder or
    // cannot be read.
    std::string read(const tstring& name, size_t limit) const;
    // Removes the file name, a link the system shows as itself; raises an error naming the path
    // when it cannot, or when it leads elsewhere in a way only its final place shows.
    void remove(const tstring& name) const;
    // A new file name, never one that is there (a link among them), open for writing and
    // shared for reading; raises an error naming the path when it cannot be made.
    OwnedHandle create(const tstring& name) const;

private:
    HeldFolder(const tstring& path, IfMissing ifMissing, const tstring& expectedPlace);
    tstring pathOf(const tstring& name) const;
    // Raises an error naming the path when the entry is a link.
    void refuseLink(HANDLE entry, const tstring& name) const;

    tstring folderPath;
    tstring place; // where the system says the folder is
    OwnedHandle handle;
};
