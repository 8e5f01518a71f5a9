// This process's access token and the owners of what it opens, through advapi32, which the
// launchers load from the system folder only when they ask.
#pragma once

#include "WinHeaders.h"

#include <string>

#include "tstrings.h"

namespace WinToken {

// This process's token information of one class, in a buffer of its size; raises an error when
// it cannot be read.
std::string information(TOKEN_INFORMATION_CLASS what);

// The object's owner is this process's user; raises an error naming the path when it cannot be
// told.
bool ownedByUser(HANDLE object, const tstring& path);

} // namespace WinToken
