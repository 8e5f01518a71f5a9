/*
 * Composes error messages and logs caught exceptions. The two log functions hand logError a
 * callable instead of a finished text, so that it is composed inside logError's try and a failure
 * there is caught like a failure to log. joinMessages and locationPrefix only build strings and
 * may raise when memory runs out.
 */
#include "ErrorHandling.h"

#include <algorithm>

#include "FileUtils.h"
#include "Log.h"

namespace {

std::string fileNameOf(const char* path) {
    return tstrings::toUtf8(FileUtils::baseName(tstrings::fromUtf8(path)));
}

// The classic locale's white space; bytes of 128 and above never count.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Runs where a failure is being handled, so it never raises: the sinks behind the logger (the
// failure report among them) get a record, a bare one when the full one cannot be composed.
template <class Compose>
void logError(const SourceLocation& location, Compose compose) noexcept {
    try {
        Logger::global().log(
            LogLevel::Error, tstrings::fromUtf8(fileNameOf(location.file)).c_str(), location.line,
            tstrings::fromUtf8(sourceFunctionName(location.function)).c_str(), compose());
        return;
    } catch (...) {
    }
    // The second attempt needs no conversion and no composed text, only the line number. If it
    // raises too, the error is dropped, because leaving a noexcept function by an exception would
    // end the process.
    try {
        Logger::global().log(LogLevel::Error, L"", location.line, L"", tstring());
    } catch (...) {
    }
}

} // namespace

std::string locationPrefix(const SourceLocation& location) {
    return fileNameOf(location.file) + "(" + std::to_string(location.line) + ") at " +
           sourceFunctionName(location.function) + "(): ";
}

// Joins two messages as sentences, without the blanks around the seam: "Failed " and " code 5"
// give "Failed. code 5", while "Failed:" and "code 5" give "Failed: code 5". When a is blank, the
// result is b without its outer blanks.
std::string joinMessages(const std::string& a, const std::string& b) {
    std::string result;
    size_t aEnd = a.size();
    while (aEnd > 0 && isBlank(a[aEnd - 1])) {
        --aEnd;
    }
    result.append(a, 0, aEnd);
    // How many characters were put after a, so that they can be taken off again when b turns out
    // blank: "Failed" and " " give "Failed", not "Failed. ".
    size_t separator = 0;
    if (aEnd > 0) {
        const char last = a[aEnd - 1];
        if (std::string(";.,:!?").find(last) != std::string::npos) {
            result += ' ';
            separator = 1;
        } else {
            result += ". ";
            separator = 2;
        }
    }

    size_t bBegin = 0;
    size_t bEnd = b.size();
    while (bBegin < bEnd && isBlank(b[bBegin])) {
        ++bBegin;
    }
    while (bEnd > bBegin && isBlank(b[bEnd - 1])) {
        --bEnd;
    }
    result.append(b, bBegin, bEnd - bBegin);
    if (bEnd == bBegin) {
        result.resize(result.size() - std::min(separator, result.size()));
    }
    return result;
}

// For a TwError, what() already begins with the place that raised it, while location is the place
// that caught it, so the record holds both.
void logCaughtError(const SourceLocation& location, const std::runtime_error& error) {
    logError(location, [&error]() {
        return (tstrings::Builder()
                << "Exception with message '" << tstrings::fromUtf8(error.what()) << "' caught")
            .text();
    });
}

void logUnknownError(const SourceLocation& location) {
    logError(location, []() { return tstring(L"Unknown exception caught"); });
}
