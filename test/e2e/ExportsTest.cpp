// The runtime finds the launcher's launch-data table through the exe's export directory: both
// launchers export it by name, as the system's loader reads it.
#include <gtest/gtest.h>

#include "Harness.h"

TEST(Exports, BothLaunchersExportTheLaunchDataTable) {
    for (const wchar_t* exe : {L"launcher.exe", L"launcher-console.exe"}) {
        // Mapped as an image, never run: nothing of it is initialised or imported.
        HMODULE module =
            LoadLibraryExW((binDir() + L"\\" + exe).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module, nullptr) << utf8(exe) << ": error " << GetLastError();
        EXPECT_NE(GetProcAddress(module, "jvmLauncherGetAPI"), nullptr) << utf8(exe);
        EXPECT_EQ(GetProcAddress(module, "jvmLauncherGetApi"), nullptr) << utf8(exe);
        FreeLibrary(module);
    }
}
