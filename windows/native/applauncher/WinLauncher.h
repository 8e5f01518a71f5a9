// The launcher executable's own steps: runtime library loading and the relaunch.
#pragma once

#include <exception>
#include <memory>

#include "Dll.h"
#include "Executor.h"
#include "JvmLauncher.h"
#include "OwnedHandle.h"

std::unique_ptr<Dll> loadRuntimeDll(const tstring& path);
std::unique_ptr<Dll> loadDllWithAddDllDirectory(const tstring& path);
std::unique_ptr<Dll> loadDllWithAlteredPATH(const tstring& path);
tstring jvmDllPath(const Jvm& jvm);

// Runs the child on a worker thread while this thread pumps window messages.
class RunExecutorWithMsgLoop {
public:
    static int apply(const Executor& executor);

private:
    explicit RunExecutorWithMsgLoop(const Executor& given);
    void run();
    void abandon(HANDLE thread);
    static DWORD WINAPI threadProc(void* self);

    Executor executor; // the given one, telling childCreated when its child exists
    int exitCode;
    HWND window;                // made by the main thread once the worker has made the child
    OwnedHandle childCreated;   // set once the child exists, or the executor gave up
    OwnedHandle windowReady;    // set once window is there for the worker to post to
    std::exception_ptr failure; // the executor's, when the child could not be run
    volatile LONG quitState;    // whether the worker may still post the quit message
};

// Makes this process ignore Ctrl+C and Ctrl+Break; the after-creation callback of the relaunch.
void enableConsoleCtrlHandler(HANDLE process);

// Marks the environment of a relaunched child, so that the child can tell it must never
// relaunch again.
extern const wchar_t relaunchMarkerVarName[];

void launchApp();
