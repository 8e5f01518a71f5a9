#include "WinLauncher.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "AppLauncher.h"
#include "ClassDataArchive.h"
#include "ClassDataArchiveTask.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "LibrarySearch.h"
#include "Log.h"
#include "OutputLog.h"
#include "PeHeaders.h"
#include "SysInfo.h"
#include "Toolbox.h"
#include "app.h"

const wchar_t relaunchMarkerVarName[] = L"TARNWICK_RELAUNCHED_CHILD";

namespace {

// The worker's quit message: not yet posted, being posted, or not wanted any more.
const LONG quitPending = 0;
const LONG quitPosting = 1;
const LONG quitAbandoned = 2;
const int readyWaitAttempts = 3;
const int postQuitAttempts = 50;
const DWORD postQuitRetryMs = 20;
// How long a failing main thread waits for a worker that is posting the quit message.
const DWORD postingWaitMs = 5000;

} // namespace

std::unique_ptr<Dll> loadDllWithAddDllDirectory(const tstring& path) {
    TRACE_FUNCTION();
    LibrarySearch::addFolder(FileUtils::dirName(path));
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LibrarySearch::loadFlags);
    TRACE_LOG("LoadLibraryEx(" << path << ", " << LibrarySearch::loadFlagsName
                               << "): " << static_cast<const void*>(module));
    const AtEndOfScope releaseFirstReference([module]() {
        if (module) {
            FreeLibrary(module);
        }
    });
    return std::unique_ptr<Dll>(new Dll(tstrings::Builder() << path));
}

std::unique_ptr<Dll> loadDllWithAlteredPATH(const tstring& path) {
    TRACE_FUNCTION();
    const tstring oldPath = SysInfo::getEnvVariable(L"PATH");
    const tstring newPath = oldPath + L";" + FileUtils::dirName(path);
    SysInfo::setEnvVariable(L"PATH", newPath);
    TRACE_LOG("New value of PATH: " << newPath);
    const AtEndOfScope restorePath([&oldPath]() { SysInfo::setEnvVariable(L"PATH", oldPath); });
    return std::unique_ptr<Dll>(new Dll(tstrings::Builder() << path));
}

namespace {

// A library of another architecture, or no library at all, fails to load with a system text
// that names neither the file nor what to do.
void refuseForeignLibrary(const tstring& path) {
    // The configuration's reader: nothing more joins the launcher for a failure path.
    std::string bytes;
    if (FileUtils::readFileBytes(path, bytes) != FileUtils::FileRead::Done) {
        return; // the load's own error says why the file cannot be read
    }
    const PeHeaders headers = readPeHeaders(bytes);
    if (!headers.valid || headers.machine != PeHeaders::machineAmd64 || !headers.isDll ||
        !headers.is64BitOptionalHeader) {
        THROW_ERROR(tstrings::Builder()
                    << "The runtime's \"" << path
                    << "\" is not a 64-bit x86 Windows library: the application needs a Java "
                       "runtime for 64-bit Windows");
    }
}

} // namespace

std::unique_ptr<Dll> loadRuntimeDll(const tstring& path) {
    try {
        return loadDllWithAddDllDirectory(path);
    } catch (const std::exception&) {
        // The second strategy's error is the one worth reporting.
    }
    try {
        return loadDllWithAlteredPATH(path);
    } catch (const std::exception&) {
        if (FileUtils::pathExists(path)) {
            refuseForeignLibrary(path);
        }
        throw;
    }
}

tstring jvmDllPath(const Jvm& jvm) {
    return FileUtils::PathBuilder(FileUtils::dirName(jvm.jvmLibPath())) << L"server" << L"jvm.dll";
}

