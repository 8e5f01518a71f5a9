// A library that asks for the path of the module holding its own code, so that a test can
// load it from a path longer than MAX_PATH.
#include "SysInfo.h"

extern "C" __declspec(dllexport) void probeModulePath(wchar_t* out, size_t size) {
    const tstring path = SysInfo::getCurrentModulePath();
    path.copy(out, size - 1);
    out[path.size() < size - 1 ? path.size() : size - 1] = L'\0';
}
