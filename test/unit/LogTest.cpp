/*
 * Checks the logger from the macros and TraceScope down to the bytes that reach a stream. Two
 * kinds of appender observe it: a capturing one keeps records as fields, and a StreamLogAppender
 * on a temporary file shows the formatted text. The logger and the process name it prints are
 * shared by the whole program, so tests install appenders through ScopedAppender, and those that
 * replace the source of the name put it back through ProcessNameReset. After a reset, a call to
 * Logger::global() makes sure the name has been computed.
 */
#include "Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "TestSupport.h"

namespace {

// Lets the expected texts use a bare \n whatever line end the appender writes.
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// What was written to a temporary C stream.
std::string contentOf(FILE* file) {
    std::string text;
    // Goes back to the start for reading; C also requires a repositioning or flush between writing
    // and reading the same stream.
    rewind(file);
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, n);
    }
    // The stream is gone after this call, so a test may read it once and must not log to it
    // afterwards.
    fclose(file);
    return text;
}

std::string streamRecord(LogLevel level, const wchar_t* file, const tstring& message) {
    FILE* out = tmpfile();
    StreamLogAppender appender(out);
    const ScopedAppender scope(&appender);
    Logger::global().log(level, file, 12, L"Ns::fn", message);
    return withoutCarriageReturns(contentOf(out));
}

// Restores the real process name after a test played with its computation.
struct ProcessNameReset {
    ~ProcessNameReset() {
        resetLogProcessNameForTest(&SysInfo::getCurrentModulePath);
        Logger::global();
    }
};

// The file name has 304 characters with its extension, well beyond the 259 that are kept.
tstring longModulePath() {
    return L"C:\\dir\\" + tstring(300, L'n') + L".exe";
}
tstring failingModulePath() {
    THROW_ERROR("no module path");
}
// Logs from inside the name computation, so the logger is entered again before it has a name.
tstring loggingModulePath() {
    TRACE_LOG("written while the name is computed");
    return L"C:\\x\\late.exe";
}

} // namespace

TEST(Log, StreamRecordIsTwoLinesWithHeaderAndIndentedMessage) {
    resetLogProcessNameForTest(&SysInfo::getCurrentModulePath);
    const std::string text = streamRecord(LogLevel::Trace, L"C:\\src\\dir/Foo.cpp", L"hello");
    // The whole text must match, so anything before or after the two lines fails the test. The
    // pattern also expects the test program to be called unit_tests.exe.
    const std::regex format(
        R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}, unit_tests\.exe )"
        R"(\(PID: \d+, TID: \d+\), Foo\.cpp:12 \(Ns::fn\)\]\n\tTRACE: hello\n)");
    EXPECT_TRUE(std::regex_match(text, format)) << text;
    // The pattern accepts any digits, so the actual process and thread numbers are checked
    // separately.
    const std::string pid = "(PID: " + std::to_string(GetCurrentProcessId()) +
                            ", TID: " + std::to_string(GetCurrentThreadId()) + ")";
    EXPECT_NE(text.find(pid), std::string::npos) << text;
}

TEST(Log, LevelNamesAndFileNames) {
    // The cases cover a file name without a folder, both kinds of slash, and a level outside the
    // enumeration, which prints as UNKNOWN.
    struct Case {
        LogLevel level;
        const wchar_t* file;
        std::string expected;
    } cases[] = {
        {LogLevel::Info, L"plain.cpp", "plain.cpp:12 (Ns::fn)]\n\tINFO: m\n"},
        {LogLevel::Warning, L"/a/b/c.cpp", "c.cpp:12 (Ns::fn)]\n\tWARNING: m\n"},
        {LogLevel::Error, L"a\\b.cpp", "b.cpp:12 (Ns::fn)]\n\tERROR: m\n"},
        {static_cast<LogLevel>(7), L"x.cpp", "x.cpp:12 (Ns::fn)]\n\tUNKNOWN: m\n"},
    };
    for (const auto& c : cases) {
        const std::string text = streamRecord(c.level, c.file, L"m");
        // Only the end of the record is compared because the header starts with a changing time.
        // The length check keeps the subtraction below from wrapping around.
        ASSERT_GE(text.size(), c.expected.size());
        EXPECT_EQ(text.substr(text.size() - c.expected.size()), c.expected);
    }
}

TEST(Log, NonAsciiReachesTheStreamAsUtf8) {
    const std::string text = streamRecord(LogLevel::Trace, L"f.cpp", L"C:\\Caf\u00e9 \U0001F600");
    // The accented letter becomes two bytes and the emoji four.
    EXPECT_NE(text.find("C:\\Caf\xc3\xa9 \xf0\x9f\x98\x80"), std::string::npos);
}

