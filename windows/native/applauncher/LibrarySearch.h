// The process's library search: the system folder and the folders the launcher adds for the
// runtime and the application, never the exe's folder, the current folder or PATH, where
// anybody who can write beside the image could plant a library.
#pragma once

#include "WinHeaders.h" // DWORD

#include "tstrings.h"

namespace LibrarySearch {

// The first act of both entry points, before anything can load a library: every later load
// that names no search of its own searches only the system folder and the added folders. It
// cannot raise, as it runs before the failure report exists: restricted() tells the outcome.
void restrict() noexcept;

// Inside the failure report's reach: true when restrict() made the search safe, false on a
// system without SetDefaultDllDirectories (Windows Vista, Windows 7 without KB2533623), which
// keeps its own search; throws when the call failed.
bool restricted();

// Adds dir to the searched folders for the rest of the process (AddDllDirectory, looked up at
// run time); throws when the system lacks the call or refuses the folder.
void addFolder(const tstring& dir);

// A library loaded by full path with these finds its imports in its own folder, the added
// folders and the system folder only.
const DWORD loadFlags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;
extern const char loadFlagsName[];

} // namespace LibrarySearch
