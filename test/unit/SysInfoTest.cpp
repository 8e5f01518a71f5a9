/*
 * Checks the queries about the process and the system against the real Windows: environment
 * variables, the system folder, module paths and process ids. The variable tests set up their own
 * variable first and then read it through the throwing and the defaulting form. The long module
 * path needs modpath_probe.dll beside the test binaries, and the process test needs the helper
 * program. Expected errors are compared by the start of their text.
 */
#include "SysInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "HelperProcess.h"
#include "TestSupport.h"
#include "WinHeaders.h"

TEST(SysInfo, EnvVariableLongerThanTheFirstBufferIsReadWhole) {
    for (const tstring& value : {tstring(L"123456789"), tstring(L"1234567890"), tstring(5000, L'v'),
                                 tstring(L"\u00e4\u00f6\u00fc\U0001F600 long value")}) {
        const ScopedEnv env(L"TW_TEST_VAR", value);
        EXPECT_EQ(SysInfo::getEnvVariable(L"TW_TEST_VAR"), value);
        EXPECT_EQ(SysInfo::getEnvVariable(SysInfo::noThrow, L"TW_TEST_VAR", L"dflt"), value);
    }
}

TEST(SysInfo, EmptyVariableIsEmptyNotMissing) {
    // GetEnvironmentVariableW returns 0 for an empty value as well as for a missing one, and only
    // the last error tells them apart. The default must therefore not replace an empty value.
    const ScopedEnv env(L"TW_TEST_EMPTY", L"");
    EXPECT_EQ(SysInfo::getEnvVariable(L"TW_TEST_EMPTY"), L"");
    EXPECT_EQ(SysInfo::getEnvVariable(SysInfo::noThrow, L"TW_TEST_EMPTY", L"dflt"), L"");
}

TEST(SysInfo, UnsetVariableRaisesOrGivesTheDefault) {
    const ScopedEnv env = ScopedEnv::unset(L"TW_TEST_UNSET");
    EXPECT_EQ(SysInfo::getEnvVariable(SysInfo::noThrow, L"TW_TEST_UNSET", L"dflt"), L"dflt");
    try {
        SysInfo::getEnvVariable(L"TW_TEST_UNSET");
        // FAIL leaves the test, so the handler below is reached only by an exception.
        FAIL() << "no error";
    } catch (const TwError<SysError>& e) {
        // Only the head is compared, since the system's own text after code 203 depends on the
        // language of Windows.
        const std::string bare = e.bareMessage();
        const std::string head =
            "GetEnvironmentVariable(TW_TEST_UNSET) failed. Variable not set. System error [203](";
        EXPECT_EQ(bare.compare(0, head.size(), head), 0) << bare;
    }
}

TEST(SysInfo, SetEnvVariableAndItsFailure) {
    const ScopedEnv env = ScopedEnv::unset(L"TW_TEST_SET");
    SysInfo::setEnvVariable(L"TW_TEST_SET", L"v1");
    EXPECT_EQ(SysInfo::getEnvVariable(L"TW_TEST_SET"), L"v1");
    try {
        // Windows refuses an empty name, which shows in the message as nothing before the comma.
        SysInfo::setEnvVariable(L"", L"v");
        FAIL() << "no error";
    } catch (const TwError<SysError>& e) {
        EXPECT_EQ(
            std::string(e.bareMessage()).find("SetEnvironmentVariable(, v) failed. System error ["),
            0u)
            << e.bareMessage();
    }
}

TEST(SysInfo, SystemDirHasNoTrailingSeparator) {
    const tstring dir = SysInfo::getSystemDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), L'\\');
    EXPECT_NE(dir.back(), L'/');
    // Lower case first, as Windows spells the folder "System32" or "system32".
    EXPECT_TRUE(tstrings::endsWith(tstrings::toLower(dir), L"\\system32")) << dir;
}

TEST(SysInfo, ModulePathsNameThisExecutable) {
    EXPECT_EQ(FileUtils::baseName(SysInfo::getProcessModulePath()), L"unit_tests.exe");
    // The code under test is linked into the exe itself, so both queries must name the same
    // module. The probe DLL below covers the case where they differ.
    EXPECT_EQ(SysInfo::getCurrentModulePath(), SysInfo::getProcessModulePath());
    EXPECT_EQ(SysInfo::getCurrentModuleHandle(), GetModuleHandleW(nullptr));
}

TEST(SysInfo, ModulePathLongerThanMaxPathIsReadWhole) {
    const TempDir dir(L"long");
    tstring deep = dir.path();
    // Each turn adds 61 characters, a separator and 60 letters, until the folder alone has at
    // least 300, beyond MAX_PATH's 260.
    while (deep.size() < 300) {
        deep += L"\\" + tstring(60, L'd');
    }
    const tstring dll = deep + L"\\modpath_probe.dll";
    copyFile(binDir() + L"\\modpath_probe.dll", dll);
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto probe = reinterpret_cast<void (*)(wchar_t*, size_t)>(
        reinterpret_cast<void*>(GetProcAddress(module, "probeModulePath")));
    ASSERT_NE(probe, nullptr);
    std::vector<wchar_t> path(2048);
    // The DLL writes into the test's own buffer, so the path can still be read after the DLL is
    // unloaded.
    probe(path.data(), path.size());
    FreeLibrary(module);
    EXPECT_GT(dll.size(), 260u);
    EXPECT_EQ(tstring(path.data()), dll);
}

TEST(SysInfo, OnlyAProcessIdOfAProcessNotEndedRuns) {
    // Its handle stays open, so that its id is not given to another process while the test asks.
    const HelperProcess ended = startHelper(L"sleep 0");
    ASSERT_TRUE(ended.process.valid());
    // Without this wait the helper might still be running when its id is asked about.
    ASSERT_EQ(WaitForSingleObject(ended.process.get(), 30000), WAIT_OBJECT_0);
    const struct {
        uint32_t id;
        bool running;
    } cases[] = {
        {GetCurrentProcessId(), true},
        {ended.id, false},
        {0, false}, // the idle process
        {UINT32_MAX, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SysInfo::processRunning(c.id), c.running) << c.id;
    }
}
