// Stand-in for a runtime library that is only preloaded (jvm.dll, splashscreen.dll): notes in
// STANDIN_LOAD_ORDER when the loader maps it, so tests see which libraries came in which order.
#include "WinHeaders.h"

#include <string>
#include <vector>

#ifndef STANDIN_NAME
#error STANDIN_NAME names the library
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        std::vector<wchar_t> order(32768, L'\0');
        const DWORD n = GetEnvironmentVariableW(L"STANDIN_LOAD_ORDER", order.data(),
                                                static_cast<DWORD>(order.size()));
        std::wstring value(order.data(), n < order.size() ? n : 0);
        if (!value.empty()) {
            value += L",";
        }
        value += STANDIN_NAME;
        SetEnvironmentVariableW(L"STANDIN_LOAD_ORDER", value.c_str());
    }
    return TRUE;
}

#ifdef STANDIN_NEEDS_JVM
extern "C" __declspec(dllimport) int standinMarker();
// Keeps the import of jvm.dll alive.
extern "C" __declspec(dllexport) int standinSplashMarker() {
    return standinMarker() + 1;
}
#else
extern "C" __declspec(dllexport) int standinMarker() {
    return 1;
}
#endif
