// A runtime whose JLI_Launch returns at once: what is measured is the launcher alone.
#include "WinHeaders.h"

extern "C" __declspec(dllexport) int JLI_Launch(int, char**, int, const char**, int, const char**,
                                                const char*, const char*, const char*, const char*,
                                                unsigned char, unsigned char, unsigned char, int) {
    return 0;
}
