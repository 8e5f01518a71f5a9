/*
 * Builds log records and hands them to a replaceable sink, which by default writes two UTF-8 lines
 * per record to standard output. Callers get the logger from Logger::global(), which puts a sink
 * in place and works out the process name on first use; Logger::log then fills a LogRecord and
 * delivers it under one recursive mutex shared with the appender accessors. TraceScope sends an
 * entering and an exiting record through the same path. Text that cannot be converted or formatted
 * costs the record.
 */
#include "Log.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "FileUtils.h"
#include "SysInfo.h"
#include "TextStream.h"

namespace {

StreamLogAppender defaultAppender(stdout);

// Appender changes and deliveries are serialised: the relaunch worker thread may log while the
// frame swaps appenders on the main thread. Recursive because a sink may log itself.
std::recursive_mutex& appenderMutex() {
    // Built on the first call, so a lock taken during another file's static initialisation already
    // finds a mutex.
    static std::recursive_mutex mutex;
    return mutex;
}

wchar_t processName[260] = L"Unknown";

enum ProcessNameState : int32_t { NotComputed = 0, Computing = 1, Computed = 2 };
// Moves NotComputed, Computing, Computed. The middle state stops Logger::global() from recursing
// when the module-path query logs.
int32_t processNameState = NotComputed;
tstring (*processModulePath)() = &SysInfo::getCurrentModulePath;

void computeProcessName() {
    tstring name;
    try {
        name = FileUtils::baseName(processModulePath());
    } catch (const std::runtime_error&) {
        name = L"Unknown";
    }
    // The buffer holds 260 characters, so at most 259 of the name are kept and the terminator
    // still fits.
    name = name.substr(0, 259);
    name.copy(processName, name.size());
    processName[name.size()] = L'\0';
}

} // namespace

tstring logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Trace:
        return L"TRACE";
    case LogLevel::Info:
        return L"INFO";
    case LogLevel::Warning:
        return L"WARNING";
    case LogLevel::Error:
        return L"ERROR";
    }
    return L"UNKNOWN";
}

// Finds the '(' of the parameter list, then walks back to the last space outside template
// brackets, which ends the return type. For "void ns::Foo<int>::bar(int)" the walk stops at the
// space after "void" and yields "ns::Foo<int>::bar". Text without such a '(' comes back whole.
std::string sourceFunctionName(const char* prettyFunction) {
    const std::string pretty = prettyFunction;
    // The parameter list opens at the first '(' outside template brackets; "(anonymous
    // namespace)" style prefixes of other compilers are skipped by requiring a name before it.
    int depth = 0;
    size_t open = std::string::npos;
    for (size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == '(' && depth == 0 && i > 0 && pretty[i - 1] != ' ' &&
                   pretty.compare(i >= 8 ? i - 8 : 0, 8, "operator") != 0) {
            open = i;
            break;
        }
    }
    if (open == std::string::npos) {
        return pretty;
    }
    depth = 0;
    size_t start = 0;
    // Starts at the character before the '(' and ends after index 0, where start stays 0 for a
    // name with no return type. Going backwards, '>' opens a bracket pair and '<' closes it.
    for (size_t i = open; i-- > 0;) {
        const char c = pretty[i];
        if (c == '>') {
            ++depth;
        } else if (c == '<') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    return pretty.substr(start, open - start);
}

void resetLogProcessNameForTest(tstring (*modulePath)()) {
    processModulePath = modulePath;
    processNameState = NotComputed;
    // copy() writes no terminator, hence the separate one at index 7.
    tstring(L"Unknown").copy(processName, 7);
    processName[7] = L'\0';
}

Logger& Logger::global() {
    static Logger logger;
    {
        const std::lock_guard<std::recursive_mutex> lock(appenderMutex());
        // Also brings the default sink back after setAppender(nullptr), at the next call of
        // global().
        if (!logger.currentAppender) {
            logger.currentAppender = &defaultAppender;
        }
    }
    switch (processNameState) {
    case NotComputed:
        processNameState = Computing;
        computeProcessName();
        processNameState = Computed;
        break;
    case Computing:
        // A record written by the computation itself has no name to show yet.
        processName[0] = L'\0';
        break;
    default:
        break;
    }
    return logger;
}

