/* The procedural side of the hand-off: plain C types and functions, no exceptions. */
#pragma once

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* LaunchDataHandle;

/* The flat launch block: every pointer points into the same block, which is never moved. */
typedef struct JvmlLauncherData {
    char* libPath;
    int argc;
    int envCount;
    char** argv;
    wchar_t** envNames;
    wchar_t** envValues;
} JvmlLauncherData;

typedef struct LauncherDataApi {
    void (*closeHandle)(LaunchDataHandle h);
    int (*getJvmlLauncherDataSize)(LaunchDataHandle h);
    JvmlLauncherData* (*initJvmlLauncherData)(LaunchDataHandle h, void* buf, int bufSize);
} LauncherDataApi;

__declspec(dllexport) const LauncherDataApi* jvmLauncherGetAPI(void);

JvmlLauncherData* makeLauncherData(const LauncherDataApi* api, LaunchDataHandle h, int* size);
int runJliLaunch(const JvmlLauncherData* data, void* jliLaunch);
void printDebugMessage(const char* file, int line, const char* fmt, ...);

#ifdef __cplusplus
}
#endif
