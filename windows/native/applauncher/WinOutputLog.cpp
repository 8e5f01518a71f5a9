// The Windows half of the output log: whether a standard handle is usable, the log's folders
// (no links), the old logs' removal and the handles set to the new log.
#include "OutputLog.h"

#include <stdexcept>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "WinHeaders.h"
#include "WinLongPath.h"
#include "WinNoFollow.h"

namespace OutputLog {

namespace {

// Nothing given, or a value that names nothing this process can write to.
bool usable(DWORD stdHandle) {
    const HANDLE handle = GetStdHandle(stdHandle);
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS;
}

tstring_array namesIn(const tstring& folder) {
    tstring_array names;
    WIN32_FIND_DATAW found;
    const HANDLE first =
        FindFirstFileW(LongPath::systemPath(FileUtils::joinPath(folder, L"*")).c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) {
        return names;
    }
    const OwnedSearch search(first);
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search.get(), &found));
    return names;
}

// Old logs go before the new one is made; a log another run still writes cannot be removed
// (it is open without sharing its removal) and stays for a later run.
void removeOldLogs(const HeldFolder& folder, const tstring& appName) {
    for (const tstring& name : toRemove(appName, namesIn(folder.path()))) {
        const tstring path = FileUtils::joinPath(folder.path(), name);
        try {
            folder.remove(name);
            TRACE_LOG("Output log: removed the old log \"" << path << "\"");
        } catch (const std::runtime_error& e) {
            TRACE_LOG("Output log: could not remove the old log \""
                      << path << "\": " << tstrings::fromUtf8(e.what()));
        }
    }
}

} // namespace

void takeUnusedStreams(const tstring& appName) {
    const bool outUsable = usable(STD_OUTPUT_HANDLE);
    const bool errUsable = usable(STD_ERROR_HANDLE);
    if (outUsable && errUsable) {
        TRACE_LOG("Output log: none: standard output and error have their own destination");
        return;
    }
    try {
        const tstring localAppData =
            SysInfo::getEnvVariable(SysInfo::noThrow, L"LOCALAPPDATA", tstring());
        const tstring folder = folderFor(localAppData, appName);
        if (folder.empty()) {
            TRACE_LOG("Output log: none: LOCALAPPDATA names no folder");
            return;
        }
        // Both held until the log is made: a link in the place of either would lead the removal
        // of old logs and the new log elsewhere.
        const HeldFolder appFolder(localAppData, appName, HeldFolder::IfMissing::Make);
        const HeldFolder logFolder(appFolder, FileUtils::baseName(folder),
                                   HeldFolder::IfMissing::Make);
        removeOldLogs(logFolder, appName);
        SYSTEMTIME now;
        GetSystemTime(&now);
        const tstring path = FileUtils::joinPath(
            folder, fileName(appName,
                             {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond},
                             GetCurrentProcessId()));
        // Never closed here: the process's end closes it, after the application's last write.
        const HANDLE log = logFolder.create(FileUtils::baseName(path)).release();
        if (!outUsable) {
            SetStdHandle(STD_OUTPUT_HANDLE, log);
        }
        if (!errUsable) {
            SetStdHandle(STD_ERROR_HANDLE, log);
        }
        TRACE_LOG("Output log: " << (outUsable   ? "standard error"
                                     : errUsable ? "standard output"
                                                 : "standard output "
                                                   "and error")
                                 << " to \"" << path << "\"");
    } catch (const std::runtime_error& e) {
        TRACE_LOG("Output log: none: " << tstrings::fromUtf8(e.what()));
    }
}

} // namespace OutputLog
