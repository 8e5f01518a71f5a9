/* The common part of every forwarder DLL: the thunks' shared body, the decision which call
 * fails, and the log the suite reads (TW_FAULT_LOG): one "process PID ROLE" line when the
 * process starts, one "injected ROLE FUNCTION N" line when the failure is handed out, a
 * "failed ROLE CreateProcessW ERROR" line when the real CreateProcessW fails (Wine's start of
 * a process fails now and then under load, which the suite must tell from a finding), a
 * "failed ROLE MessageBoxW ERROR ANSWER" line when the real MessageBoxW shows no box (Wine's,
 * in a process that could load no display driver), and "count ROLE FUNCTION N" lines when the
 * process ends normally.
 * TW_FAULT is "ROLE:FUNCTION:N": the Nth call of FUNCTION in the process of that role fails;
 * the role is "child" in a relaunched launcher, "launcher" otherwise. */
#include "Forwarder.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void* twFaultHook(unsigned index);

/* Saves the argument registers (the floating-point ones too), asks the hook where to go and
 * jumps there with everything as the caller left it; the return goes straight to the caller. */
__asm__(".text\n"
        ".globl twThunkCommon\n"
        "twThunkCommon:\n"
        "\tpushq %rcx\n"
        "\tpushq %rdx\n"
        "\tpushq %r8\n"
        "\tpushq %r9\n"
        "\tsubq $0x48, %rsp\n"
        "\tmovq %xmm0, 0x20(%rsp)\n"
        "\tmovq %xmm1, 0x28(%rsp)\n"
        "\tmovq %xmm2, 0x30(%rsp)\n"
        "\tmovq %xmm3, 0x38(%rsp)\n"
        "\tmovl %eax, %ecx\n"
        "\tcall twFaultHook\n"
        "\tmovq 0x20(%rsp), %xmm0\n"
        "\tmovq 0x28(%rsp), %xmm1\n"
        "\tmovq 0x30(%rsp), %xmm2\n"
        "\tmovq 0x38(%rsp), %xmm3\n"
        "\taddq $0x48, %rsp\n"
        "\tpopq %r9\n"
        "\tpopq %r8\n"
        "\tpopq %rdx\n"
        "\tpopq %rcx\n"
        "\tjmp *%rax\n");

static HMODULE realModule;
static char role[16] = "launcher";
static int target = -1;
static LONG targetCall;
static wchar_t logPath[1024];
static int watchedIndex = -1;
static int lookupIndex = -1;
static int boxIndex = -1;

static void appendLog(const char* line) {
    HANDLE file;
    DWORD written = 0;
    if (!logPath[0]) {
        return;
    }
    file = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
        CloseHandle(file);
    }
}

typedef BOOL(WINAPI* CreateProcessWFunction)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                             LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                             LPSTARTUPINFOW, LPPROCESS_INFORMATION);

static BOOL WINAPI watchedCreateProcessW(LPCWSTR application, LPWSTR commandLine,
                                         LPSECURITY_ATTRIBUTES processAttributes,
                                         LPSECURITY_ATTRIBUTES threadAttributes,
                                         BOOL inheritHandles, DWORD flags, LPVOID environment,
                                         LPCWSTR directory, LPSTARTUPINFOW startup,
                                         LPPROCESS_INFORMATION info) {
    const CreateProcessWFunction real = (CreateProcessWFunction)twFunctions[watchedIndex].real;
    const BOOL ok = real(application, commandLine, processAttributes, threadAttributes,
                         inheritHandles, flags, environment, directory, startup, info);
    if (!ok) {
        const DWORD error = GetLastError();
        char line[128];
        snprintf(line, sizeof(line), "failed %s CreateProcessW %lu\n", role, error);
        appendLog(line);
        SetLastError(error);
    }
    return ok;
}

typedef int(WINAPI* MessageBoxWFunction)(HWND, LPCWSTR, LPCWSTR, UINT);

static int WINAPI watchedMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    const MessageBoxWFunction real = (MessageBoxWFunction)twFunctions[boxIndex].real;
    const int answer = real(owner, text, caption, type);
    /* 0 is the documented failure; Wine's dialog code gives -1 for a box it could not make. */
    if (answer <= 0) {
        const DWORD error = GetLastError();
        char line[128];
        snprintf(line, sizeof(line), "failed %s MessageBoxW %lu %d\n", role, error, answer);
        appendLog(line);
        SetLastError(error);
    }
    return answer;
}

typedef FARPROC(WINAPI* GetProcAddressFunction)(HMODULE, LPCSTR);

/* A function of the real DLL that the table lists, looked up by name, is handed out as its
 * thunk, so that the calls the launcher makes through a looked-up pointer (the functions newer
 * systems have) are counted and failed as imported ones are. */