RunExecutorWithMsgLoop::RunExecutorWithMsgLoop(const Executor& given)
    : executor(given), exitCode(1), window(nullptr),
      childCreated(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      windowReady(CreateEventW(nullptr, TRUE, FALSE, nullptr)), quitState(quitPending) {
    THROW_LAST_ERROR_IF(!childCreated.get() || !windowReady.get(), &CreateEventW,
                        "CreateEvent() failed");
    const std::function<void(HANDLE)> callback = given.processCreatedCallback();
    const HANDLE created = childCreated.get();
    executor.setOnProcessCreated([callback, created](HANDLE process) {
        if (callback) {
            callback(process);
        }
        SetEvent(created);
    });
}

DWORD WINAPI RunExecutorWithMsgLoop::threadProc(void* self) {
    static_cast<RunExecutorWithMsgLoop*>(self)->run();
    return 0;
}

void RunExecutorWithMsgLoop::run() {
    try {
        // A child that could not be started is the parent's failure to report; a child that
        // ran reports its own.
        try {
            exitCode = static_cast<int>(executor.execAndWaitForExit());
        } catch (const std::runtime_error& e) {
            logCaughtError(TW_SOURCE_LOCATION, e);
            failure = std::current_exception();
        } catch (...) {
            logUnknownError(TW_SOURCE_LOCATION);
            failure = std::current_exception();
        }
        SetEvent(childCreated.get()); // also when there is no child
        // Posting before the window exists would post to this thread and leave the main
        // thread pumping for ever: a failed wait is tried again.
        DWORD ready = WAIT_FAILED;
        for (int attempt = 0; attempt < readyWaitAttempts && ready == WAIT_FAILED; ++attempt) {
            ready = WaitForSingleObject(windowReady.get(), INFINITE);
        }
        THROW_LAST_ERROR_IF(ready == WAIT_FAILED, &WaitForSingleObject,
                            "WaitForSingleObject() failed");
        if (InterlockedCompareExchange(&quitState, quitPosting, quitPending) == quitAbandoned) {
            return; // the main thread has failed and reports that itself
        }
        // A queue that is full drains while the main thread pumps it: posting is tried again
        // for a while before the process ends without the quit message.
        BOOL posted = FALSE;
        for (int attempt = 0; attempt < postQuitAttempts && !posted; ++attempt) {
            if (attempt > 0) {
                Sleep(postQuitRetryMs);
            }
            posted = PostMessageW(window, WM_QUIT, 0, 0);
        }
        THROW_LAST_ERROR_IF(!posted, &PostMessageW, "PostMessage(WM_QUIT) failed");
        return;
    } catch (const std::runtime_error& e) {
        logCaughtError(TW_SOURCE_LOCATION, e);
    } catch (...) {
        logUnknownError(TW_SOURCE_LOCATION);
    }
    // Without WM_QUIT the main thread would pump messages for ever.
    std::exit(1);
}

int RunExecutorWithMsgLoop::apply(const Executor& executor) {
    // Never deleted: when this thread fails while the worker still runs, the worker keeps
    // using the runner and its copy of the executor until the process ends.
    RunExecutorWithMsgLoop* const runner = new RunExecutorWithMsgLoop(executor);
    OwnedHandle thread(CreateThread(nullptr, 0, &threadProc, runner, 0, nullptr));
    THROW_LAST_ERROR_IF(!thread.get(), &CreateThread, "CreateThread() failed");
    try {
        // The first window of a process can keep the loader busy while the system sets up its
        // desktop, and a thread cannot start meanwhile: the window is made once the child
        // exists.
        WaitForSingleObject(runner->childCreated.get(), INFINITE);
        runner->window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
        THROW_LAST_ERROR_IF(!runner->window, &CreateWindowExW, "CreateWindowEx() failed");
        // The worker posts the quit message only once the window exists.
        THROW_LAST_ERROR_IF(!SetEvent(runner->windowReady.get()), &SetEvent, "SetEvent() failed");
        MSG msg;
        for (;;) {
            const BOOL reply = GetMessageW(&msg, runner->window, 0, 0);
            if (reply == 0) {
                break;
            }
            THROW_LAST_ERROR_IF(reply == -1, &GetMessageW, "GetMessage() failed");
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    } catch (...) {
        runner->abandon(thread.get());
        throw;
    }
    THROW_LAST_ERROR_IF(WaitForSingleObject(thread.get(), INFINITE) == WAIT_FAILED,
                        &WaitForSingleObject, "WaitForSingleObject() failed");
    TRACE_LOG("Executor worker thread terminated. Exit code=" << runner->exitCode);
    if (runner->failure) {
        std::rethrow_exception(runner->failure);
    }
    return runner->exitCode;
}

// The failure of the main thread is shown in a message box on this thread, whose message loop
// would take the worker's quit message and close the box at once: the worker is told not to
// post it, and one already posted is taken back.
void RunExecutorWithMsgLoop::abandon(HANDLE thread) {
    if (InterlockedCompareExchange(&quitState, quitAbandoned, quitPending) == quitPosting) {
        WaitForSingleObject(thread, postingWaitMs);
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

namespace {

// A JVM answers Ctrl+Break with a thread dump and goes on; the parent must not end on it.
BOOL WINAPI ignoreCtrlBreak(DWORD event) {
    return event == CTRL_BREAK_EVENT;
}

} // namespace

// Despite its name, this makes this process ignore Ctrl+C and Ctrl+Break (the child, created
// before, does not inherit that), so that the parent outlives the child and takes over its exit
// code.
void enableConsoleCtrlHandler(HANDLE) {
    THROW_LAST_ERROR_IF(!SetConsoleCtrlHandler(nullptr, TRUE), &SetConsoleCtrlHandler,
                        "SetConsoleCtrlHandler(NULL, "
                            << "TRUE"
                            << ") failed");
    THROW_LAST_ERROR_IF(!SetConsoleCtrlHandler(&ignoreCtrlBreak, TRUE), &SetConsoleCtrlHandler,
                        "SetConsoleCtrlHandler(ignoreCtrlBreak, TRUE) failed");
}

namespace {

// Set by the windowed launcher's entry point: only its output can be lost for want of a
// console.
bool windowedLauncher = false;

// The longest value of an environment variable, without its terminating null.
const size_t maxEnvValueLength = 32766;

// A task of the class-data archive runs the JVM as it is told, with neither the archive's own
// choice nor the output log.
void launchInProcess(std::unique_ptr<Jvm> jvm, const tstring& applicationDir, bool searchRestricted,
                     bool archiveTask = false) {
    const tstring binDir = FileUtils::dirName(jvm->jvmLibPath());
    SetDllDirectoryW(binDir.c_str());
    TRACE_LOG("SetDllDirectory to: " << binDir);
    if (searchRestricted) {
        // The exe's folder and PATH are no longer searched: the JVM library finds its imports in
        // its own folder, and the application's native libraries theirs beside them in app\.
        // A runtime without that folder has no JVM library there to need it.
        const tstring jvmDir = FileUtils::dirName(jvmDllPath(*jvm));
        if (FileUtils::pathExists(jvmDir)) {
            LibrarySearch::addFolder(jvmDir);
        }
        LibrarySearch::addFolder(applicationDir);
    }

    const std::unique_ptr<Dll> jliDll = loadRuntimeDll(jvm->jvmLibPath());
    std::unique_ptr<Dll> splashDll;
    if (jvm->hasSplashArg()) {
        // The splash library needs jvm.dll; once it holds its own reference ours can go.
        const std::unique_ptr<Dll> jvmDll = loadRuntimeDll(jvmDllPath(*jvm));
        splashDll = loadRuntimeDll(FileUtils::joinPath(binDir, L"splashscreen.dll"));
    }
    // Here only: a parent that relaunches runs no JVM, and must neither hold the archive's
    // lock nor pay for the archive's look-ups.
    if (!archiveTask) {
        ClassDataArchive::addArgs(*jvm);
    }
    if (!archiveTask && windowedLauncher && !jvm->outputLogName().empty()) {
        OutputLog::takeUnusedStreams(jvm->outputLogName());
    }
    jvm->launch();
    splashDll.reset();
}

[[noreturn]] void relaunch(std::unique_ptr<Jvm> jvm, const tstring& applicationDir,
                           bool isRelaunchedChild) {
    if (applicationDir.find(L';') != tstring::npos) {
        THROW_ERROR(tstrings::Builder()
                    << "The application directory \"" << applicationDir
                    << "\" contains ';' and can not be added to PATH. "
                       "Move the application to a directory without ';' in its path");
    }
    for (size_t i = 0; i < jvm->envNames().size(); ++i) {
        if (jvm->envValues()[i].size() > maxEnvValueLength) {
            THROW_ERROR(tstrings::Builder()
                        << "The application directory \"" << applicationDir
                        << "\" can not be added to PATH: PATH is too long to add the application "
                           "directory ("
                        << static_cast<uint64_t>(jvm->envValues()[i].size())
                        << " characters with it, more than the "
                        << static_cast<uint64_t>(maxEnvValueLength)
                        << " a variable can hold). Remove directories from PATH");
        }
    }
    if (isRelaunchedChild) {
        THROW_ERROR(tstrings::Builder() << "The application directory \"" << applicationDir
                                        << "\" is still not on PATH after a relaunch");
    }
    jvm->applyEnv();
    const bool archiveRequested = jvm->archiveRequest().requested;
    jvm.reset();

    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    THROW_LAST_ERROR_IF(!job.get(), &CreateJobObjectW, "CreateJobObject() failed");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    THROW_LAST_ERROR_IF(!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                                 &limits, sizeof(limits)),
                        &SetInformationJobObject, "SetInformationJobObject() failed");

    SysInfo::setEnvVariable(relaunchMarkerVarName, L"1");
    Executor executor(SysInfo::getProcessModulePath());
    executor.setVisible(true)
        .setJob(job.get())
        .setSuspended(true)
        .setInheritHandles(true)
        .setOnProcessCreated(&enableConsoleCtrlHandler);
    for (const tstring& arg : SysInfo::getCommandArgs()) {
        executor.appendArg(arg);
    }
    const int exitCode = RunExecutorWithMsgLoop::apply(executor);
    if (archiveRequested && ClassDataArchive::crashed(static_cast<uint32_t>(exitCode))) {
        ClassDataArchive::forgetAfterCrash(static_cast<uint32_t>(exitCode));
    }
    std::exit(exitCode);
}

// True in a child started by a relaunch. The mark is removed at once, so that nothing the
// application starts later inherits it.
bool takeRelaunchMarker() {
    const bool marked =
        !SysInfo::getEnvVariable(SysInfo::noThrow, relaunchMarkerVarName, tstring()).empty();
    if (marked) {
        THROW_LAST_ERROR_IF(!SetEnvironmentVariableW(relaunchMarkerVarName, nullptr),
                            &SetEnvironmentVariableW,
                            "SetEnvironmentVariable(" << relaunchMarkerVarName << ", NULL) failed");
    }
    return marked;
}

// This exe's image: its folders and where the runtime library lies.
AppLauncher imageLauncher(const tstring& rootDir, const tstring& applicationDir) {
    AppLauncher appLauncher;
    appLauncher.setRootDir(rootDir)
        .setApplicationDir(applicationDir)
        .setFallbackRuntimeDir(FileUtils::PathBuilder(rootDir) << L"runtime")
        .addJvmLibCandidate(L"bin\\jli.dll")
        .setSearchPathVarName(L"PATH");
    return appLauncher;
}

// The class-data archive's background work, in this exe started again: it never relaunches,
// shows nothing and tells how it went by its exit code alone, also when the image cannot be
// read any more (removed or replaced while the task started: the user is not waiting for it).
[[noreturn]] void runArchiveTask(const ClassDataArchive::TaskRequest& task, bool searchRestricted) {
    int exitCode = 1;
    try {
        ClassDataArchive::useNullStandardHandles();
        takeRelaunchMarker();
        const tstring rootDir = FileUtils::dirName(SysInfo::getProcessModulePath());
        const tstring applicationDir = FileUtils::PathBuilder(rootDir) << L"app";
        std::unique_ptr<Jvm> jvm = imageLauncher(rootDir, applicationDir).createJvmLauncher();
        if (task.task == ClassDataArchive::Task::Finish) {
            ClassDataArchive::finish(*jvm, task.key);
            exitCode = 0;
        } else if (ClassDataArchive::prepareTaskChild(*jvm, SysInfo::getCommandArgs())) {
            launchInProcess(std::move(jvm), applicationDir, searchRestricted, true);
            exitCode = 0;
        }
    } catch (...) {
        // The runtime could not do what it was told, or there was nothing to do it with: the
        // exit code says so.
    }
    std::exit(exitCode);
}

// The task this process was started for, if any. Only a process that found the variable set
// cannot remove it, so that one is a task too, and ends as a task that could not be done.
ClassDataArchive::TaskRequest takeTask() {
    try {
        return ClassDataArchive::takeTask();
    } catch (...) {
        std::exit(1);
    }
}

} // namespace

void launchApp() {
    const bool searchRestricted = LibrarySearch::restricted();
    AllowSetForegroundWindow(ASFW_ANY);
    const ClassDataArchive::TaskRequest task = takeTask();
    if (task.task != ClassDataArchive::Task::None) {
        runArchiveTask(task, searchRestricted);
    }
    const bool isRelaunchedChild = takeRelaunchMarker();
    const tstring rootDir = FileUtils::dirName(SysInfo::getProcessModulePath());
    const tstring applicationDir = FileUtils::PathBuilder(rootDir) << L"app";
    const AppLauncher appLauncher = imageLauncher(rootDir, applicationDir);
    const bool searchPathHasApplicationDir = appLauncher.searchPathHasApplicationDir();
    std::unique_ptr<Jvm> jvm = appLauncher.createJvmLauncher();
    if (searchPathHasApplicationDir) {
        launchInProcess(std::move(jvm), applicationDir, searchRestricted);
    } else {
        relaunch(std::move(jvm), applicationDir, isRelaunchedChild);
    }
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    LibrarySearch::restrict();
    windowedLauncher = true;
    return app::wlaunch(&launchApp);
}
