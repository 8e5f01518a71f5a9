#include "Process.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "WinHeaders.h"

namespace {

tstring helper() {
    return binDir() + L"\\tw_helper.exe";
}

} // namespace

// Windows compares variable names ignoring case: a secret in other letters must go too.
TEST(Process, LeavesTheNamedVariablesOutAndFeedsTheInputThroughAPipe) {
    const TempDir dir;
    const ScopedEnv password(L"TW_TEST_SECRET", L"secret");
    const ScopedEnv pin(L"tw_test_pin", L"1234");
    const ScopedEnv kept(L"TW_TEST_KEPT", L"kept");
    const std::string input = "pass word\n";
    Process::Launch launch;
    launch.withoutVariables = {L"TW_TEST_SECRET", L"TW_TEST_PIN"};
    launch.input = &input;
    const tstring seen = dir / L"seen.txt";
    ASSERT_EQ(
        Process::run(helper(),
                     {L"environment", seen, L"TW_TEST_SECRET", L"TW_TEST_PIN", L"TW_TEST_KEPT"},
                     launch),
        0u);
    EXPECT_EQ(readFile(seen), "TW_TEST_SECRET unset\nTW_TEST_PIN unset\nTW_TEST_KEPT=kept\n"
                              "pass word\n");
    // Without variables to leave out the environment is this process's.
    const std::string none;
    Process::Launch inputOnly;
    inputOnly.input = &none;
    ASSERT_EQ(Process::run(helper(), {L"environment", seen, L"TW_TEST_SECRET"}, inputOnly), 0u);
    EXPECT_EQ(readFile(seen).substr(0, 22), "TW_TEST_SECRET=secret\n");
}

// The helper lies beside this test, where SearchPath would look first, and the current folder
// is the one after it: neither is a place to find a program in.
TEST(Process, FindsProgramsOnlyInThePathsFullFolders) {
    const TempDir dir;
    copyFile(helper(), dir / L"twfound.exe");
    makeDirs(dir / L"sub");
    copyFile(helper(), dir / L"sub\\twsub.exe");
    wchar_t current[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    {
        const ScopedEnv path(L"PATH", L".;sub;;\"" + dir.path() + L"\";C:\\windows\\system32");
        EXPECT_EQ(tstrings::toLower(Process::findProgram(L"twfound")),
                  tstrings::toLower(dir / L"twfound.exe"));
        EXPECT_EQ(Process::findProgram(L"twsub"), L"");
        EXPECT_EQ(Process::findProgram(L"tw_helper"), L"");
        EXPECT_EQ(Process::findProgram(L"no-such-program-tw"), L"");
    }
    SetCurrentDirectoryW(current);
}