// There is no expectation here: the test passes if the record can be logged without a failure.
TEST(Log, NopAppenderWritesNothing) {
    NopLogAppender nop;
    const ScopedAppender scope(&nop);
    Logger::global().log(LogLevel::Error, L"f.cpp", 1, L"f", L"dropped");
}

TEST(Log, TraceScopeLeftByExceptionWritesExitRecordWithLineZero) {
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    try {
        const TraceScope trace(Logger::global(), LogLevel::Trace, L"C:\\src\\Scope.cpp", 33,
                               L"Ns::work", L"Ns::work");
        // Leaves the scope by unwinding, so the exit record comes from the destructor of trace. No
        // source line is known there, so the record carries 0 and its message names the line of
        // entry, 33.
        throw 1;
    } catch (int) {
    }
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.records[0].message, L"Entering Ns::work");
    EXPECT_EQ(capture.records[0].line, 33);
    EXPECT_EQ(capture.records[1].message, L"Exiting Ns::work (entered at Scope.cpp:33)");
    EXPECT_EQ(capture.records[1].line, 0);
    EXPECT_EQ(capture.records[1].fileName, L"Scope.cpp");
}

TEST(Log, MacrosNameTheCallSite) {
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    TRACE_LOG("value=" << 5);
    WARNING_LOG(L"careful");
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.lines(), (std::vector<tstring>{L"TRACE: value=5", L"WARNING: careful"}));
    EXPECT_EQ(capture.records[0].fileName, L"LogTest.cpp");
    // The test framework turns each TEST into a class named after suite and test, with the body in
    // TestBody. Renaming this test changes the expected text.
    EXPECT_EQ(capture.records[0].functionName, L"Log_MacrosNameTheCallSite_Test::TestBody");
}

// Spaces and brackets inside a template return type must not be taken for the start of the name,
// and a trailing "[with T = int]" is dropped with the parameters. A text without parentheses comes
// back unchanged.
TEST(Log, SourceFunctionNameDropsReturnTypeAndParameters) {
    struct Case {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"int app::launch(const LaunchFunc&, LogAppender*)", "app::launch"},
        {"std::vector<std::basic_string<wchar_t> > SysInfo::getCommandArgs()",
         "SysInfo::getCommandArgs"},
        {"{anonymous}::findJvmLib(const CfgFile&)", "{anonymous}::findJvmLib"},
        {"Jvm::Jvm()", "Jvm::Jvm"},
        {"void Foo<T>::bar(int) [with T = int]", "Foo<T>::bar"},
        {"closeHandle", "closeHandle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sourceFunctionName(c.pretty), c.expected);
    }
}

TEST(Log, ProcessNameIsCutTo259Characters) {
    const ProcessNameReset reset;
    resetLogProcessNameForTest(&longModulePath);
    Logger::global();
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    TRACE_LOG("x");
    ASSERT_EQ(capture.records.size(), 1u);
    // The folder is removed before the cut, so what remains is 259 times 'n', and the extension is
    // lost.
    EXPECT_EQ(tstring(capture.records[0].processName), tstring(259, L'n'));
}

TEST(Log, ProcessNameIsUnknownWhenTheModulePathFails) {
    const ProcessNameReset reset;
    NopLogAppender nop;
    // Keeps whatever is logged during the failing computation away from the capture, which is
    // installed afterwards and must see one record.
    const ScopedAppender scope(&nop);
    resetLogProcessNameForTest(&failingModulePath);
    Logger::global();
    CapturingAppender capture;
    Logger::global().setAppender(&capture);
    TRACE_LOG("x");
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(tstring(capture.records[0].processName), L"Unknown");
}

TEST(Log, RecordWrittenWhileTheNameIsComputedShowsAnEmptyName) {
    const ProcessNameReset reset;
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    resetLogProcessNameForTest(&loggingModulePath);
    Logger::global();
    ASSERT_EQ(capture.records.size(), 1u);
    // Records point at the buffer, which holds the final name by now; what the record showed
    // while it was written is seen through a stream appender below.
    EXPECT_EQ(tstring(capture.records[0].processName), L"late.exe");

    FILE* out = tmpfile();
    StreamLogAppender stream(out);
    // The name is computed a second time with a stream installed, because a stream formats the
    // record at once and so keeps the name as it was at that moment.
    Logger::global().setAppender(&stream);
    resetLogProcessNameForTest(&loggingModulePath);
    Logger::global();
    const std::string text = contentOf(out);
    // The header puts the name between ", " and " (PID", so an empty name leaves two spaces in a
    // row.
    EXPECT_NE(text.find(",  (PID: "), std::string::npos) << text;
}
