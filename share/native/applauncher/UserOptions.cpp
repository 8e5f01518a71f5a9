/*
 * Builds the path of an application's options file and turns the bytes of such a file into a list
 * of options. The path comes from text alone. Parsing goes line by line and is all or nothing: the
 * first bad line clears the options gathered so far and sets the problem text, so a caller gets
 * options or a problem but not both.
 */
#include "UserOptions.h"

#include "FileUtils.h"

namespace UserOptions {

namespace {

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
    // A file of exactly 65536 bytes is still parsed; one byte more is refused before any line is
    // looked at.
    if (bytes.size() > largestFile) {
        parsed.problem = (tstrings::Builder()
                          << "the file has " << uint64_t(bytes.size()) << " bytes, more than the "
                          << uint64_t(largestFile) << " an options file may have")
                             .text();
        return parsed;
    }
    // compare stops at the end of a shorter text, so an empty file or one of two bytes just does
    // not match and starts at 0.
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int lineNumber = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string line = trimmed(bytes.substr(start, end - start));
        // After a last line without a line feed this is size + 1, which ends the loop as well.
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that the number in a message
        // matches the one an editor shows.
        ++lineNumber;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // A zero byte is valid UTF-8, so it needs a test of its own.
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

} // namespace UserOptions
