// The Windows half of the user's options: the file read as itself, below a folder that is no
// link, in a process the consent prompt did not raise.
#include "UserOptions.h"

#include <stdexcept>
#include <string>

#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"
#include "WinHeaders.h"
#include "WinLongPath.h"
#include "WinNoFollow.h"

namespace UserOptions {

namespace {

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

bool missing(const tstring& path) {
    if (GetFileAttributesW(LongPath::systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

tstring_array read(const tstring& appName) {
    // Any process of the user can write the file: an elevated one would run what it names (an
    // agent, a library path) with rights the writer does not have.
    if (SysInfo::raisedByConsentPrompt()) {
        TRACE_LOG("User JVM options: none: the process runs elevated, and any process of its "
                  "user can write the file");
        return tstring_array();
    }
    const tstring appData = SysInfo::getEnvVariable(SysInfo::noThrow, L"APPDATA", tstring());
    const tstring path = pathFor(appData, appName);
    if (path.empty()) {
        TRACE_LOG("User JVM options: none: APPDATA names no folder");
        return tstring_array();
    }
    std::string bytes;
    try {
        if (missing(path)) {
            TRACE_LOG("User JVM options: none: no file " << quoted(path));
            return tstring_array();
        }
        // Held while the file is read: a link put in its place would lead the read elsewhere.
        const HeldFolder folder(appData, appName, HeldFolder::IfMissing::Refuse);
        bytes = folder.read(FileUtils::baseName(path), largestFile);
    } catch (const std::runtime_error& e) {
        TRACE_LOG("User JVM options: none: " << quoted(path) << " cannot be read: "
                                             << tstrings::fromUtf8(e.what()));
        return tstring_array();
    }
    const Parsed parsed = parse(bytes);
    if (!parsed.problem.empty()) {
        TRACE_LOG("User JVM options: none: " << quoted(path) << ": " << parsed.problem);
        return tstring_array();
    }
    TRACE_LOG("User JVM options: " << uint64_t(parsed.options.size()) << " from " << quoted(path));
    return parsed.options;
}

} // namespace UserOptions
