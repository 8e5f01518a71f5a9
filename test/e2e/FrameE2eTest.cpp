// The frame seen from outside: a windowed probe program fails in different ways.
#include <gtest/gtest.h>

#include <cerrno>

#include "ErrorHandling.h"
#include "Harness.h"

namespace {

// A null debug takes the variable out of the child's environment, while an empty string still goes
// through set, so "unset" and "set to nothing" are separate cases.
RunResult runProbe(const tstring_array& args, const wchar_t* debug) {
    RunOptions options;
    options.args = args;
    if (debug) {
        options.set(L"TARNWICK_DEBUG", debug);
    } else {
        options.remove(L"TARNWICK_DEBUG");
    }
    return runProcess(binDir() + L"\\frame_probe.exe", options);
}

} // namespace

class FrameE2e : public DisplayTest {};

TEST_F(FrameE2e, OtherThreadsLogWhileTheBoxIsUp) {
    RunOptions options;
    options.args = {L"ticker"};
    options.remove(L"TARNWICK_DEBUG");
    // The box is closed only by a poll at least 1000 ms after the one that first saw it, which
    // leaves the probe's other thread time to log while it is still up.
    options.boxLingerMs = 1000;
    const RunResult r = runProcess(binDir() + L"\\frame_probe.exe", options);
    EXPECT_EQ(r.exitCode, 1u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, L"Probe failure with a logging thread");
    EXPECT_NE(r.stderrText.find("box still up after logging: yes\n"), std::string::npos)
        << "the logger waited for the user: " << r.stderrText;
}

TEST_F(FrameE2e, SuccessfulLaunchIsSilent) {
    // The cast gives the list one element type: a bare nullptr beside the string literals would
    // not compile. Besides unset and empty, the values are near misses of "true" (other case, a
    // number, a trailing blank), and each must leave the launch silent.
    for (const wchar_t* debug :
         {static_cast<const wchar_t*>(nullptr), L"", L"TRUE", L"1", L"true "}) {
        const RunResult r = runProbe({L"ok"}, debug);
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_EQ(r.stderrText, "") << (debug ? debug : L"(unset)");
        EXPECT_EQ(r.stdoutText, "");
        EXPECT_TRUE(r.boxes.empty());
    }
}

TEST_F(FrameE2e, DebugModeTracesToStandardError) {
    const RunResult r = runProbe({L"ok"}, L"true");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(r.stderrText.find("[TRACE] app.cpp:"), std::string::npos) << r.stderrText;
    EXPECT_NE(r.stderrText.find(": Entering app::launch\n"), std::string::npos) << r.stderrText;
    EXPECT_NE(r.stderrText.find("[TRACE] FrameProbe.cpp:"), std::string::npos) << r.stderrText;
    EXPECT_NE(r.stderrText.find(": probe mode ok\n"), std::string::npos) << r.stderrText;
    EXPECT_TRUE(r.boxes.empty());
}

TEST_F(FrameE2e, FailureShowsOneBoxAndOneLine) {
    errno = ENOENT;
    // The expected text is made here from the same errno, so the test does not spell out the CRT's
    // wording.
    const std::string noSuchFile = crtErrorText();
    struct Case {
        const wchar_t* mode;
        std::string text;
    } cases[] = {
        {L"twerror", "Probe failure: caf\xc3\xa9"},
        {L"runtime", noSuchFile},
        {L"int", "Unknown error"},
    };
    for (const auto& c : cases) {
        const RunResult r = runProbe({c.mode}, nullptr);
        EXPECT_EQ(r.exitCode, 1u) << c.mode;
        // Compared whole, so a second line or a trace record on standard error fails the case too.
        EXPECT_EQ(r.stderrText, c.text + "\n") << c.mode;
        // Asserted rather than expected, because the lines below index the first box.
        ASSERT_EQ(r.boxes.size(), 1u) << c.mode;
        EXPECT_EQ(r.boxes[0].processId, r.processId);
        EXPECT_EQ(r.boxes[0].caption, L"frame_probe.exe");
        EXPECT_EQ(r.boxes[0].text, utf16(c.text));
    }
}

TEST_F(FrameE2e, DebugModeShowsTheErrorRecordBeforeTheFailureText) {
    const RunResult r = runProbe({L"twerror"}, L"true");
    EXPECT_EQ(r.exitCode, 1u);
    const std::string& err = r.stderrText;
    // The positions prove the order: the step's trace comes before the error record, and the later
    // searches start at the record, so an earlier match cannot satisfy them.
    const size_t step = err.find(": probe mode twerror\n");
    const size_t record = err.find("[ERROR] app.cpp:");
    // The failure text must follow directly on the end of the record's line, with nothing written
    // between the two.
    const std::string tail = " caught\nProbe failure: caf\xc3\xa9\n";
    ASSERT_NE(step, std::string::npos) << err;
    ASSERT_NE(record, std::string::npos) << err;
    EXPECT_LT(step, record);
    EXPECT_NE(err.find("Exception with message 'FrameProbe.cpp(", record), std::string::npos)
        << err;
    EXPECT_NE(err.find(tail, record), std::string::npos) << err;
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, L"Probe failure: caf\u00e9");
}
