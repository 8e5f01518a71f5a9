// The launcher frame: where records go, and how a failure of the launch becomes what the user sees.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Log.h"

namespace app {

typedef std::function<void()> LaunchFunc;

// 0 when the launch function returned, 1 when it threw; never lets a failure escape.
// A null lastErrorSink means the module's last-error appender.
int launch(const LaunchFunc& launchFunc, LogAppender* lastErrorSink);
int wlaunch(const LaunchFunc& launchFunc);

bool isDebugRequested();
std::string getLastErrorMsg();

// The module's sink that writes the failure text to standard error.
LogAppender& lastErrorLogAppender();

} // namespace app

// One line per record on standard error: "[LEVEL] file:line: message".
class StandardLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override;
};

// Writes the failure text being reported, whatever the record says.
class LastErrorLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override;
};

class TeeLogAppender : public LogAppender {
public:
    TeeLogAppender(LogAppender* first, LogAppender* second) : first(first), second(second) {}
    void append(const LogRecord& record) override;

private:
    LogAppender* first;
    LogAppender* second;
};

// Passes on only the records of the thread that created it, so that a worker thread still
// running while the frame reports a failure can never raise a second message box.
class ThreadBoundLogAppender : public LogAppender {
public:
    explicit ThreadBoundLogAppender(LogAppender* sink);
    void append(const LogRecord& record) override;

private:
    LogAppender* sink;
    uint32_t threadId;
};

// Adds a sink behind the logger's current appender for its lifetime.
class WithExtraLogAppender {
public:
    explicit WithExtraLogAppender(LogAppender* extra);
    virtual ~WithExtraLogAppender();
    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

private:
    LogAppender* saved;
    ThreadBoundLogAppender extraFromThisThread;
    TeeLogAppender tee;
};

class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>& holder, LogAppender* lastErrorSink)
        : holder(holder), lastErrorSink(lastErrorSink) {}
    ~SetLoggerAtEndOfScope();

private:
    std::unique_ptr<WithExtraLogAppender>& holder;
    LogAppender* lastErrorSink;
};

class ResetLastErrorMsgAtEndOfScope {
public:
    ~ResetLastErrorMsgAtEndOfScope();
};

// Gives the logger back the threshold it had before the launch.
class RestoreThresholdAtEndOfScope {
public:
    explicit RestoreThresholdAtEndOfScope(LogLevel saved) : saved(saved) {}
    ~RestoreThresholdAtEndOfScope();

private:
    LogLevel saved;
};
