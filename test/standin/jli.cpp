// Stand-in for a Java runtime's launcher library: JLI_Launch records everything it was given
// to the file named by STANDIN_RECORD, then does what STANDIN_ACTION says: "exit:N" ends the
// process with N, "return:N" returns N, "throw" lets an exception escape, "echo" copies standard
// input to standard output and standard error (each copy behind a marker), as a command-line
// application would. With STANDIN_ON_BREAK=continue it answers Ctrl+Break as a JVM does: it
// notes it in the record and goes on. STANDIN_LOAD lists libraries (';' between them) that it
// loads as a JVM loads its own and the application's, each noted in the record with the path of
// the module the loader took. Built with STANDIN_RUNTIME_DEPENDENCY it imports a library of the
// runtime's bin folder, as a real runtime's launcher library does.
// With STANDIN_ARCHIVE=1 it treats the class-data archive's options as a JVM does: it writes
// the file -XX:ArchiveClassesAtExit names, the configuration of -XX:AOTMode=record and the
// cache of -XX:AOTMode=create (which needs the configuration), and ends with 1 where
// -Xshare:on or -XX:AOTMode=on name a file that is not there. STANDIN_FAIL=PREFIX:N ends it
// with N when an argument starts with PREFIX; STANDIN_HOLD=PREFIX|PATH makes it wait there,
// after its record, until PATH exists (60 s at most). The record is appended under an exclusive
// open, so that the processes of one run never mix their records.
#include "WinHeaders.h"

#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#ifdef STANDIN_RUNTIME_DEPENDENCY
extern "C" __declspec(dllimport) int twMarker();
#endif

namespace {

std::string utf8(const wchar_t* text) {
    if (!text) {
        return "(null)";
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    }
    return out;
}

std::string env(const wchar_t* name, bool* isSet = nullptr) {
    std::vector<wchar_t> buffer(32768);
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    const bool set = !(n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND);
    if (isSet) {
        *isSet = set;
    }
    return set ? utf8(buffer.data()) : std::string();
}

std::string hex(const char* bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p) {
        out += digits[*p >> 4];
        out += digits[*p & 15];
    }
    return out;
}

DWORD parentProcessId() {
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

template <class T>
T readAt(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// The block is one allocation that starts with its header; the header's argv field points at
// argv, and its libPath field at the byte right after the 40-byte header.
const char* findBlock(char** argv, int argc) {
    const char* target = reinterpret_cast<const char*>(argv);
    for (const char* h = target - 41; h >= target - 41 - 65536; --h) {
        if (readAt<const char*>(h + 16) == target && readAt<const char*>(h) == h + 40 &&
            readAt<int32_t>(h + 8) == argc) {
            return h;
        }
    }
    return nullptr;
}

void describeBlock(std::string& out, char** argv, int argc) {
    const char* block = findBlock(argv, argc);
    if (!block) {
        out += "block_found=0\n";
        return;
    }
    auto offset = [block](const void* p) {
        return std::to_string(static_cast<const char*>(p) - block);
    };
    out += "block_found=1\n";
    const char* libPath = readAt<const char*>(block);
    const int32_t envCount = readAt<int32_t>(block + 12);
    out += "off_libPath=" + offset(libPath) + "\n";
    out += "libPath=" + std::string(libPath) + "\n";
    out += "block_argc=" + std::to_string(readAt<int32_t>(block + 8)) + "\n";
    out += "envCount=" + std::to_string(envCount) + "\n";
    out += "off_argv=" + offset(argv) + "\n";
    const char* end = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char* arg = readAt<const char*>(reinterpret_cast<const char*>(argv) + 8 * i);
        out += "off_arg" + std::to_string(i) + "=" + offset(arg) + "\n";
        end = arg + std::strlen(arg) + 1;
    }
    out += "argv_terminator_null=" +
           std::to_string(readAt<const char*>(reinterpret_cast<const char*>(argv) + 8 * argc) ==
                          nullptr) +
           "\n";
    const char* names = readAt<const char*>(block + 24);
    const char* values = readAt<const char*>(block + 32);
    out += "off_envNames=" + offset(names) + "\n";
    out += "off_envValues=" + offset(values) + "\n";
    for (int i = 0; i < envCount; ++i) {
        const wchar_t* name = readAt<const wchar_t*>(names + 8 * i);
        const wchar_t* value = readAt<const wchar_t*>(values + 8 * i);
        out += "off_envName" + std::to_string(i) + "=" + offset(name) + "\n";
        out += "envName" + std::to_string(i) + "=" + utf8(name) + "\n";
        out += "off_envValue" + std::to_string(i) + "=" + offset(value) + "\n";
        out += "envValue" + std::to_string(i) + "=" + utf8(value) + "\n";
        end = reinterpret_cast<const char*>(value + wcslen(value) + 1);
    }
    if (end) {
        out += "block_end=" + offset(end) + "\n";
    }
}

bool moduleLoaded(const char* libPath, const wchar_t* relative) {
    std::vector<wchar_t> dir(MAX_PATH * 4);
    MultiByteToWideChar(CP_UTF8, 0, libPath, -1, dir.data(), static_cast<int>(dir.size()));
    std::wstring path = dir.data();
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + relative;
    return GetModuleHandleW(path.c_str()) != nullptr;
}

DWORD spawnHelper(const std::string& helper) {
    std::wstring cmd = L"\"" + std::wstring(helper.begin(), helper.end()) + L"\" sleep 30000";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        return 0;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

// Through the process's own standard handles, as a Java program's System.in and System.out.
void echoStandardInput() {
    std::string input;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &n, nullptr) && n) {
        input.append(buffer, n);
    }
    const std::string out = "out:" + input;
    const std::string err = "err:" + input;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), err.data(), static_cast<DWORD>(err.size()), &written,
              nullptr);
}

