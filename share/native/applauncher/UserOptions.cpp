#include "UserOptions.h"

#include <cerrno>
#include <cstring>

#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"

namespace UserOptions {

namespace {

// More than any set of options a person writes by hand; the rest of a larger file is not read
// into the command line.
const size_t largestFile = 64 * 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string trimmed(const std::string& line) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && isBlank(line[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(line[end - 1])) {
        --end;
    }
    return line.substr(begin, end - begin);
}

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

} // namespace

tstring pathFor(const tstring& appDataDir, const tstring& appName) {
    if (appDataDir.empty() || appName.empty()) {
        return tstring();
    }
    return FileUtils::joinPath(FileUtils::joinPath(appDataDir, appName), appName + L".jvmoptions");
}

Parsed parse(const std::string& bytes) {
    Parsed parsed;
    if (bytes.size() > largestFile) {
        parsed.problem = (tstrings::Builder()
                          << "the file has " << uint64_t(bytes.size()) << " bytes, more than the "
                          << uint64_t(largestFile) << " an options file may have")
                             .text();
        return parsed;
    }
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int lineNumber = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string line = trimmed(bytes.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (!tstrings::isUtf8(line) || line.find('\0') != std::string::npos) {
            parsed.options.clear();
            parsed.problem = (tstrings::Builder() << "line " << lineNumber
                                                  << " is not UTF-8 text: save the file as UTF-8")
                                 .text();
            return parsed;
        }
        const tstring option = tstrings::fromUtf8(line);
        if (option[0] != L'-') {
            parsed.options.clear();
            parsed.problem =
                (tstrings::Builder() << "line " << lineNumber << " (" << quoted(option)
                                     << ") is no JVM option: each line must start with '-'")
                    .text();
            return parsed;
        }
        parsed.options.push_back(option);
    }
    return parsed;
}

tstring_array read(const tstring& appName) {
    // Any process of the user can write the file: an elevated one would run what it names (an
    // agent, a library path) with rights the writer does not have.
    if (SysInfo::raisedByConsentPrompt()) {
        TRACE_LOG("User JVM options: none: the process runs elevated, and any process of its "
                  "user can write the file");
        return tstring_array();
    }
    const tstring path =
        pathFor(SysInfo::getEnvVariable(SysInfo::noThrow, L"APPDATA", tstring()), appName);
    if (path.empty()) {
        TRACE_LOG("User JVM options: none: APPDATA names no folder");
        return tstring_array();
    }
    std::string bytes;
    switch (FileUtils::readFileBytes(path, bytes)) {
    case FileUtils::FileRead::Done:
        break;
    case FileUtils::FileRead::OpenFailed:
        if (errno == ENOENT) {
            TRACE_LOG("User JVM options: none: no file " << quoted(path));
            return tstring_array();
        }
        // A file that is there but cannot be opened.
        [[fallthrough]];
    case FileUtils::FileRead::ReadFailed:
        TRACE_LOG("User JVM options: none: " << quoted(path) << " cannot be read: "
                                             << tstrings::fromUtf8(std::strerror(errno)));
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
