/*
 * Names the log files of an application's runs and picks the old ones to remove. The two halves
 * depend on each other: fileName pads the time fields so that names sort by time, and toRemove
 * relies on that order instead of reading file dates. Nothing here touches the disk.
 */
#include "OutputLog.h"

#include <algorithm>

#include "FileUtils.h"

namespace OutputLog {

namespace {

tstring digits(unsigned value, size_t width) {
    // Pads only, never cuts: 7 at width 2 gives "07".
    tstring text = (tstrings::Builder() << uint32_t(value)).text();
    while (text.size() < width) {
        text.insert(text.begin(), L'0');
    }
    return text;
}

bool isLogOf(const tstring& appName, const tstring& name) {
    const tstring prefix = tstrings::toLower(appName + L"-");
    const tstring lower = tstrings::toLower(name);
    // The 4 is the length of ".log"; at least one character must stand between prefix and ending.
    return lower.size() > prefix.size() + 4 && tstrings::startsWith(lower, prefix) &&
           tstrings::endsWith(lower, L".log") &&
           std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(prefix.size()), lower.end() - 4,
                       [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'-'; });
}

} // namespace

tstring folderFor(const tstring& localAppDataDir, const tstring& appName) {
    if (localAppDataDir.empty() || appName.empty()) {
        return tstring();
    }
    return FileUtils::PathBuilder(localAppDataDir) << appName << L"logs";
}

tstring fileName(const tstring& appName, const When& when, uint32_t processId) {
    return appName + L"-" + digits(when.year, 4) + digits(when.month, 2) + digits(when.day, 2) +
           L"-" + digits(when.hour, 2) + digits(when.minute, 2) + digits(when.second, 2) + L"-" +
           (tstrings::Builder() << processId).text() + L".log";
}

tstring_array toRemove(const tstring& appName, tstring_array names) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&appName](const tstring& name) { return !isLogOf(appName, name); }),
                names.end());
    std::sort(names.begin(), names.end(), [](const tstring& a, const tstring& b) {
        return tstrings::toLower(a) < tstrings::toLower(b);
    });
    // Leaves room for the log about to be made: with keptRuns 5 and seven logs found, 4 stay and
    // the first three are returned.
    const size_t keep = keptRuns - 1;
    if (names.size() <= keep) {
        return tstring_array();
    }
    names.resize(names.size() - keep);
    return names;
}

} // namespace OutputLog
