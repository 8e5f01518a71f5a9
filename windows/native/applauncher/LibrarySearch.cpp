/*
 * Narrows the folders from which the process loads libraries and later adds single folders to
 * them. restrict() runs first and only records its outcome in the variables below; restricted()
 * reads them later and logs or throws. addFolder() extends the list that both the default search
 * and loadFlags include through LOAD_LIBRARY_SEARCH_USER_DIRS.
 */
#include "LibrarySearch.h"

#include "Dll.h"
#include "ErrorHandling.h"
#include "Log.h"

namespace {

// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS would add the exe's folder to these two, so it cannot stand in
// for them.
const DWORD defaultFolders = LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS;
const char setDefaultCall[] =
    "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)";

enum class Outcome { NotTried, Restricted, Unavailable, Failed };

// What restrict() found, for restricted() to tell once the failure report exists.
Outcome outcome = Outcome::NotTried;
// This and the next two are meaningful only while outcome is Failed.
DWORD failureCode = 0;
const void* failedFunction = nullptr;
const char* failedCall = "";

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunc)(DWORD);
typedef void*(WINAPI* AddDllDirectoryFunc)(const wchar_t*);

} // namespace

namespace LibrarySearch {

// Text for messages; keep it in step with loadFlags in the header.
const char loadFlagsName[] = "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | "
                             "LOAD_LIBRARY_SEARCH_SYSTEM32";

void restrict() noexcept {
    // kernel32.dll is in every process from its start: finding it loads nothing.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) {
        failureCode = GetLastError();
        failedFunction = functionAddress(&GetModuleHandleW);
        failedCall = "GetModuleHandle(kernel32.dll)";
        outcome = Outcome::Failed;
        return;
    }
    // Looked up at run time because an import of a function that kernel32.dll lacks would keep the
    // exe from starting at all.
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunc>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (!setDefault) {
        outcome = Outcome::Unavailable;
        return;
    }
    if (!setDefault(defaultFolders)) {
        // Saved at once, since any later system call may overwrite the last error before
        // restricted() reports it.
        failureCode = GetLastError();
        failedFunction = functionAddress(setDefault);
        failedCall = setDefaultCall;
        outcome = Outcome::Failed;
        return;
    }
    outcome = Outcome::Restricted;
}

bool restricted() {
    switch (outcome) {
    case Outcome::Restricted:
        TRACE_LOG(setDefaultCall << ": OK");
        return true;
    case Outcome::Unavailable:
        TRACE_LOG("SetDefaultDllDirectories is not available: the system's library search stays");
        return false;
    case Outcome::Failed:
        THROW_ERROR(
            SysError(tstrings::Builder() << failedCall << " failed", failedFunction, failureCode));
    // Leaves the switch for the throw below: asking before restrict() ran is an error, not a "no".
    case Outcome::NotTried:
        break;
    }
    THROW_ERROR("The library search was not set before the launch");
}

void addFolder(const tstring& dir) {
    const DllFunction<AddDllDirectoryFunc> addDllDirectory(
        Dll(tstrings::Builder() << L"kernel32.dll", Dll::FromSystemDir), tstrings::Builder()
                                                                             << "AddDllDirectory");
    // The call returns a cookie, or null on failure. The cookie is not kept, so an added folder
    // cannot be taken out again. dir must be an absolute path, as Windows refuses a relative one.
    THROW_LAST_ERROR_IF(!addDllDirectory(dir.c_str()),
                        static_cast<AddDllDirectoryFunc>(addDllDirectory),
                        "AddDllDirectory(" << dir << ") failed");
    TRACE_LOG("AddDllDirectory(" << dir << "): OK");
}

} // namespace LibrarySearch
