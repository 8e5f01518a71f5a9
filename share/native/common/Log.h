// The process-wide logger, its records, its sinks and the scope tracer.
#pragma once

#include "WinHeaders.h" // SYSTEMTIME in LogRecord

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tstrings.h"

enum class LogLevel : int32_t { Trace = 0, Info = 1, Warning = 2, Error = 3 };

tstring logLevelName(LogLevel level);

// The qualified function name out of the compiler's decorated one: no return type, no
// parameter list.
std::string sourceFunctionName(const char* prettyFunction);

struct LogRecord {
    SYSTEMTIME time;
    uint32_t threadId;
    uint32_t processId;
    const wchar_t* processName;
    tstring levelName;
    tstring fileName;
    int32_t line;
    tstring functionName;
    tstring message;
};

class LogAppender {
public:
    virtual ~LogAppender() = default;
    virtual void append(const LogRecord& record) = 0;
};

// Two lines per record, in UTF-8, on a C stream (the default appender's is standard output).
class StreamLogAppender : public LogAppender {
public:
    explicit StreamLogAppender(FILE* stream) : stream(stream) {}
    void append(const LogRecord& record) override;

private:
    FILE* stream;
};

class NopLogAppender : public LogAppender {
public:
    void append(const LogRecord&) override {}
};

class Logger {
public:
    static Logger& global();

    bool isEnabled(LogLevel level) const { return level >= leastLevel; }
    void log(LogLevel level, const wchar_t* file, int32_t line, const wchar_t* function,
             const tstring& message) const;
    void log(LogLevel level, const wchar_t* file, int32_t line, const wchar_t* function,
             const tstrings::Builder& message) const {
        log(level, file, line, function, message.text());
    }
    LogAppender* appender() const;
    void setAppender(LogAppender* newAppender);
    // The least level whose records are composed at all.
    LogLevel threshold() const { return leastLevel; }
    void setThreshold(LogLevel level) { leastLevel = level; }

private:
    Logger() = default;

    LogLevel leastLevel = LogLevel::Trace;
    LogAppender* currentAppender = nullptr;
};

// Writes an entering record now and an exiting one when it goes. A record that cannot be
// written (a text that cannot be converted) is lost, never a failure of the traced code.
class TraceScope {
public:
    TraceScope(Logger& logger, LogLevel level, const wchar_t* file, int32_t line,
               const wchar_t* function, const tstring& scopeName);
    // Named after the function, whose name is converted only when the level is traced.
    TraceScope(Logger& logger, LogLevel level, const wchar_t* file, int32_t line,
               const char* prettyFunction);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    void enter();

    Logger& logger;
    LogLevel level;
    tstring file;
    int32_t line;
    tstring function;
    tstring scopeName;
    bool active;
};

// Makes the next Logger::global() compute the process name again from the given module-path
// query, as on the first use of the logger; for tests of the name's three states.
void resetLogProcessNameForTest(tstring (*modulePath)());

#define TW_WIDEN_(x) L##x
#define TW_WIDEN(x) TW_WIDEN_(x)

// A record that cannot be composed (a text that cannot be converted) is lost; it never becomes
// a failure of the code that logs.
#define TW_LOG_AT_LEVEL_(level, msg)                                                               \
    do {                                                                                           \
        if (Logger::global().isEnabled(level)) {                                                   \
            tstring function_;                                                                     \
            tstring message_;                                                                      \
            bool composed_ = true;                                                                 \
            try {                                                                                  \
                function_ = tstrings::fromUtf8(sourceFunctionName(__PRETTY_FUNCTION__));           \
                message_ = (tstrings::Builder() << msg).text();                                    \
            } catch (const std::runtime_error&) {                                                  \
                composed_ = false;                                                                 \
            }                                                                                      \
            if (composed_) {                                                                       \
                Logger::global().log(level, TW_WIDEN(__FILE__), __LINE__, function_.c_str(),       \
                                     message_);                                                    \
            }                                                                                      \
        }                                                                                          \
    } while (0)

#define TRACE_LOG(msg) TW_LOG_AT_LEVEL_(LogLevel::Trace, msg)

#define WARNING_LOG(msg) TW_LOG_AT_LEVEL_(LogLevel::Warning, msg)

#define TRACE_FUNCTION()                                                                           \
    const TraceScope traceScope_(Logger::global(), LogLevel::Trace, TW_WIDEN(__FILE__), __LINE__,  \
                                 __PRETTY_FUNCTION__)