static FARPROC WINAPI lookUpThunk(HMODULE module, LPCSTR name) {
    const GetProcAddressFunction real = (GetProcAddressFunction)twFunctions[lookupIndex].real;
    const FARPROC found = real(module, name);
    unsigned i;
    if (!found || module != realModule || ((uintptr_t)name >> 16) == 0) {
        return found;
    }
    for (i = 0; i < twFunctionCount; ++i) {
        if (twFunctions[i].name && twFunctions[i].thunk && strcmp(twFunctions[i].name, name) == 0) {
            return (FARPROC)twFunctions[i].thunk;
        }
    }
    return found;
}

void* twFaultHook(unsigned index) {
    FaultFunction* const function = &twFunctions[index];
    const LONG call = InterlockedIncrement(&function->count);
    if ((int)index == target && call == targetCall) {
        char line[256];
        snprintf(line, sizeof(line), "injected %s %s %ld\n", role, function->name, (long)call);
        appendLog(line);
        if (twErrorIsErrno) {
            errno = (int)function->error;
        } else {
            SetLastError(function->error);
        }
        return (void*)function->fail;
    }
    if (!function->real) {
        const DWORD saved = GetLastError();
        function->real = (void*)GetProcAddress(realModule, function->name);
        SetLastError(saved);
        if (!function->real) {
            abort(); /* the generated table names a function the real DLL lacks */
        }
    }
    if ((int)index == watchedIndex) {
        return (void*)watchedCreateProcessW;
    }
    if ((int)index == lookupIndex) {
        return (void*)lookUpThunk;
    }
    if ((int)index == boxIndex) {
        return (void*)watchedMessageBoxW;
    }
    return function->real;
}

static void readSettings(void) {
    wchar_t fault[256];
    char setting[256];
    char* name;
    char* number;
    unsigned i;
    if (!GetEnvironmentVariableW(L"TW_FAULT_LOG", logPath, 1024)) {
        logPath[0] = L'\0';
    }
    if (GetEnvironmentVariableW(L"TARNWICK_RELAUNCHED_CHILD", fault, 256)) {
        strcpy(role, "child");
    }
    for (i = 0; i < twFunctionCount; ++i) {
        if (twFunctions[i].name && strcmp(twFunctions[i].name, "CreateProcessW") == 0) {
            watchedIndex = (int)i;
        }
        if (twFunctions[i].name && strcmp(twFunctions[i].name, "GetProcAddress") == 0) {
            lookupIndex = (int)i;
        }
        if (twFunctions[i].name && strcmp(twFunctions[i].name, "MessageBoxW") == 0) {
            boxIndex = (int)i;
        }
    }
    if (!GetEnvironmentVariableW(L"TW_FAULT", fault, 256) ||
        !WideCharToMultiByte(CP_UTF8, 0, fault, -1, setting, sizeof(setting), NULL, NULL)) {
        return;
    }
    name = strchr(setting, ':');
    number = name ? strchr(name + 1, ':') : NULL;
    if (!number) {
        return;
    }
    *name++ = '\0';
    *number++ = '\0';
    if (strcmp(setting, role) != 0) {
        return;
    }
    for (i = 0; i < twFunctionCount; ++i) {
        if (twFunctions[i].name && strcmp(twFunctions[i].name, name) == 0) {
            target = (int)i;
            targetCall = atol(number);
        }
    }
}

static void writeCounts(void) {
    unsigned i;
    for (i = 0; i < twFunctionCount; ++i) {
        if (twFunctions[i].count > 0) {
            char line[256];
            snprintf(line, sizeof(line), "count %s %s %ld\n", role, twFunctions[i].name,
                     (long)twFunctions[i].count);
            appendLog(line);
        }
    }
}

/* A crash ends the process with its exception code at once, rather than starting Wine's
 * debugger, which would wait for ever. The launcher's runtime start-up installs its own filter
 * later and hands unhandled exceptions on to this one. */
static LONG WINAPI endOnCrash(EXCEPTION_POINTERS* info) {
    char line[64];
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    snprintf(line, sizeof(line), "crash %s 0x%08lx\n", role, code);
    appendLog(line);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        realModule = GetModuleHandleA(twRealDll);
        if (!realModule) {
            realModule = LoadLibraryA(twRealDll);
        }
        readSettings();
        if (strcmp(twRealDll, "KERNEL32.dll") == 0) {
            char line[64];
            snprintf(line, sizeof(line), "process %lu %s\n", GetCurrentProcessId(), role);
            appendLog(line);
            SetUnhandledExceptionFilter(endOnCrash);
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        writeCounts();
    }
    return TRUE;
}
