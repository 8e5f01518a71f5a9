// A small console program the tests start as a child: "exit N" ends with code N,
// "sleep MS" waits that long.
#include "WinHeaders.h"

#include <shellapi.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"exit" && argc > 2) {
        return static_cast<int>(std::stoul(argv[2]));
    }
    if (mode == L"sleep" && argc > 2) {
        Sleep(std::stoul(argv[2]));
        return 0;
    }
    return 2;
}
