// The parts of the POSIX half of FileTree that its tests reach by themselves: the removal walk,
// which can be watched at each folder it is about to open, and the rename used where a file
// system refuses renameat2's RENAME_NOREPLACE.
#pragma once

#include <functional>

#include "tstrings.h"

namespace PosixFileTree {

// FileTree::removeTree, calling beforeOpening with each entry's path before the entry is opened
// as a folder: whatever that call puts there is what the walk finds (a link in place of a
// folder is removed itself).
void removeTreeWatched(const tstring& path,
                       const std::function<void(const tstring&)>& beforeOpening);

// FileTree::renameIfAbsent where renameat2 cannot keep what exists at to: a file gets the new
// name as a second link before the old one goes, a folder replaces an empty folder this call
// has just made there. Never replaces what was there before; false, with from as it was, when
// something exists at to or appears there meanwhile.
bool renameIfAbsentWithoutRenameat2(const tstring& from, const tstring& to);

} // namespace PosixFileTree
