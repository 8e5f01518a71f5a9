/*
 * Checks how libraries are loaded and their functions looked up, using real modules: a jvm.dll
 * copied into a temporary folder, and kernel32. The private copy has a path no other module
 * shares, so GetModuleHandleW on that path tells whether the library is still loaded. Error texts
 * are compared only up to the description the system supplies.
 */
#include "Dll.h"

#include <gtest/gtest.h>

#include <memory>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "SysInfo.h"
#include "TestSupport.h"

TEST(Dll, MissingLibraryNamesThePathAndCode126) {
    const std::string error =
        thrownMessage([]() { Dll(tstrings::Builder() << L"C:\\missing\\x.dll"); });
    // A result of 0 from rfind(text, 0) means the message starts with the text; the system's own
    // wording after it depends on the language of Windows.
    EXPECT_EQ(
        error.rfind(
            "LoadLibraryW(C:\\missing\\x.dll) failed. System error [126](system error 126 (", 0),
        0u)
        << error;
}

TEST(Dll, MissingFunctionNamesLibraryAndFunction) {
    const TempDir dir(L"dll");
    copyFile(binDir() + L"\\jvm.dll", dir / L"jvm.dll");
    const Dll library(tstrings::Builder() << (dir / L"jvm.dll"));
    try {
        DllFunction<void*>(library, tstrings::Builder() << "NoSuchFunction");
        FAIL() << "no error";
    } catch (const TwError<SysError>& e) {
        const std::string expected = "GetProcAddress(" + utf8(dir / L"jvm.dll") +
                                     ", NoSuchFunction) failed. System error [127]";
        EXPECT_EQ(std::string(e.bareMessage()).rfind(expected, 0), 0u) << e.bareMessage();
    }
    const DllFunction<int (*)()> marker(library, tstrings::Builder() << "standinMarker");
    EXPECT_EQ(marker(), 1);
}

TEST(Dll, CopiesAndFunctionsKeepTheLibraryLoaded) {
    const TempDir dir(L"dll");
    const tstring path = dir / L"jvm.dll";
    copyFile(binDir() + L"\\jvm.dll", path);
    std::unique_ptr<Dll> first(new Dll(tstrings::Builder() << path));
    std::unique_ptr<Dll> copy(new Dll(*first));
    std::unique_ptr<DllFunction<int (*)()>> function(
        new DllFunction<int (*)()>(*first, tstrings::Builder() << "standinMarker"));
    // Each holder is dropped in turn, and the module must stay loaded until the last one, the
    // function object, is gone.
    first.reset();
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    copy.reset();
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_EQ((*function)(), 1);
    function.reset();
    // Windows cannot delete a loaded DLL, so the module must also be gone before TempDir clears
    // its folder.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(Dll, SystemDirLibraryIsLoadedByItsFullPath) {
    const Dll kernel32(tstrings::Builder() << L"kernel32.dll", Dll::FromSystemDir);
    EXPECT_EQ(kernel32.path(), SysInfo::getSystemDir() + L"\\kernel32.dll");
    EXPECT_EQ(kernel32.handle(), GetModuleHandleW(L"kernel32.dll"));
}
