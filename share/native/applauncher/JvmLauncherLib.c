/* The procedural side of the hand-off: allocates the launch block and calls JLI_Launch. */
#include "JvmLauncherLib.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "WinHeaders.h"

typedef unsigned char jboolean;
/* Has to match the runtime's JLI_Launch in order and types: the function arrives as a void
   pointer, so the compiler cannot check the call. */
typedef int (*JliLaunchFunc)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                             const char** appclassv, const char* fullversion,
                             const char* dotversion, const char* pname, const char* lname,
                             jboolean javaargs, jboolean cpwildcard, jboolean javaw, int ergo);

#define DEBUG_MESSAGE(...) printDebugMessage(__FILE__, __LINE__, __VA_ARGS__)

/* Takes over h and closes it whether or not a block results. The caller must release the returned
   block with free; size is written only on success. */
JvmlLauncherData* makeLauncherData(const LauncherDataApi* api, LaunchDataHandle h, int* size) {
    JvmlLauncherData* result = NULL;
    void* buf = NULL;
    int n;

    if (!h) {
        return NULL;
    }
    n = api->getJvmlLauncherDataSize(h);
    /* Zero and the -1 of a failed measurement both end without a block. */
    if (n > 0) {
        buf = malloc((size_t)n);
        if (!buf) {
            DEBUG_MESSAGE("%s", strerror(errno));
        } else {
            result = api->initJvmlLauncherData(h, buf, n);
            if (result && size) {
                *size = n;
            }
        }
    }
    api->closeHandle(h);
    /* True when filling failed and returned null: nobody else holds the buffer then. */
    if (buf && (void*)result != buf) {
        free(buf);
    }
    return result;
}

void printDebugMessage(const char* file, int line, const char* fmt, ...) {
    const char* debug = getenv("TARNWICK_DEBUG");
    const char* base = file;
    const char* p;
    va_list args;

    if (!debug || strcmp(debug, "true") != 0) {
        return;
    }
    /* Keeps what follows the last separator of either kind, so "a\b/c.c" prints as "c.c". */
    for (p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    fprintf(stderr, "%s:%d: ", base, line);
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fprintf(stderr, "\n");
    fflush(stderr);
}

int runJliLaunch(const JvmlLauncherData* data, void* jliLaunch) {
    int i;

    DEBUG_MESSAGE("jli lib: [%s]", data->libPath);
    for (i = 0; i < data->argc; ++i) {
        DEBUG_MESSAGE("jli arg[%d]: [%s]", i, data->argv[i]);
    }
    for (i = 0; i < data->envCount; ++i) {
        DEBUG_MESSAGE("env var[%d]: %ls=[%ls]", i, data->envNames[i], data->envValues[i]);
    }
    /* Done before the call below, so that the runtime starts with these variables set. One that
       cannot be set is traced and the start goes on. */
    for (i = 0; i < data->envCount; ++i) {
        if (!SetEnvironmentVariableW(data->envNames[i], data->envValues[i])) {
            DEBUG_MESSAGE("SetEnvironmentVariable(%d) failed", i);
        }
    }
    /* The zero counts with null arrays add no further Java arguments or class path entries:
       everything is in argv. */
    return ((JliLaunchFunc)jliLaunch)(data->argc, data->argv, 0, NULL, 0, NULL, "", "", "java",
                                      "java", 0, 0, 0, 0);
}