LogAppender* Logger::appender() const {
    const std::lock_guard<std::recursive_mutex> lock(appenderMutex());
    return currentAppender;
}

// The logger does not own the appender, which must outlive its use here. Waiting for the mutex
// means that no other thread is still inside the old appender's append() by way of log() when this
// returns.
void Logger::setAppender(LogAppender* newAppender) {
    const std::lock_guard<std::recursive_mutex> lock(appenderMutex());
    currentAppender = newAppender;
}

// Does not test the level itself: the macros and TraceScope ask isEnabled() first, which also
// spares them composing the text.
void Logger::log(LogLevel level, const wchar_t* file, int32_t line, const wchar_t* function,
                 const tstring& message) const {
    LogRecord record{};
    record.time = SysInfo::localTime();
    record.processId = SysInfo::processId();
    record.threadId = SysInfo::threadId();
    // Points at the shared buffer, so a sink that keeps records must copy the name.
    record.processName = processName;
    record.levelName = logLevelName(level);
    record.fileName = FileUtils::baseName(file);
    record.line = line;
    record.functionName = function;
    record.message = message;

    const std::lock_guard<std::recursive_mutex> lock(appenderMutex());
    currentAppender->append(record);
}

// A record looks like "[2024/01/02 03:04:05.006, app.exe (PID: 1, TID: 2), Log.cpp:10 (f)]", then
// a new line, a tab and "INFO: text".
void StreamLogAppender::append(const LogRecord& r) try {
    const tstring line =
        L"[" +
        tstrings::format(L"%04u/%02u/%02u %02u:%02u:%02u.%03u, %s (PID: %u, TID: %u), ",
                         r.time.wYear, r.time.wMonth, r.time.wDay, r.time.wHour, r.time.wMinute,
                         r.time.wSecond, r.time.wMilliseconds, r.processName, r.processId,
                         r.threadId) +
        r.fileName + L":" + std::to_wstring(r.line) + L" (" + r.functionName + L")]" + L"\n\t" +
        r.levelName + L": " + r.message;
    TextStream::write(stream, tstrings::toUtf8(line) + "\n");
} catch (...) {
    // A trace line that cannot be converted is lost.
}

// The level is tested once, here, so a later change of threshold cannot leave an entering record
// without its exiting one.
TraceScope::TraceScope(Logger& logger, LogLevel level, const wchar_t* file, int32_t line,
                       const wchar_t* function, const tstring& scopeName)
    : logger(logger), level(level), file(file), line(line), function(function),
      scopeName(scopeName), active(logger.isEnabled(level)) {
    enter();
}

TraceScope::TraceScope(Logger& logger, LogLevel level, const wchar_t* file, int32_t line,
                       const char* prettyFunction)
    : logger(logger), level(level), file(file), line(line), active(logger.isEnabled(level)) {
    if (active) {
        try {
            function = tstrings::fromUtf8(sourceFunctionName(prettyFunction));
            scopeName = function;
        } catch (const std::runtime_error&) {
            // Switches off the exiting record too, as there is no name to show in either.
            active = false;
        }
    }
    enter();
}

void TraceScope::enter() {
    if (active) {
        tstring message;
        try {
            message = (tstrings::Builder() << "Entering " << scopeName).text();
        } catch (const std::runtime_error&) {
            return;
        }
        logger.log(level, file.c_str(), line, function.c_str(), message);
    }
}

TraceScope::~TraceScope() {
    if (active) {
        try {
            // The record's own line is 0; the line of entry goes into the text, as in "Exiting f
            // (entered at Log.cpp:12)".
            logger.log(level, file.c_str(), 0, function.c_str(),
                       tstrings::Builder() << "Exiting " << scopeName << " (entered at "
                                           << FileUtils::baseName(file) << ":" << line << ")");
        } catch (...) {
        }
    }
}
