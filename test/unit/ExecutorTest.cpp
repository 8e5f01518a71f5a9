/*
 * Starts real child processes and checks the command line they get, the records written on the way
 * and the clean-up after a failed start. Quoting is tested by a round trip: the executor builds
 * the line, CommandLineToArgvW takes it apart, and the result must equal the input. The process
 * tests run tw_helper.exe from the binary folder and use its exit code. For a suspended start the
 * order matters: create, assign to the job, call back, resume, wait.
 */
#include "Executor.h"

#include <gtest/gtest.h>

#include <random>
#include <shellapi.h>
#include <tlhelp32.h>
#include <utility>

#include "ErrorHandling.h"
#include "TestSupport.h"

namespace {

// What the child's CommandLineToArgvW makes of the command line.
tstring_array parse(const tstring& commandLine) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &argc);
    tstring_array result(argv, argv + argc);
    // The pointer array and its strings share one block, so a single LocalFree releases both; the
    // result holds its own copies by then.
    LocalFree(argv);
    return result;
}

void expectRoundTrip(const tstring& exe, const tstring_array& args) {
    Executor executor(exe);
    for (const auto& arg : args) {
        executor.appendArg(arg);
    }
    // The program path comes back as the first argument, ahead of the appended ones.
    tstring_array expected{exe};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(parse(executor.commandLine()), expected) << executor.commandLine();
}

bool processRuns(DWORD id) {
    // A wait of zero milliseconds times out only while the process has not ended. An ID that can
    // no longer be opened counts as not running.
    OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    return process.get() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

tstring helper() {
    return binDir() + L"\\tw_helper.exe";
}

} // namespace

TEST(Executor, CommandLineSurvivesCommandLineToArgvW) {
    const tstring_array cases[] = {
        {L"-x", L"two words", L""},
        {L"a\tb", L"tab\t"},
        {L"a\"b c", L"\"", L"\"\"", L"\"already quoted\""},
        {L"C:\\My Dir\\", L"next"},
        {L"C:\\NoBlank\\", L"x\\\\", L"\\\"", L"a\\\\\"b"},
        {L"", L"", L""},
        {L"\u00e4\u00f6\u00fc", L"\U0001F600 x", L"line\nfeed", L"v\vtab"},
        {L"%PATH%", L"^&|<>", L"*?"},
    };
    // CommandLineToArgvW reads the program name by simpler rules than the arguments after it, so
    // each set runs behind a path that needs quotes and behind one that does not.
    for (const auto& args : cases) {
        expectRoundTrip(L"C:\\Program Files\\App\\App.exe", args);
        expectRoundTrip(L"C:\\App\\App.exe", args);
    }
}

TEST(Executor, CommandLineSurvivesRandomArguments) {
    // The fixed seed gives the same arguments in each run, so a failure can be repeated.
    std::mt19937 random(20261220);
    const wchar_t alphabet[] = L"ab \t\"\\\n\u00e4x ";
    for (int round = 0; round < 3000; ++round) {
        // Up to four arguments of up to seven characters; empty lists and empty arguments come up
        // too.
        tstring_array args(random() % 5);
        for (auto& arg : args) {
            const size_t length = random() % 8;
            for (size_t i = 0; i < length; ++i) {
                // The array has 11 elements with its terminating null, so the index stays within 0
                // to 9. The blank is in there twice and therefore drawn twice as often as the
                // others.
                arg += alphabet[random() % (sizeof(alphabet) / sizeof(wchar_t) - 1)];
            }
        }
        expectRoundTrip(L"C:\\Program Files\\App\\App.exe", args);
    }
}

TEST(Executor, ExePathIsQuotedOnlyWhenItHasBlanks) {
    EXPECT_EQ(Executor(L"C:\\App\\App.exe").appendArg(L"-x").commandLine(), L"C:\\App\\App.exe -x");
    EXPECT_EQ(Executor(L"C:\\Program Files\\App.exe").appendArg(L"").commandLine(),
              L"\"C:\\Program Files\\App.exe\" \"\"");
}

TEST(Executor, FailedStartNamesTheCall) {
    Executor executor(L"C:\\missing\\nothing.exe");
    executor.setSuspended(true).setVisible(true).setInheritHandles(true).appendArg(L"a b");
    try {
        executor.execAndWaitForExit();
        FAIL() << "no error";
    } catch (const TwError<SysError>& e) {
        // The bare message starts with the call and its options; the raising method appears only
        // in what(), which carries the location.
        const std::string bare = e.bareMessage();
        const std::string expected =
            "CreateProcess[suspended][visible][inherit](C:\\missing\\nothing.exe, "
            "C:\\missing\\nothing.exe \"a b\") failed. System error [";
        EXPECT_EQ(bare.rfind(expected, 0), 0u) << bare;
        EXPECT_NE(std::string(e.what()).find("Executor::startProcess()"), std::string::npos)
            << e.what();
    }
}

