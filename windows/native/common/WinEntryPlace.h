// Where an entry on Windows really is: opened as itself, its final place, and the place its path
// would give if nothing but its folder were a link. Whether a path is a link and where a path
// leads (FileTree's isLink and resolvedPath) are answered here, apart from the rest of the file
// tree, so that a program asking only that links no more.
#pragma once

#include "WinHeaders.h"
#include "tstrings.h"

namespace EntryPlace {

// The same place, whatever the case of its names or a trailing separator.
bool samePath(const tstring& a, const tstring& b);
DWORD attributes(const tstring& path);
// Opens the entry itself, or with followLinks what it points to; INVALID_HANDLE_VALUE when it
// cannot, with the system's error.
HANDLE openEntry(const tstring& path, DWORD access, bool followLinks);
// Where the handle's entry really is; path, the way it was opened, gives the drive where the
// system cannot say more than the path within the volume (Wine past MAX_PATH). Empty when
// neither tells.
tstring reachedPath(HANDLE handle, const tstring& path);
// The absolute path, without a trailing separator but a drive's own.
tstring absolute(const tstring& path);
// Where the entry would be if nothing on its way but its folder were a link.
tstring pathThroughFolder(const tstring& path);

} // namespace EntryPlace