// "load<i>=" and the path of each module loaded, or "error N".
std::string loadLibraries(const std::string& list) {
    std::string out;
    size_t i = 0;
    for (size_t start = 0; start < list.size(); ++i) {
        size_t end = list.find(';', start);
        end = end == std::string::npos ? list.size() : end;
        const std::string name = list.substr(start, end - start);
        start = end + 1;
        std::vector<wchar_t> wide(name.size() + 1);
        MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(),
                            static_cast<int>(wide.size()));
        out += "load" + std::to_string(i) + "=";
        if (const HMODULE module = LoadLibraryW(wide.data())) {
            wchar_t path[MAX_PATH * 4] = L"";
            GetModuleFileNameW(module, path, MAX_PATH * 4);
            out += utf8(path) + "\n";
        } else {
            out += "error " + std::to_string(GetLastError()) + "\n";
        }
    }
    return out;
}

std::wstring wide(const std::string& text) {
    std::vector<wchar_t> out(text.size() + 1);
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
    return out.data();
}

void appendToRecord(const std::string& text) {
    const std::string recordPath = env(L"STANDIN_RECORD");
    if (recordPath.empty()) {
        return;
    }
    // Another process of the run may be appending: its open is waited out (a few ms at most).
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10000 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = CreateFileW(wide(recordPath).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_SHARING_VIOLATION) {
                return;
            }
            Sleep(1);
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// The value of the first argument that starts with the prefix, or an empty text.
std::string argValue(int argc, char** argv, const std::string& prefix, bool* found = nullptr) {
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]).rfind(prefix, 0) == 0) {
            if (found) {
                *found = true;
            }
            return std::string(argv[i]).substr(prefix.size());
        }
    }
    if (found) {
        *found = false;
    }
    return std::string();
}

bool hasArg(int argc, char** argv, const std::string& prefix) {
    bool found = false;
    argValue(argc, argv, prefix, &found);
    return found;
}

bool exists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void writeArchiveFile(const std::string& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
}

// What a JVM does with the archive's options; "archive=" in the record says what, and a
// non-zero exit code where the JVM would refuse to start.
int actOnArchive(int argc, char** argv, std::string& out) {
    const std::string mode = argValue(argc, argv, "-XX:AOTMode=");
    const std::string cache = argValue(argc, argv, "-XX:AOTCache=");
    const std::string configuration = argValue(argc, argv, "-XX:AOTConfiguration=");
    const std::string dynamic = argValue(argc, argv, "-XX:ArchiveClassesAtExit=");
    const std::string shared = argValue(argc, argv, "-XX:SharedArchiveFile=");
    if (!dynamic.empty()) {
        writeArchiveFile(dynamic, "dynamic archive written by the stand-in\n");
        out += "archive=wrote " + dynamic + "\n";
    }
    if (mode == "record" && !configuration.empty()) {
        writeArchiveFile(configuration, "configuration recorded by the stand-in\n");
        out += "archive=recorded " + configuration + "\n";
    }
    if (mode == "create") {
        if (!exists(configuration)) {
            out += "archive=no configuration " + configuration + "\n";
            return 1;
        }
        writeArchiveFile(cache, "cache made by the stand-in\n");
        out += "archive=created " + cache + "\n";
    }
    if ((hasArg(argc, argv, "-Xshare:on") && !exists(shared)) || (mode == "on" && !exists(cache))) {
        out += "archive=missing\n";
        return 1;
    }
    return 0;
}

// STANDIN_FAIL=PREFIX:N: N when an argument starts with PREFIX, else 0.
int failureCode(int argc, char** argv) {
    const std::string fail = env(L"STANDIN_FAIL");
    const size_t colon = fail.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return 0;
    }
    return hasArg(argc, argv, fail.substr(0, colon)) ? std::stoi(fail.substr(colon + 1)) : 0;
}

BOOL WINAPI continueAfterBreak(DWORD event) {
    if (event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    appendToRecord("BREAK\n");
    return TRUE;
}

} // namespace