TEST(Executor, PlainStartWritesNoResumeOrJobRecords) {
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    Executor executor(helper());
    // 4294967295 is 0xFFFFFFFF, the largest exit code. Read as a signed number anywhere on the
    // way, it would show up as -1.
    executor.appendArg(L"exit").appendArg(L"4294967295");
    EXPECT_EQ(executor.execAndWaitForExit(), 0xFFFFFFFFu);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(tstrings::startsWith(lines[0], L"TRACE: CreateProcess(" + helper() + L", " +
                                                   helper() + L" exit 4294967295) succeeded; PID="))
        << lines[0];
    EXPECT_TRUE(tstrings::endsWith(lines[1], L" terminated. Exit code=4294967295")) << lines[1];
    EXPECT_TRUE(tstrings::startsWith(lines[1], L"TRACE: Process with PID=")) << lines[1];
}

TEST(Executor, SuspendedStartInAJobCallsBackBeforeResuming) {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job.get());
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    int callbacks = 0;
    Executor executor(helper());
    executor.setSuspended(true).setJob(job.get()).appendArg(L"exit").appendArg(L"3");
    executor.setOnProcessCreated([&](HANDLE process) {
        ++callbacks;
        BOOL inJob = FALSE;
        IsProcessInJob(process, job.get(), &inJob);
        EXPECT_TRUE(inJob);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        // The child is still suspended here and cannot have ended. Were it already running, "exit
        // 3" could finish before the callback and these checks would depend on timing.
        EXPECT_EQ(code, STILL_ACTIVE);
        EXPECT_EQ(capture.records.size(), 2u); // created, assigned; not yet resumed
    });
    EXPECT_EQ(executor.execAndWaitForExit(), 3u);
    EXPECT_EQ(callbacks, 1);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(tstrings::startsWith(lines[0], L"TRACE: CreateProcess[suspended]("));
    EXPECT_TRUE(tstrings::startsWith(lines[1], L"TRACE: AssignProcessToJobObject(PID="));
    EXPECT_EQ(lines[2], L"TRACE: ResumeThread()");
    EXPECT_TRUE(tstrings::endsWith(lines[3], L" terminated. Exit code=3"));
}

TEST(Executor, QuotesOnlyWhatTheRoundTripNeeds) {
    // Backslashes count only before a quote. In a\"b the single backslash is doubled and one more
    // escapes the quote, which makes three. A backslash at the end stays single without quotes,
    // but is doubled inside them, or it would escape the closing quote.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"plain", L"plain"},
        {L"a\"b", L"a\\\"b"},
        {L"a\\\"b", L"a\\\\\\\"b"},
        {L"dir\\", L"dir\\"},
        {L"two words", L"\"two words\""},
        {L"dir with blank\\", L"\"dir with blank\\\\\""},
        {L"", L"\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Executor(L"App.exe").appendArg(c.first).commandLine(),
                  tstring(L"App.exe ") + c.second)
            << utf8(c.first);
    }
}

TEST(Executor, ACommandLineOverTheLimitIsRefusedBeforeStarting) {
    Executor executor(helper());
    // Each argument takes nine characters and a blank, so 3300 of them make 33000, over the limit
    // whatever the length of the helper's path.
    for (int i = 0; i < 3300; ++i) {
        executor.appendArg(L"argument" + std::to_wstring(i % 10));
    }
    const size_t length = executor.commandLine().size();
    ASSERT_GT(length, 32766u);
    EXPECT_EQ(thrownMessage([&] { executor.execAndWaitForExit(); }),
              "The command line of the child process would have " + std::to_string(length) +
                  " characters, more than the 32766 a command line can have: give the "
                  "application fewer or shorter arguments");
}

namespace {

// The helper processes this process started that still run.
std::vector<DWORD> runningHelperChildren() {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        // Windows reuses process IDs, so the parent's ID alone is not enough and the name is
        // compared too. A child that has ended can still be listed while a handle to it is open;
        // processRuns sorts it out.
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            tstrings::toLower(entry.szExeFile) == L"tw_helper.exe" &&
            processRuns(entry.th32ProcessID)) {
            found.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

TEST(Executor, AChildWhoseSetUpFailsIsEndedBeforeTheErrorIsRaised) {
    // An event is a valid handle of the wrong kind, so the assignment to the job fails only once
    // the child exists.
    OwnedHandle notAJob(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    struct Case {
        const char* name;
        HANDLE job;
        bool callbackFails;
        std::string message;
    } cases[] = {
        {"handle that is no job", notAJob.get(), false, "AssignProcessToJobObject() failed"},
        {"failing callback", nullptr, true, "the callback failed"},
    };
    for (const Case& c : cases) {
        Executor executor(helper());
        // Started suspended, a child that nobody ends would never finish by itself, so the listing
        // below is bound to find it.
        executor.setSuspended(true).setJob(c.job).appendArg(L"sleep").appendArg(L"60000");
        if (c.callbackFails) {
            executor.setOnProcessCreated([](HANDLE) { THROW_ERROR("the callback failed"); });
        }
        const std::string message = thrownMessage([&] { executor.execAndWaitForExit(); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
        EXPECT_TRUE(runningHelperChildren().empty()) << c.name << ": the child was left behind";
    }
}
