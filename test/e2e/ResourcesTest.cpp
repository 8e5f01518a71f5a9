// The launcher executable's resources, read from the built file.
#include <gtest/gtest.h>

#include "Harness.h"

namespace {

// A resource that is not found gives an empty string, so every check below fails on it with a
// plain message: find gives npos and empty() is true.
std::string resource(HMODULE module, LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) {
        return std::string();
    }
    HGLOBAL loaded = LoadResource(module, found);
    // Resource data has no terminating null, so the length comes from SizeofResource. The bytes
    // are copied because the module they lie in is freed at the end of the test.
    return std::string(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(module, found));
}

} // namespace

TEST(Resources, ManifestVersionAndIcon) {
    HMODULE exe = LoadLibraryExW((binDir() + L"\\launcher.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // The test must stop here: with a null module, FindResourceW would search the test program's
    // own resources.
    ASSERT_NE(exe, nullptr);
    const std::string manifest = resource(exe, RT_MANIFEST, MAKEINTRESOURCEW(1));
    for (const char* expected :
         {"level=\"asInvoker\" uiAccess=\"false\"", ">true/PM</dpiAware>",
          ">PerMonitorV2, PerMonitor, system</dpiAwareness>",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
          "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    }
    EXPECT_FALSE(resource(exe, RT_VERSION, MAKEINTRESOURCEW(1)).empty());
    EXPECT_FALSE(resource(exe, RT_GROUP_ICON, MAKEINTRESOURCEW(1)).empty());
    FreeLibrary(exe);
}
