/*
 * Adds the long-path prefix or strips it again by editing the text alone, with separate prefixes
 * for drive and network paths; the file system is never asked.
 */
#include "WinLongPath.h"

#include <algorithm>
#include <cstddef>

#include "WinHeaders.h"

namespace {

// Beyond CreateDirectory's limit the system takes only the "\\?\" form of absolute paths.
const size_t classicLimit = MAX_PATH - 12;

const tstring longPrefix = L"\\\\?\\";
const tstring longUncPrefix = L"\\\\?\\UNC\\";

} // namespace

namespace LongPath {

tstring systemPath(const tstring& path) {
    if (path.size() < classicLimit || tstrings::startsWith(path, longPrefix)) {
        return path;
    }
    tstring full = path;
    // The system takes a prefixed path literally, so '/' would no longer separate folders.
    std::replace(full.begin(), full.end(), L'/', L'\\');
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        return longPrefix + full;
    }
    if (tstrings::startsWith(full, L"\\\\")) {
        return longUncPrefix + full.substr(2);
    }
    return path;
}

tstring userPath(const tstring& path) {
    // Tested first, since the shorter prefix matches here too and would leave UNC\server\share.
    if (tstrings::startsWith(path, longUncPrefix)) {
        return L"\\\\" + path.substr(longUncPrefix.size());
    }
    if (tstrings::startsWith(path, longPrefix)) {
        return path.substr(longPrefix.size());
    }
    return path;
}

} // namespace LongPath
