/*
 * Loads a jvm.dll from a temporary runtime folder in two ways, by adding its folder to the
 * loader's search directories or by appending it to PATH during the load. Success is judged by
 * GetModuleHandleW and the captured log records, failure by the message bareErrorOf takes from the
 * exception. PATH belongs to the whole process, so the tests change it through ScopedEnv and
 * compare it after the load.
 */
#include "WinLauncher.h"

#include <gtest/gtest.h>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "TestSupport.h"

namespace {

tstring pathNow() {
    return SysInfo::getEnvVariable(SysInfo::noThrow, L"PATH", L"(unset)");
}

// A DLL that does load is released at once, and "no error" then fails the caller's comparison.
std::string bareErrorOf(const tstring& path, std::unique_ptr<Dll> (*load)(const tstring&)) {
    try {
        load(path);
    } catch (const TwErrorBase& e) {
        return e.bareMessage();
    }
    return "no error";
}

struct RuntimeCopy {
    RuntimeCopy() : dir(L"rtdll") {
        copyFile(binDir() + L"\\jvm.dll", dir / L"bin\\server\\jvm.dll");
    }
    tstring dll() const { return dir / L"bin\\server\\jvm.dll"; }
    TempDir dir;
};

} // namespace

TEST(RuntimeDll, AddDllDirectoryStrategyLoadsWithoutAnExtraReference) {
    const RuntimeCopy runtime;
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    std::unique_ptr<Dll> dll = loadDllWithAddDllDirectory(runtime.dll());
    ASSERT_TRUE(dll);
    EXPECT_NE(GetModuleHandleW(runtime.dll().c_str()), nullptr);
    EXPECT_TRUE(
        capture.hasMessage(L"AddDllDirectory(" + (runtime.dir / L"bin\\server") + L"): OK"));
    bool sawLoad = false;
    const tstring prefix = L"LoadLibraryEx(" + runtime.dll() +
                           L", LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | "
                           L"LOAD_LIBRARY_SEARCH_SYSTEM32): ";
    for (const auto& r : capture.records) {
        if (tstrings::startsWith(r.message, prefix)) {
            sawLoad = true;
            // The log line ends with the module's address, so a null pointer there would mean a
            // failed load.
            EXPECT_NE(r.message.substr(prefix.size()),
                      (tstrings::Builder() << static_cast<void*>(nullptr)).text());
        }
    }
    EXPECT_TRUE(sawLoad);
    // Releasing the one owner must unload the DLL; an extra reference would keep the module found.
    dll.reset();
    EXPECT_EQ(GetModuleHandleW(runtime.dll().c_str()), nullptr);
}

TEST(RuntimeDll, PathStrategyRestoresPathExactly) {
    const RuntimeCopy runtime;
    // The empty entry, the space and the trailing backslash would expose a PATH that was rebuilt
    // instead of restored.
    const ScopedEnv path(L"PATH", L"C:\\windows\\system32;C:\\windows;;C:\\odd path\\");
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    {
        const std::unique_ptr<Dll> dll = loadDllWithAlteredPATH(runtime.dll());
        EXPECT_NE(GetModuleHandleW(runtime.dll().c_str()), nullptr);
        // PATH is already back while the DLL is still loaded.
        EXPECT_EQ(pathNow(), L"C:\\windows\\system32;C:\\windows;;C:\\odd path\\");
    }
    EXPECT_TRUE(capture.hasMessage(
        L"New value of PATH: C:\\windows\\system32;C:\\windows;;C:\\odd path\\;" +
        (runtime.dir / L"bin\\server")));

    const tstring missing = runtime.dir / L"bin\\missing.dll";
    const std::string error = bareErrorOf(missing, &loadDllWithAlteredPATH);
    // rfind from position 0 tests for a prefix; 126 is the system's "module not found".
    EXPECT_EQ(error.rfind("LoadLibraryW(" + utf8(missing) + ") failed. System error [126]", 0), 0u)
        << error;
    EXPECT_EQ(pathNow(), L"C:\\windows\\system32;C:\\windows;;C:\\odd path\\");
}

TEST(RuntimeDll, PathStrategyFailsWhenPathIsUnset) {
    const RuntimeCopy runtime;
    const ScopedEnv path = ScopedEnv::unset(L"PATH");
    const std::string error = bareErrorOf(runtime.dll(), &loadDllWithAlteredPATH);
    EXPECT_EQ(
        error.rfind("GetEnvironmentVariable(PATH) failed. Variable not set. System error [203]", 0),
        0u)
        << error;
    EXPECT_EQ(GetModuleHandleW(runtime.dll().c_str()), nullptr);
    EXPECT_EQ(pathNow(), L"(unset)");
}

TEST(RuntimeDll, BothStrategiesFailingReportsThePathStrategy) {
    const TempDir dir(L"rtdll");
    const tstring missing = dir / L"nothing.dll";
    const tstring before = pathNow();
    const std::string error = bareErrorOf(missing, &loadRuntimeDll);
    // The error of the first attempt gives way to that of the PATH attempt.
    EXPECT_EQ(error.rfind("LoadLibraryW(" + utf8(missing) + ") failed. System error [126]", 0), 0u)
        << error;
    EXPECT_EQ(pathNow(), before);
}

TEST(RuntimeDll, JvmDllLiesInTheServerFolderBesideTheLauncherLibrary) {
    Jvm jvm;
    jvm.setJvmLibPath(L"C:\\img\\runtime\\bin\\jli.dll");
    EXPECT_EQ(jvmDllPath(jvm), L"C:\\img\\runtime\\bin\\server\\jvm.dll");
}