extern "C" __declspec(dllexport) int JLI_Launch(
    int argc, char** argv, int jargc, const char** jargv, int appclassc, const char** appclassv,
    const char* fullversion, const char* dotversion, const char* pname, const char* lname,
    unsigned char javaargs, unsigned char cpwildcard, unsigned char javaw, int ergo) {
    if (env(L"STANDIN_ON_BREAK") == "continue") {
        SetConsoleCtrlHandler(&continueAfterBreak, TRUE);
    }
    std::string out = "BEGIN\n";
    out += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    out += "parent_pid=" + std::to_string(parentProcessId()) + "\n";
    out += "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) {
        out += "arg" + std::to_string(i) + "=" + argv[i] + "\n";
        out += "arg" + std::to_string(i) + "_hex=" + hex(argv[i]) + "\n";
    }
    out += "jargc=" + std::to_string(jargc) + "\n";
    out += "jargv_null=" + std::to_string(jargv == nullptr) + "\n";
    out += "appclassc=" + std::to_string(appclassc) + "\n";
    out += "appclassv_null=" + std::to_string(appclassv == nullptr) + "\n";
    out += "fullversion=[" + std::string(fullversion) + "]\n";
    out += "dotversion=[" + std::string(dotversion) + "]\n";
    out += "pname=" + std::string(pname) + "\n";
    out += "lname=" + std::string(lname) + "\n";
    out += "javaargs=" + std::to_string(javaargs) + "\n";
    out += "cpwildcard=" + std::to_string(cpwildcard) + "\n";
    out += "javaw=" + std::to_string(javaw) + "\n";
    out += "ergo=" + std::to_string(ergo) + "\n";
    describeBlock(out, argv, argc);
    const char* libPath = nullptr;
    if (const char* block = findBlock(argv, argc)) {
        libPath = readAt<const char*>(block);
    }
    out += "PATH=" + env(L"PATH") + "\n";
    if (libPath) {
        out += "jvm_loaded=" + std::to_string(moduleLoaded(libPath, L"server\\jvm.dll")) + "\n";
        out += "splash_loaded=" + std::to_string(moduleLoaded(libPath, L"splashscreen.dll")) + "\n";
    }
    out += "load_order=" + env(L"STANDIN_LOAD_ORDER") + "\n";
#ifdef STANDIN_RUNTIME_DEPENDENCY
    out += "runtime_dependency=" + std::to_string(twMarker()) + "\n";
#endif
    out += loadLibraries(env(L"STANDIN_LOAD"));
    wchar_t dllDir[MAX_PATH * 4] = L"";
    GetDllDirectoryW(MAX_PATH * 4, dllDir);
    out += "dll_directory=" + utf8(dllDir) + "\n";
    bool markerSet = false;
    const std::string marker = env(L"TARNWICK_RELAUNCHED_CHILD", &markerSet);
    out += "relaunch_marker=" + (markerSet ? marker : std::string("(unset)")) + "\n";

    out += "has_console=" + std::to_string(GetConsoleWindow() != nullptr) + "\n";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    out += "startup_flags=" + std::to_string(startup.dwFlags) + "\n";

    const std::string helper = env(L"STANDIN_SPAWN");
    if (!helper.empty()) {
        out += "spawned_pid=" + std::to_string(spawnHelper(helper)) + "\n";
    }
    int archiveExit = 0;
    if (env(L"STANDIN_ARCHIVE") == "1") {
        archiveExit = actOnArchive(argc, argv, out);
    }
    if (archiveExit == 0) {
        archiveExit = failureCode(argc, argv);
    }
    out += "END\n";

    appendToRecord(out);
    const std::string hold = env(L"STANDIN_HOLD");
    const size_t holdColon = hold.find('|');
    if (holdColon != std::string::npos && hasArg(argc, argv, hold.substr(0, holdColon))) {
        const std::string released = hold.substr(holdColon + 1);
        for (int i = 0; i < 3000 && !exists(released); ++i) {
            Sleep(20);
        }
    }
    if (archiveExit != 0) {
        ExitProcess(static_cast<UINT>(archiveExit));
    }
    const std::string sleepMs = env(L"STANDIN_SLEEP_MS");
    if (!sleepMs.empty()) {
        Sleep(static_cast<DWORD>(std::stoul(sleepMs)));
        appendToRecord("SLEPT\n"); // not reached when something ends the process meanwhile
    }
    const std::string action = env(L"STANDIN_ACTION");
    if (action == "echo") {
        echoStandardInput();
    }
    if (action.rfind("exit:", 0) == 0) {
        ExitProcess(static_cast<UINT>(std::stoul(action.substr(5))));
    }
    if (action == "throw") {
        throw 42; // an exception the runtime lets escape
    }
    if (action.rfind("return:", 0) == 0) {
        return std::stoi(action.substr(7));
    }
    return 0;
}
