// One of the many libraries a real runtime's bin folder holds beside jli.dll.
#include "WinHeaders.h"

extern "C" __declspec(dllexport) int benchFiller() {
    return 0;
}
