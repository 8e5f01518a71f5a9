/*
 * Runs the launcher's work in a frame that turns an exception into return code 1 and a text for
 * the user. launch picks the base appender and threshold, calls the work, and adds the last-error
 * sink only on the way out of the try block. The failure text travels beside the log record: a
 * catch block stores it, lastErrorMsgPtr exposes it, and LastErrorLogAppender fetches it when the
 * record arrives. Appenders are linked by plain pointers, so each must outlive its place in the
 * logger.
 */
#include "app.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "TextStream.h"

namespace {

StandardLogAppender standardAppender;
NopLogAppender nopAppender;
LastErrorLogAppender lastErrorAppender;

// Points at a local of launch while a failure is reported; once it is null again, getLastErrorMsg
// gives an empty text.
const std::string* lastErrorMsgPtr = nullptr;

} // namespace

namespace app {

bool isDebugRequested() {
    // Only the exact text "true" turns the trace on; "TRUE" or "1" leaves it off.
    return SysInfo::getEnvVariable(SysInfo::noThrow, L"TARNWICK_DEBUG", tstring()) == L"true";
}

LogAppender& lastErrorLogAppender() {
    return lastErrorAppender;
}

std::string getLastErrorMsg() {
    return lastErrorMsgPtr ? *lastErrorMsgPtr : std::string();
}

int launch(const LaunchFunc& launchFunc, LogAppender* lastErrorSink) {
    // Without the trace, its records are not even composed: only the failure's reach a sink.
    const LogLevel savedThreshold = Logger::global().threshold();
    const bool debug = isDebugRequested();
    Logger::global().setAppender(debug ? static_cast<LogAppender*>(&standardAppender)
                                       : &nopAppender);
    Logger::global().setThreshold(debug ? LogLevel::Trace : LogLevel::Error);
    const RestoreThresholdAtEndOfScope restoreThreshold(savedThreshold);
    TRACE_FUNCTION();

    if (!lastErrorSink) {
        lastErrorSink = &lastErrorAppender;
    }
    std::unique_ptr<WithExtraLogAppender> withLastErrorSink;
    std::string failureText;
    // Declared after failureText and so destroyed before it: the pointer is null before its text
    // goes away.
    const ResetLastErrorMsgAtEndOfScope resetLastErrorMsg;

    try {
        // Its destructor runs during unwinding, before the catch body, so the sink is in place
        // when the failure is logged but not while launchFunc runs.
        const SetLoggerAtEndOfScope addLastErrorSink(withLastErrorSink, lastErrorSink);
        launchFunc();
        return 0;
    } catch (const TwErrorBase& e) {
        const char* bare = e.bareMessage();
        failureText = bare ? bare : "Unknown exception";
        lastErrorMsgPtr = &failureText;
        try {
            // Rethrown to get at the same exception as the std::runtime_error that is logged.
            throw;
        } catch (const std::runtime_error& re) {
            logCaughtError(TW_SOURCE_LOCATION, re);
        }
    } catch (const std::runtime_error& e) {
        failureText = crtErrorText();
        lastErrorMsgPtr = &failureText;
        logCaughtError(TW_SOURCE_LOCATION, e);
    } catch (...) {
        // Other exceptions end here, such as std::bad_alloc or the std::invalid_argument of
        // tstrings::format.
        failureText = "Unknown error";
        lastErrorMsgPtr = &failureText;
        logUnknownError(TW_SOURCE_LOCATION);
    }
    return 1;
}

} // namespace app

namespace {

void writeLine(const std::string& line) {
    TextStream::write(stderr, line + "\n");
}

} // namespace

void StandardLogAppender::append(const LogRecord& record) {
    std::string line;
    try {
        line = "[" + tstrings::toUtf8(record.levelName) + "] " + tstrings::toUtf8(record.fileName) +
               ":" + std::to_string(record.line) + ": " + tstrings::toUtf8(record.message);
    } catch (const std::runtime_error&) {
        return; // a trace line that cannot be converted is lost
    }
    writeLine(line);
}

void LastErrorLogAppender::append(const LogRecord&) {
    writeLine(app::getLastErrorMsg());
}

ThreadBoundLogAppender::ThreadBoundLogAppender(LogAppender* sink)
    : sink(sink), threadId(SysInfo::threadId()) {}

void ThreadBoundLogAppender::append(const LogRecord& record) {
    if (sink && record.threadId == threadId) {
        sink->append(record);
    }
}

WithExtraLogAppender::WithExtraLogAppender(LogAppender* extra)
    : saved(Logger::global().appender()), extraFromThisThread(extra),
      tee(saved, &extraFromThisThread) {
    Logger::global().setAppender(&tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    Logger::global().setAppender(saved);
}

SetLoggerAtEndOfScope::~SetLoggerAtEndOfScope() {
    // An exception leaving a destructor during unwinding would end the process, hence the guard.
    TRY_AND_LOG({
        std::unique_ptr<WithExtraLogAppender> next(new WithExtraLogAppender(lastErrorSink));
        holder.swap(next);
    });
}

RestoreThresholdAtEndOfScope::~RestoreThresholdAtEndOfScope() {
    Logger::global().setThreshold(saved);
}

ResetLastErrorMsgAtEndOfScope::~ResetLastErrorMsgAtEndOfScope() {
    TRY_AND_LOG(lastErrorMsgPtr = nullptr);
}

void TeeLogAppender::append(const LogRecord& record) {
    if (first) {
        first->append(record);
    }
    if (second) {
        second->append(record);
    }
}
