/*
 * Checks the outer frame of the program: how a launch function's outcome becomes an exit code and
 * a failure text, and which log records reach which appender. The run helper calls app::launch
 * with a sink that notes the last error message for each record it gets. Since the logger is
 * global, the tests have to restore the appender they found, by hand or by scope objects.
 */
#include "app.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "ErrorHandling.h"
#include "TestSupport.h"
#include "WinApp.h"

namespace {

// Stands in for the last-error sinks: keeps the failure text each record would show.
class FailureSink : public LogAppender {
public:
    void append(const LogRecord& record) override {
        // The text has to be fetched while the record is being handled; once launch has returned,
        // the last error message is empty again, as run checks.
        texts.push_back(app::getLastErrorMsg());
        levels.push_back(record.levelName);
    }
    std::vector<std::string> texts;
    std::vector<tstring> levels;
};

struct Outcome {
    int result;
    std::vector<std::string> texts;
};

Outcome run(const app::LaunchFunc& launch) {
    // Unset so that a debug switch in the tester's own environment cannot change the result.
    const ScopedEnv debug = ScopedEnv::unset(L"TARNWICK_DEBUG");
    LogAppender* before = Logger::global().appender();
    FailureSink sink;
    const int result = app::launch(launch, &sink);
    EXPECT_EQ(app::getLastErrorMsg(), "");
    // The sink is a local variable, so the global logger must not be left pointing at it.
    Logger::global().setAppender(before);
    return {result, sink.texts};
}

} // namespace

TEST(Frame, DebugSwitchIsExactlyTrue) {
    // A null pointer stands for a variable that is not set, as opposed to one set to an empty
    // text.
    const std::pair<const wchar_t*, bool> cases[] = {
        {nullptr, false},  {L"", false},      {L"TRUE", false}, {L"1", false},
        {L"true ", false}, {L" true", false}, {L"true", true},
    };
    for (const auto& c : cases) {
        const ScopedEnv env =
            c.first ? ScopedEnv(L"TARNWICK_DEBUG", c.first) : ScopedEnv::unset(L"TARNWICK_DEBUG");
        EXPECT_EQ(app::isDebugRequested(), c.second) << (c.first ? c.first : L"(unset)");
    }
}

TEST(Frame, LaunchResultsAndFailureTexts) {
    EXPECT_EQ(run([]() {}).result, 0);
    EXPECT_TRUE(run([]() {}).texts.empty());

    const Outcome twError = run([]() { THROW_ERROR(tstrings::Builder() << L"Caf\u00e9 failed"); });
    EXPECT_EQ(twError.result, 1);
    EXPECT_EQ(twError.texts, std::vector<std::string>{"Caf\xc3\xa9 failed"});

    errno = ENOENT;
    const std::string crtText = crtErrorText();
    const Outcome runtimeError = run([]() {
        // errno is set again inside the function, because calls made since the expected text was
        // taken may have changed it. The failure text comes from errno and not from the
        // exception's own message.
        errno = ENOENT;
        throw std::runtime_error("not shown");
    });
    EXPECT_EQ(runtimeError.result, 1);
    EXPECT_EQ(runtimeError.texts, std::vector<std::string>{crtText});

    const Outcome other = run([]() { throw 7; });
    EXPECT_EQ(other.result, 1);
    EXPECT_EQ(other.texts, std::vector<std::string>{"Unknown error"});
}

TEST(Frame, RecordsOfTheLaunchFunctionNeverReachTheLastErrorSink) {
    const Outcome outcome = run([]() {
        TRACE_LOG("a step");
        WARNING_LOG("an oddity");
        TRY_AND_LOG(throw 1); // caught inside: goes to the standard or no-op appender only
    });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.texts.empty());
}

TEST(Frame, ExtraSinkTakesOnlyTheRecordsOfTheInstallingThread) {
    CapturingAppender current;
    const ScopedAppender scope(&current);
    CapturingAppender extra;
    {
        const WithExtraLogAppender withExtra(&extra);
        std::thread worker([]() { TRACE_LOG("from the worker"); });
        // Waiting for the worker before the main thread logs fixes the order of the two records.
        worker.join();
        TRACE_LOG("from the main thread");
    }
    TRACE_LOG("after");
    // The current appender gets the records of both threads, during the scope and after it; the
    // extra one sees only the thread that installed it.
    EXPECT_EQ(current.lines(),
              (std::vector<tstring>{L"TRACE: from the worker", L"TRACE: from the main thread",
                                    L"TRACE: after"}));
    EXPECT_EQ(extra.lines(), std::vector<tstring>{L"TRACE: from the main thread"});
    EXPECT_EQ(Logger::global().appender(), &current);
}

TEST(Frame, MessageBoxSinkComposesOneBoxPerFailure) {
    LastErrorGuiLogAppender gui([] { return tstring(L"App.exe"); });
    gui.append(LogRecord{});
    EXPECT_EQ(gui.pendingCount(), 1u);
}

TEST(Frame, AMessageBoxSinkWithoutACaptionStillShowsTheFailure) {
    CapturingAppender capture;
    // The caption callback throws, and that must not cost the user the failure itself: it stays
    // pending, and the lost caption is only traced.
    LastErrorGuiLogAppender gui([]() -> tstring { THROW_ERROR("no caption"); });
    // The tee lets capture see what is logged while the message box sink handles the failure.
    TeeLogAppender tee(&capture, &gui);
    const ScopedAppender scope(&tee);
    Logger::global().log(LogLevel::Error, L"x.cpp", 1, L"f", tstring(L"failure"));
    EXPECT_EQ(gui.pendingCount(), 1u);
    bool traced = false;
    for (const tstring& line : capture.lines()) {
        traced =
            traced || (tstrings::startsWith(line, L"TRACE: No caption for the message box: ") &&
                       line.find(L"no caption") != tstring::npos);
    }
    EXPECT_TRUE(traced);
}
