// Paths longer than the classic 260-character limit: past it the system takes an absolute path
// only in its "\\?\" form.
#pragma once

#include "tstrings.h"

namespace LongPath {

// The path as the system takes it at any length: an absolute path near or past the limit in its
// "\\?\" (or "\\?\UNC\") form, any other path as it is.
tstring systemPath(const tstring& path);
// A path the system gave back, in the form users write.
tstring userPath(const tstring& path);

} // namespace LongPath
