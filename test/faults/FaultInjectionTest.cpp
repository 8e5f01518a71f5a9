// Every call to the system that a launch makes, made to fail once. A copy of each launcher whose
// import table names test-only forwarder DLLs (same-length names, rewritten in place) counts the
// calls of a normal launch; then every counted call is made to fail in a run of its own, and
// the outcome is checked: no crash, no hang, no process left behind, nothing written, and
// either a correct launch (only for the failures listed as tolerable below) or exactly one
// failure message with exit code 1.
#include <gtest/gtest.h>

#include "WinHeaders.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Elevation.h"
#include "Executor.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "TestSupport.h"

namespace {

// Failures after which a correct launch is right, and why. A role of "" matches both.
struct Tolerance {
    const char* role;
    const char* function;
    const char* reason;
    const char* mayLack = nullptr; // the JVM arguments starting so that the launch may lack
};

const Tolerance tolerances[] = {
    {"", "CloseHandle", "a handle that cannot be closed is released with the process"},
    {"", "FreeLibrary", "a library that stays loaded costs nothing but memory"},
    {"", "AllowSetForegroundWindow", "only lets the application's first window come to the front"},
    {"", "SetHandleInformation",
     "the standard handles of a console reach the child through the console"},
    {"", "GetShortPathNameW", "a path without a short form is used as it is"},
    {"", "SetDllDirectoryW",
     "the runtime's folder is also added with AddDllDirectory, and the JVM library is loaded by "
     "its full path"},
    {"", "LoadLibraryExW", "the runtime library is then loaded by the PATH strategy"},
    {"", "GetEnvironmentVariableW",
     "a variable that cannot be read is treated as not set (TARNWICK_DEBUG, the relaunch mark)"},
    {"", "LoadLibraryW",
     "in the first strategy for a runtime library (kernel32.dll or the library itself), after "
     "which the PATH strategy loads it"},
    {"", "GetSystemDirectoryW", "finds kernel32.dll for the first strategy only"},
    {"", "GetProcAddress",
     "looks up AddDllDirectory for the first strategy only, and SetDefaultDllDirectories, without "
     "which the launcher keeps the system's library search, as on Windows Vista"},
    {"", "AddDllDirectory",
     "for the runtime library's folder, which SetDllDirectory also adds to the search: the PATH "
     "strategy loads it (a folder of the JVM library or app\\ that cannot be added fails the "
     "launch)"},
    {"", "GetModuleHandleExW",
     "keeps the first strategy's reference, or finds the module named in trace lines"},
    {"", "GetModuleFileNameW", "the first call names the process in trace lines only"},
    {"", "GetFileAttributesW",
     "the splash screen check: a splash that cannot be found is skipped with a warning; a JVM "
     "library folder that cannot be found is not added to the search",
     "-splash:"},
    {"launcher", "GetModuleHandleW", "the message-only window of class STATIC needs no instance"},
    {"launcher", "GetConsoleCP",
     "a failed query and no console give the same answer; the child still gets the standard "
     "handles"},
    {"launcher", "SetEvent",
     "the child-created event is set twice (when the child is made and when it ends): one "
     "failed set only makes the window later"},
    {"launcher", "WaitForSingleObject",
     "the main thread's wait for the child-created event only delays the window; the worker's "
     "wait for the window is tried again; the waits for the child and the worker are checked"},
    {"launcher", "PostMessageW", "the quit message is posted again"},
    {"", "GetStdHandle",
     "the output log's look at the windowed launcher's standard handles: one it cannot have is "
     "taken for none, and that stream goes to the log"},
    {"", "GetFileType",
     "the output log's look at the windowed launcher's standard handles: one whose type cannot "
     "be had is taken for none, and that stream goes to the log"},
};

// The option of the user's options file the runner writes for each case.
const char userOption[] = "-Duser=";

// The user's options file is left out, and the start goes on without its options, when APPDATA
// cannot be read, the file or its folder cannot be opened, looked at (whether either is a link)
// or read, or the process's elevation cannot be told (the token's functions are looked up in
// advapi32.dll).
const char* const userOptionsCalls[] = {"GetEnvironmentVariableW",
                                        "GetFileAttributesW",
                                        "CreateFileW",
                                        "GetFileInformationByHandleEx",
                                        "GetFinalPathNameByHandleW",
                                        "ReadFile",
                                        "LoadLibraryW",
                                        "GetSystemDirectoryW",
                                        "GetProcAddress"};

// The output log is left out, and the streams stay as they were, when its folders cannot be
// made, opened or looked at (whether they are links), or the log cannot be made.
const char* const outputLogCalls[] = {"CreateDirectoryW", "CreateFileW",
                                      "GetFileInformationByHandleEx", "GetFileAttributesW",
                                      "GetFinalPathNameByHandleW"};

// The class-data archive starts the application without the archive whenever something stands
// in its way: its folder, its lock, the file stamps and folder listings of its key and the
// conversions of their names, the runtime's release file; older archives that cannot be listed
// or removed stay for a later start. (A conversion failed anywhere else fails the launch.)
const char* const archiveCalls[] = {
    "CreateDirectoryW",    "CreateFileW",          "FindClose", "FindFirstFileW",
    "FindNextFileW",       "GetFileAttributesExW", "_wfopen",   "ferror",
    "MultiByteToWideChar", "WideCharToMultiByte"};

// The archive's JVM options, which a launch without the archive lacks.
const char* const archiveOptions[] = {"-XX:SharedArchiveFile=", "-XX:+AutoCreateSharedArchive",
                                      "-XX:ArchiveClassesAtExit=", "-Xlog:cds"};

const Tolerance* tolerance(const std::string& role, const std::string& function) {
    for (const Tolerance& t : tolerances) {
        if ((t.role[0] == '\0' || role == t.role) && function == t.function) {
            return &t;
        }
    }
    static const Tolerance archive{"", "", "the class-data archive is left out"};
    for (const char* call : archiveCalls) {
        if (function == call) {
            return &archive;
        }
    }
    static const Tolerance userOptions{"", "(the user's options)",
                                       "the user's options file is left out", userOption};
    for (const char* call : userOptionsCalls) {
        if (function == call) {
            return &userOptions;
        }
    }
    static const Tolerance outputLog{"", "(the output log)",
                                     "the output log is left out, the streams kept as they were"};
    for (const char* call : outputLogCalls) {
        if (function == call) {
            return &outputLog;
        }
    }
    return nullptr;
}

const char* toleranceReason(const std::string& role, const std::string& function) {
    const Tolerance* t = tolerance(role, function);
    return t ? t->reason : nullptr;
}

// --- The launcher copies --------------------------------------------------------------------

uint32_t read32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, sizeof(v));
    return v;
}

uint16_t read16(const std::string& b, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, sizeof(v));
    return v;
}

// Rewrites the DLL names of the import table; returns the names it found no forwarder for.
std::vector<std::string> redirectImports(std::string& exe) {
    static const std::pair<const char*, const char*> forwarders[] = {
        {"KERNEL32.dll", "TWKERN32.dll"},
        {"USER32.dll", "TWUSER.dll"},
        {"SHELL32.dll", "TWSHELL.dll"},
        {"msvcrt.dll", "twmsvc.dll"},
    };
    const size_t pe = read32(exe, 0x3c);
    const size_t sections = read16(exe, pe + 6);
    const size_t optionalSize = read16(exe, pe + 20);
    const size_t optional = pe + 24;
    const uint32_t importRva = read32(exe, optional + 112 + 8); // PE32+ data directory 1
    const size_t sectionTable = optional + optionalSize;
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (size_t i = 0; i < sections; ++i) {
            const size_t s = sectionTable + i * 40;
            const uint32_t va = read32(exe, s + 12);
            const uint32_t size = std::max(read32(exe, s + 8), read32(exe, s + 16));
            if (rva >= va && rva < va + size) {
                return rva - va + read32(exe, s + 20);
            }
        }
        throw std::runtime_error("import RVA outside the sections");
    };
    std::vector<std::string> missing;
    for (size_t d = fileOffset(importRva);; d += 20) {
        const uint32_t nameRva = read32(exe, d + 12);
        if (nameRva == 0) {
            break;
        }
        const size_t at = fileOffset(nameRva);
        const std::string name = exe.c_str() + at;
        bool found = false;
        for (const auto& f : forwarders) {
            if (_stricmp(name.c_str(), f.first) == 0 && std::strlen(f.second) == name.size()) {
                exe.replace(at, name.size(), f.second);
                found = true;
            }
        }
        if (!found) {
            missing.push_back(name);
        }
    }
    return missing;
}

const char* const forwarderDlls[] = {"TWKERN32.dll", "TWUSER.dll", "TWSHELL.dll", "twmsvc.dll"};

// One image folder per parallel slot, holding both launchers under names of their own, so that
// a process left behind is known by its exe name: FaultW<k>.exe and FaultC<k>.exe launch,
// BadW<k>.exe and BadC<k>.exe name a runtime whose jli.dll has no JLI_Launch, so that the
// failure report's own calls are reached too.
struct Slot {
    tstring root;
    tstring exeNames[2][2]; // [refused][windowed]
};

std::string describeTree(const tstring& dir) {
    std::string out;
    for (const tstring& f : FileTree::listFiles(dir)) {
        out +=
            utf8(f) + " " + std::to_string(FileTree::fileSize(FileUtils::joinPath(dir, f))) + "\n";
    }
    return out;
}

const char cfgText[] = "[Application]\n"
                       "app.classpath=$APPDIR\\a.jar;$APPDIR\\b.jar\n"
                       "app.mainclass=hello.Main\n"
                       "app.splash=$APPDIR\\splash.png\n"
                       "app.class-data-archive=auto\n"
                       "app.user-java-options=true\n"
                       "app.log-output=true\n"
                       "[JavaOptions]\n"
                       "java-options=-Dfault=1\n"
                       "[ArgOptions]\n"
                       "arguments=default\n";

const char refusedCfgText[] = "[Application]\n"
                              "app.runtime=$APPDIR\\badruntime\n"
                              "app.mainclass=hello.Main\n";

Slot makeSlot(const tstring& base, int k, const std::string& windowedExe,
              const std::string& consoleExe) {
    Slot slot;
    slot.root = FileUtils::joinPath(base, L"slot" + std::to_wstring(k));
    for (int refused = 0; refused < 2; ++refused) {
        for (int windowed = 0; windowed < 2; ++windowed) {
            const tstring name = tstring(refused ? L"Bad" : L"Fault") + (windowed ? L"W" : L"C") +
                                 std::to_wstring(k);
            slot.exeNames[refused][windowed] = name + L".exe";
            writeFile(FileUtils::joinPath(slot.root, name + L".exe"),
                      windowed ? windowedExe : consoleExe);
            writeFile(slot.root + L"\\app\\" + name + L".cfg", refused ? refusedCfgText : cfgText);
        }
    }
    copyFile(binDir() + L"\\jvm.dll", slot.root + L"\\app\\badruntime\\bin\\jli.dll");
    writeFile(slot.root + L"\\app\\a.jar", "jar");
    writeFile(slot.root + L"\\app\\b.jar", "jar");
    writeFile(slot.root + L"\\app\\splash.png", "png");
    for (const char* dll : forwarderDlls) {
        copyFile(binDir() + L"\\faults\\" + utf16(dll), slot.root + L"\\" + utf16(dll));
    }
    copyFile(binDir() + L"\\jli.dll", slot.root + L"\\runtime\\bin\\jli.dll");
    writeFile(slot.root + L"\\runtime\\release", "JAVA_VERSION=\"17.0.2\"\n");
    copyFile(binDir() + L"\\jvm.dll", slot.root + L"\\runtime\\bin\\server\\jvm.dll");
    copyFile(binDir() + L"\\splashscreen.dll", slot.root + L"\\runtime\\bin\\splashscreen.dll");
    return slot;
}

// --- The cases ------------------------------------------------------------------------------

struct Case {
    bool windowed = true;
    bool inProcess = true;     // the app dir on PATH
    bool refused = false;      // the runtime cannot be used: the launch fails
    bool debug = false;        // TARNWICK_DEBUG=true: every step traced on standard error
    bool noStdHandles = false; // none handed over: the trace looks for a console
    std::string role;          // "launcher" or "child"; empty for the normal launch
    std::string function;
    long call = 0;
    bool traceCall = false; // a call that only the trace makes
    // What the runtime received in the normal launch of this launcher and road (see received).
    std::vector<std::string> expected;

    std::string road() const {
        return std::string(inProcess ? "in-process" : "relaunch") + (refused ? " refused" : "") +
               (debug ? " debug" : "") + (noStdHandles ? " no standard handles" : "");
    }
    std::string launcher() const { return windowed ? "windowed" : "console"; }
    std::string faultSetting() const { return role + ":" + function + ":" + std::to_string(call); }
    std::string title() const {
        return launcher() + " " + road() + (role.empty() ? " normal launch" : " " + faultSetting());
    }
};

struct Box {
    tstring caption;
    tstring text;
};

struct Outcome {
    DWORD startError = 0; // this runner could not start the launcher
    DWORD exitCode = 0;
    bool hung = false;
    bool orphan = false;
    bool injected = false;
    std::string log;
    std::string record;
    std::string stderrText;
    std::vector<Box> boxes;
    std::vector<std::string> stray;    // files written where nothing should be
    std::vector<std::string> received; // what the runtime received in its first launch
    ULONGLONG elapsedMs = 0;           // from the start to the launcher's end
};

// Replaces every occurrence of what, in any letter case, with by.
std::string replacedNoCase(std::string text, const std::string& what, const std::string& by) {
    if (what.empty()) {
        return text;
    }
    for (size_t at = 0; at + what.size() <= text.size();) {
        if (_strnicmp(text.c_str() + at, what.c_str(), what.size()) == 0) {
            text.replace(at, what.size(), by);
            at += by.size();
        } else {
            ++at;
        }
    }
    return text;
}

// The runtime's first launch as the stand-in recorded it, the same from every slot and case
// folder: every JVM and application argument in order ("arg=..."), then the other facts of the
// launch ("key=value", by key): the launch block's variables, PATH, the library path, the
// version texts and flags, the start-up flags and the relaunch mark. Facts of the process
// rather than of the launch are left out: its ids, which libraries were preloaded (loading is
// the launcher's business), its console, its DLL directory (the runtime's folder is searched
// through AddDllDirectory too) and the block's offsets.
std::vector<std::string> received(const std::string& record, const tstring& imageRoot,
                                  const tstring& exeStem, const tstring& caseDir) {
    static const std::set<std::string> left = {
        "pid",        "parent_pid",  "spawned_pid",   "has_console", "dll_directory",
        "load_order", "jvm_loaded",  "splash_loaded", "block_end",   "argc",
        "block_argc", "block_found", "BEGIN",         "END"};
    const size_t begin = record.find("BEGIN\n");
    const size_t end = record.find("END\n", begin);
    if (begin == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::map<std::string, std::string> facts;
    std::map<long, std::string> args;
    std::istringstream in(record.substr(begin, end - begin));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        const bool isArg = key.compare(0, 3, "arg") == 0 &&
                           key.find_first_not_of("0123456789", 3) == std::string::npos;
        if (isArg) {
            args[std::stol(key.substr(3))] = value;
        } else if (!left.count(key) && key.compare(0, 4, "off_") != 0 &&
                   key.find("_hex") == std::string::npos) {
            facts[key] = value;
        }
    }
    std::vector<std::string> out;
    for (const auto& a : args) {
        out.push_back("arg=" + a.second);
    }
    for (const auto& f : facts) {
        out.push_back(f.first + "=" + f.second);
    }
    for (std::string& o : out) {
        o = replacedNoCase(o, utf8(caseDir), "<case>");
        o = replacedNoCase(o, utf8(imageRoot), "<image>");
        o = replacedNoCase(o, utf8(exeStem), "<exe>");
    }
    return out;
}

// The launch without the arguments the failure may cost, by their starts.
std::vector<std::string> withoutArgs(const std::vector<std::string>& launch,
                                     const std::vector<std::string>& starts) {
    std::vector<std::string> kept;
    for (const std::string& item : launch) {
        bool dropped = false;
        for (const std::string& start : starts) {
            dropped = dropped || item.compare(0, 4 + start.size(), "arg=" + start) == 0;
        }
        if (!dropped) {
            kept.push_back(item);
        }
    }
    return kept;
}

// Where the launch differs from the normal one, or empty when it does not; a tolerated failure
// may cost the arguments its table entry names.
std::string launchDifference(const Case& c, const Outcome& o) {
    std::vector<std::string> starts;
    if (const Tolerance* t = tolerance(c.role, c.function)) {
        if (t->mayLack) {
            starts.push_back(t->mayLack);
        }
        if (t->function[0] == '\0') {
            starts.insert(starts.end(), std::begin(archiveOptions), std::end(archiveOptions));
        }
    }
    for (const char* call : userOptionsCalls) {
        if (c.function == call) {
            starts.push_back(userOption);
        }
    }
    const std::vector<std::string> got = withoutArgs(o.received, starts);
    const std::vector<std::string> want = withoutArgs(c.expected, starts);
    if (got == want) {
        return std::string();
    }
    std::string diff;
    for (const std::string& w : want) {
        if (std::find(got.begin(), got.end(), w) == got.end()) {
            diff += "\n    normal launch only: " + w;
        }
    }
    for (const std::string& g : got) {
        if (std::find(want.begin(), want.end(), g) == want.end()) {
            diff += "\n    this launch only: " + g;
        }
    }
    return diff.empty() ? "\n    the same, in another order" : diff;
}

// A normal launch's calls: role -> function -> count.
typedef std::map<std::string, std::map<std::string, long>> Counts;

Counts parseCounts(const std::string& log) {
    Counts counts;
    std::istringstream in(log);
    std::string kind, role, function;
    long n = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (fields >> kind >> role >> function >> n && kind == "count") {
            counts[role][function] = n;
        }
    }
    return counts;
}

// The environment of a case: this process's, with the variables a case sets replaced.
std::vector<wchar_t> environmentBlock(const std::vector<std::pair<tstring, tstring>>& vars) {
    std::vector<wchar_t> block;
    wchar_t* const strings = GetEnvironmentStringsW();
    for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
        const tstring entry = p;
        const tstring name = entry.substr(0, entry.find(L'=', 1));
        bool replaced = false;
        for (const auto& v : vars) {
            replaced = replaced || _wcsicmp(v.first.c_str(), name.c_str()) == 0;
        }
        for (const wchar_t* drop : {L"TARNWICK_DEBUG", L"TARNWICK_RELAUNCHED_CHILD",
                                    L"STANDIN_ACTION", L"STANDIN_SLEEP_MS", L"STANDIN_SPAWN"}) {
            replaced = replaced || _wcsicmp(drop, name.c_str()) == 0;
        }
        if (!replaced) {
            block.insert(block.end(), entry.begin(), entry.end());
            block.push_back(L'\0');
        }
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& v : vars) {
        const tstring entry = v.first + L"=" + v.second;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

HANDLE inheritableFile(const tstring& path) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

tstring processExeName(DWORD pid) {
    OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    wchar_t path[MAX_PATH * 2] = L"";
    DWORD size = MAX_PATH * 2;
    if (!process.get() || !QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
        return tstring();
    }
    return FileUtils::baseName(path);
}

// The live processes with this exe name, by snapshot.
std::vector<DWORD> processesNamed(const tstring& exeName) {
    std::vector<DWORD> pids;
    OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok;
         ok = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(FileUtils::baseName(entry.szExeFile).c_str(), exeName.c_str()) == 0) {
            pids.push_back(entry.th32ProcessID);
        }
    }
    return pids;
}

void killAll(const tstring& exeName) {
    for (DWORD pid : processesNamed(exeName)) {
        OwnedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (process.get()) {
            TerminateProcess(process.get(), 99);
            WaitForSingleObject(process.get(), 2000);
        }
    }
}

// A launcher that has not ended after hangMs waits for something that will not come; one that
// takes more than slowMs met a busy machine (Wine queues process starts, a console road starts a
// console host, seven other cases and whatever else the machine runs share it), which the
// summary names but which is no finding: the verdict must not depend on the machine's load. A
// process of the case still there settleMs after the launcher ended was left behind.
const DWORD hangMs = 120000;
const DWORD slowMs = 20000;
const DWORD settleMs = 10000;

// A case being run in a slot.
struct Running {
    size_t index;
    const Slot* slot;
    tstring exeName;
    tstring dir;
    OwnedHandle process;
    ULONGLONG startedAt;
    ULONGLONG deadline;
    ULONGLONG exitedAt = 0;
    Outcome outcome;
};

class Runner {
public:
    Runner(const std::vector<Slot>& slots, const tstring& workDir)
        : slots(slots), workDir(workDir) {}

    // Runs every case, as many at once as there are slots; outcomes in the cases' order. A case
    // whose launcher this runner cannot start (Wine's CreateProcess fails now and then while
    // many processes start at once) waits and is started again, a few times.
    std::vector<Outcome> run(const std::vector<Case>& cases) {
        struct Waiting {
            size_t index;
            int attempts;
            ULONGLONG notBefore;
        };
        std::vector<Outcome> outcomes(cases.size());
        std::vector<std::unique_ptr<Running>> running(slots.size());
        std::deque<Waiting> waiting;
        for (size_t i = 0; i < cases.size(); ++i) {
            waiting.push_back({i, 0, 0});
        }
        size_t done = 0;
        while (done < cases.size()) {
            for (size_t s = 0; s < slots.size(); ++s) {
                const ULONGLONG now = GetTickCount64();
                const auto ready =
                    std::find_if(waiting.begin(), waiting.end(),
                                 [now](const Waiting& w) { return w.notBefore <= now; });
                if (running[s] || ready == waiting.end()) {
                    continue;
                }
                Waiting w = *ready;
                waiting.erase(ready);
                DWORD error = 0;
                running[s] = start(cases[w.index], w.index, slots[s], error);
                if (running[s]) {
                    continue;
                }
                if (++w.attempts < maxStarts) {
                    w.notBefore = now + startDelayMs * static_cast<unsigned>(w.attempts);
                    waiting.push_back(w);
                } else {
                    outcomes[w.index].startError = error;
                    ++done;
                }
            }
            closeBoxes(running);
            for (auto& r : running) {
                if (r && poll(*r)) {
                    outcomes[r->index] = finish(*r);
                    r.reset();
                    ++done;
                }
            }
            Sleep(20);
        }
        return outcomes;
    }

    static const int maxStarts = 5;
    // The wait before a start is tried again, longer after each failed one.
    unsigned startDelayMs = 1000;

private:
    // Null, with the error code, when the launcher cannot be started.
    std::unique_ptr<Running> start(const Case& c, size_t index, const Slot& slot, DWORD& error) {
        std::unique_ptr<Running> r(new Running());
        r->index = index;
        r->slot = &slot;
        r->exeName = slot.exeNames[c.refused][c.windowed];
        r->dir = FileUtils::joinPath(workDir, L"case" + std::to_wstring(index));
        makeDirs(r->dir + L"\\cwd");
        const tstring appDir = slot.root + L"\\app";
        const tstring path = SysInfo::getEnvVariable(SysInfo::noThrow, L"PATH", L"");
        std::vector<std::pair<tstring, tstring>> vars = {
            {L"TW_FAULT_LOG", r->dir + L"\\log.txt"},
            {L"STANDIN_RECORD", r->dir + L"\\record.txt"},
            // The class-data archive's and the output log's folder, the one place the launcher
            // may write to.
            {L"LOCALAPPDATA", r->dir + L"\\local"},
            // Where the user's JVM options file lies.
            {L"APPDATA", r->dir + L"\\appdata"},
            {L"PATH", c.inProcess ? path + L";" + appDir : path},
        };
        if (!c.role.empty()) {
            vars.push_back({L"TW_FAULT", utf16(c.faultSetting())});
        }
        if (c.debug) {
            vars.push_back({L"TARNWICK_DEBUG", L"true"});
        }
        std::vector<wchar_t> env = environmentBlock(vars);
        const tstring exe = FileUtils::joinPath(slot.root, r->exeName);
        const tstring stem = FileUtils::stripSuffix(r->exeName);
        writeFile(r->dir + L"\\appdata\\" + stem + L"\\" + stem + L".jvmoptions",
                  "# the user's own\n" + std::string(userOption) + "1\n");
        Executor line(exe);
        line.appendArg(L"first arg").appendArg(L"second");
        tstring cmd = line.commandLine();
        OwnedHandle out(inheritableFile(r->dir + L"\\stdout.txt"));
        OwnedHandle err(inheritableFile(r->dir + L"\\stderr.txt"));
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        if (!c.noStdHandles) {
            si.hStdOutput = out.get();
            si.hStdError = err.get();
        }
        PROCESS_INFORMATION pi{};
        const tstring cwd = r->dir + L"\\cwd";
        // Not elevated, so that the archive and the user's options, which an elevated process
        // leaves alone, are reached too.
        const OwnedHandle token(unelevatedToken());
        if (!(token.valid() ? CreateProcessAsUserW(token.get(), exe.c_str(), &cmd[0], nullptr,
                                                   nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                                   env.data(), cwd.c_str(), &si, &pi)
                            : CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE,
                                             CREATE_UNICODE_ENVIRONMENT, env.data(), cwd.c_str(),
                                             &si, &pi))) {
            error = GetLastError();
            out.reset();
            err.reset();
            removeTree(r->dir);
            return nullptr;
        }
        CloseHandle(pi.hThread);
        r->process.reset(pi.hProcess);
        r->startedAt = GetTickCount64();
        r->deadline = r->startedAt + hangMs;
        return r;
    }

    // Closes every message box on the desktop, each counted for the case of the slot whose
    // exe shows it.
    void closeBoxes(std::vector<std::unique_ptr<Running>>& running) {
        struct Search {
            std::vector<std::unique_ptr<Running>>* running;
            std::set<HWND>* handled;
            std::map<HWND, ULONGLONG>* seenAt;
        } search{&running, &handled, &seenAt};
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                wchar_t className[64] = L"";
                GetClassNameW(window, className, 64);
                if (tstring(className) != L"#32770" || !IsWindowVisible(window) ||
                    s->handled->count(window)) {
                    return TRUE;
                }
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                const tstring exe = processExeName(pid);
                for (auto& r : *s->running) {
                    if (r && _wcsicmp(r->exeName.c_str(), exe.c_str()) == 0) {
                        Box box;
                        wchar_t buffer[4096] = L"";
                        GetWindowTextW(window, buffer, 4096);
                        box.caption = buffer;
                        buffer[0] = L'\0';
                        GetDlgItemTextW(window, 0xFFFF, buffer, 4096);
                        box.text = buffer;
                        // A box just made may not have its text yet.
                        ULONGLONG& firstSeen = (*s->seenAt)[window];
                        if (!firstSeen) {
                            firstSeen = GetTickCount64();
                        }
                        if (box.text.empty() && GetTickCount64() - firstSeen < 2000) {
                            return TRUE;
                        }
                        r->outcome.boxes.push_back(box);
                        s->handled->insert(window);
                        PostMessageW(window, WM_COMMAND, IDOK, 0);
                    }
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
    }

    // True once the case is over: its launcher has ended and nothing of it is left, or it hung.
    bool poll(Running& r) {
        const ULONGLONG now = GetTickCount64();
        if (!r.exitedAt) {
            if (WaitForSingleObject(r.process.get(), 0) == WAIT_TIMEOUT) {
                if (now < r.deadline) {
                    return false;
                }
                r.outcome.hung = true;
                killAll(r.exeName);
                WaitForSingleObject(r.process.get(), 5000);
            }
            GetExitCodeProcess(r.process.get(), &r.outcome.exitCode);
            r.exitedAt = now;
            r.outcome.elapsedMs = now - r.startedAt;
        }
        if (processesNamed(r.exeName).empty()) {
            return true;
        }
        if (now - r.exitedAt < settleMs) {
            return false;
        }
        r.outcome.orphan = true;
        killAll(r.exeName);
        return true;
    }

    Outcome finish(Running& r) {
        Outcome outcome = r.outcome;
        outcome.log = readFile(r.dir + L"\\log.txt");
        outcome.record = readFile(r.dir + L"\\record.txt");
        outcome.stderrText = readFile(r.dir + L"\\stderr.txt");
        outcome.injected = outcome.log.find("injected ") != std::string::npos;
        const tstring exe = r.exeName;
        outcome.received =
            received(outcome.record, r.slot->root, exe.substr(0, exe.size() - 4), r.dir);
        const tstring stem = exe.substr(0, exe.size() - 4);
        // The runner's own files, the user's options file it wrote, the archive and the output
        // log, which a windowed start without standard handles writes.
        const std::set<tstring> expected = {L"log.txt", L"record.txt", L"stdout.txt", L"stderr.txt",
                                            L"appdata\\" + stem + L"\\" + stem + L".jvmoptions"};
        for (const tstring& f : FileTree::listFiles(r.dir)) {
            if (!expected.count(f) && !tstrings::startsWith(f, L"local\\Tarnwick\\ClassData\\") &&
                !tstrings::startsWith(f, L"local\\" + stem + L"\\logs\\")) {
                outcome.stray.push_back(utf8(f));
            }
        }
        const std::string now = describeTree(r.slot->root);
        if (now != slotListing(*r.slot)) {
            outcome.stray.push_back("a change in the image folder");
        }
        removeTree(r.dir);
        return outcome;
    }

    const std::string& slotListing(const Slot& slot) {
        std::string& listing = listings[slot.root];
        if (listing.empty()) {
            listing = describeTree(slot.root);
        }
        return listing;
    }

    const std::vector<Slot>& slots;
    tstring workDir;
    std::set<HWND> handled;
    std::map<HWND, ULONGLONG> seenAt;
    std::map<tstring, std::string> listings;
};

// --- Judging --------------------------------------------------------------------------------

size_t launches(const Outcome& o) {
    size_t n = 0;
    for (size_t at = o.record.find("BEGIN\n"); at != std::string::npos;
         at = o.record.find("BEGIN\n", at + 1)) {
        ++n;
    }
    return n;
}

bool isCrash(DWORD code) {
    return code >= 0xC0000000u || code == 3 || code == 0x40000015u;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Standard error without the trace's lines: the failure report.
std::string withoutTrace(const std::string& text) {
    static const char* const traceStarts[] = {"[TRACE] ", "[INFO] ", "[WARNING] ", "[ERROR] ",
                                              "JvmLauncherLib.c:"};
    std::istringstream in(text);
    std::string rest;
    std::string line;
    while (std::getline(in, line)) {
        bool trace = false;
        for (const char* start : traceStarts) {
            trace = trace || line.compare(0, std::strlen(start), start) == 0;
        }
        if (!trace) {
            rest += line + "\n";
        }
    }
    return rest;
}

bool isConversion(const std::string& function) {
    return function == "MultiByteToWideChar" || function == "WideCharToMultiByte";
}

// One word for the outcome, and for a fault the details.
std::string judge(const Case& c, const Outcome& o, std::string& details) {
    std::ostringstream why;
    why << "exit code " << o.exitCode << ", " << o.boxes.size() << " boxes, " << launches(o)
        << " launches";
    for (const Box& b : o.boxes) {
        why << "\n    box: " << utf8(b.text);
    }
    if (!trimmed(o.stderrText).empty()) {
        why << "\n    stderr: " << trimmed(o.stderrText);
    }
    for (const std::string& s : o.stray) {
        why << "\n    written: " << s;
    }
    {
        std::istringstream in(o.log);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 7, "failed ") == 0 || line.compare(0, 6, "crash ") == 0) {
                why << "\n    log: " << line;
            }
        }
    }
    details = why.str();
    if (o.startError) {
        details = "this suite could not start the launcher, " + std::to_string(Runner::maxStarts) +
                  " tries: CreateProcessW error " + std::to_string(o.startError) +
                  " (not a finding of the launcher)";
        return "not started by the suite";
    }
    if (o.hung) {
        const std::string err = trimmed(o.stderrText);
        details +=
            "\n    still running after " + std::to_string(hangMs / 1000) +
            " s; standard error ends: " + err.substr(err.size() > 300 ? err.size() - 300 : 0);
        return "hang";
    }
    if (isCrash(o.exitCode)) {
        return "crash";
    }
    if (o.orphan) {
        return "orphan";
    }
    if (!o.stray.empty()) {
        return "stray write";
    }
    // The runtime received the configured launch: its option and its main class, and, for a
    // case with a failure, everything the normal launch gave it.
    const bool launched = o.exitCode == 0 && launches(o) == 1 && o.boxes.empty() &&
                          o.record.find("=-Dfault=1\n") != std::string::npos &&
                          o.record.find("=hello.Main\n") != std::string::npos;
    if (!c.role.empty() && !o.injected) {
        return launched || c.refused ? "not reached" : "not reached, no launch";
    }
    if (launched) {
        const bool lostTraceLine = c.debug && isConversion(c.function);
        if (!c.role.empty()) {
            const std::string difference = launchDifference(c, o);
            if (!difference.empty()) {
                details += difference;
                return "launched, not as the normal launch";
            }
        }
        if (c.role.empty() || c.traceCall || lostTraceLine || toleranceReason(c.role, c.function)) {
            return "launched";
        }
        return "launched, failure unnoticed";
    }
    // What the trace needs may only cost trace lines, never the launch. In debug mode the
    // conversions of the trace and of the launch come mixed, so that no count tells them apart:
    // there a failed conversion may cost a trace line or fail the launch.
    if (c.traceCall && !c.refused && !(c.debug && isConversion(c.function))) {
        return "trace failure stopped the launch";
    }
    const std::string message = c.windowed
                                    ? (o.boxes.size() == 1 ? utf8(o.boxes[0].text) : std::string())
                                    : trimmed(c.debug ? withoutTrace(o.stderrText) : o.stderrText);
    const bool oneMessage = c.windowed ? o.boxes.size() == 1 : o.boxes.empty() && !message.empty();
    if (o.exitCode == 1 && oneMessage) {
        if (message.find("%1") != std::string::npos || trimmed(message).empty()) {
            return "unfilled message";
        }
        // The application ran, and what came after it failed (the child's exit code could not
        // be read, the wait for it failed): exit code 1 and the failure, nothing left behind.
        return launches(o) ? "one failure after the launch" : "one failure";
    }
    // A parent that fails after its refusing child has shown its failure reports a second one.
    if (o.exitCode == 1 && c.windowed && o.boxes.size() == 2 && c.refused && !c.inProcess &&
        c.role == "launcher") {
        return "two failures, two boxes";
    }
    if (o.exitCode == 1 && c.windowed && o.boxes.empty()) {
        // Nothing else can show the failure when the box itself fails; the exit code tells.
        return c.function == "MessageBoxW" ? "failure, box failed" : "silent failure";
    }
    if (o.exitCode == 1 && !c.windowed && message.empty()) {
        // Nothing else can show the failure when writing it to standard error fails.
        return c.function == "fwrite" ? "failure, report write failed" : "silent failure";
    }
    return "other";
}

// Wine's own start of a process fails now and then under load (ERROR_INTERNAL_ERROR): for this
// runner, or for a launcher starting its child, which the forwarder logs. So may its message
// box (-1 and error 1400 in a process where Wine could load no display driver), which the
// forwarder logs too when it was not the failure handed out. A run where no failure was handed
// out and yet nothing launched met such a failure too. None of them says anything about the
// launcher; one that comes back in every run is judged as it is.
bool metWineFailure(const Case& c, const Outcome& o) {
    std::istringstream in(o.log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, role, function;
        unsigned long error = 0;
        if (fields >> kind >> role >> function >> error && kind == "failed" &&
            ((function == "CreateProcessW" && error == ERROR_INTERNAL_ERROR) ||
             function == "MessageBoxW")) {
            return true;
        }
    }
    std::string details;
    const std::string kind = judge(c, o, details);
    return kind == "not started by the suite" || kind == "not reached, no launch";
}

// Runs the cases; those that met a failure of Wine's own are run again, up to three times.
// Adds the number of runs again to rerun.
std::vector<Outcome> runRetrying(Runner& runner, const std::vector<Case>& cases, size_t& rerun) {
    std::vector<Outcome> outcomes = runner.run(cases);
    for (int round = 0; round < 3; ++round) {
        std::vector<size_t> again;
        std::vector<Case> repeated;
        for (size_t i = 0; i < cases.size(); ++i) {
            if (metWineFailure(cases[i], outcomes[i])) {
                again.push_back(i);
                repeated.push_back(cases[i]);
            }
        }
        if (again.empty()) {
            break;
        }
        const std::vector<Outcome> second = runner.run(repeated);
        for (size_t k = 0; k < again.size(); ++k) {
            outcomes[again[k]] = second[k];
        }
        rerun += again.size();
    }
    return outcomes;
}

bool acceptable(const std::string& kind) {
    return kind == "launched" || kind == "one failure" || kind == "not reached" ||
           kind == "one failure after the launch" || kind == "failure, box failed" ||
           kind == "failure, report write failed" || kind == "two failures, two boxes";
}

// The calls of one function in a normal launch that are failed, each with whether only the trace
// makes it. Without the trace: every call; in a relaunched child only the first, its calls being
// the in-process road's. With the trace: every call on the in-process road of the launching
// image, elsewhere only the calls that the trace adds (plainCount is the count without it). The
// added calls are the first ones (the console is looked for before anything else) and mostly one
// per trace line, the same lines written again: of more than four only the first two and the
// last two (the failure report and the trace of the frame's end) are failed.
std::vector<std::pair<long, bool>> callsToFail(const Case& road, const std::string& role,
                                               long count, long plainCount) {
    const long added = road.debug ? std::max(0L, count - plainCount) : 0;
    const bool everyCall = !road.debug || (road.inProcess && !road.refused && !road.noStdHandles);
    std::vector<std::pair<long, bool>> calls;
    for (long n = 1; n <= (role == "child" ? 1 : count); ++n) {
        const bool traceCall = n <= added;
        const bool sampledOut = traceCall && added > 4 && n > 2 && n <= added - 2;
        if ((traceCall || everyCall) && !sampledOut) {
            calls.push_back({n, traceCall});
        }
    }
    return calls;
}

std::string fullTitle(const Case& c) {
    return c.title() + (c.traceCall ? " (a trace call)" : "");
}

std::vector<Slot> makeSlots(const tstring& base) {
    std::string windowed = readFile(binDir() + L"\\launcher.exe");
    std::string console = readFile(binDir() + L"\\launcher-console.exe");
    for (std::string* exe : {&windowed, &console}) {
        const std::vector<std::string> missing = redirectImports(*exe);
        for (const std::string& name : missing) {
            ADD_FAILURE() << "the launcher imports " << name << ", which has no forwarder";
        }
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int count = static_cast<int>(std::min(8u, std::max(2u, cores * 2)));
    std::vector<Slot> slots;
    for (int k = 0; k < count; ++k) {
        slots.push_back(makeSlot(base, k, windowed, console));
    }
    return slots;
}

TEST(FaultInjection, EveryReachedCallFailsOnceWithoutCrashHangOrphanOrSilence) {
    ASSERT_FALSE(SysInfo::getEnvVariable(SysInfo::noThrow, L"DISPLAY", L"").empty())
        << "message boxes need a display: run under xvfb-run";
    // A crash ends the process with its exception code instead of starting Wine's debugger.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const TempDir base(L"faults");
    const std::vector<Slot> slots = makeSlots(base.path());
    Runner runner(slots, base / L"cases");

    std::vector<Case> normal;
    for (bool debug : {false, true}) {
        for (bool refused : {false, true}) {
            for (bool windowed : {true, false}) {
                for (bool inProcess : {true, false}) {
                    Case c;
                    c.windowed = windowed;
                    c.inProcess = inProcess;
                    c.refused = refused;
                    c.debug = debug;
                    normal.push_back(c);
                }
            }
        }
    }
    // With standard handles that lead nowhere, the windowed launcher looks for a console for the
    // trace (Wine has none to give it here).
    for (bool inProcess : {true, false}) {
        Case c;
        c.inProcess = inProcess;
        c.debug = true;
        c.noStdHandles = true;
        normal.push_back(c);
    }
    size_t rerun = 0;
    const std::vector<Outcome> normalOutcomes = runRetrying(runner, normal, rerun);
    std::map<std::string, Counts> countsByRoad;
    for (size_t i = 0; i < normal.size(); ++i) {
        std::string details;
        const std::string kind = judge(normal[i], normalOutcomes[i], details);
        ASSERT_EQ(normal[i].refused ? "one failure" : "launched", kind)
            << normal[i].title() << ": " << details;
        const Counts counts = parseCounts(normalOutcomes[i].log);
        // The first act of every launcher process, through a pointer it looks up: the forwarder
        // counts what it hands out for a look-up too.
        for (const auto& role : counts) {
            EXPECT_EQ(1, role.second.count("SetDefaultDllDirectories")
                             ? role.second.at("SetDefaultDllDirectories")
                             : 0)
                << normal[i].title() << " " << role.first;
        }
        countsByRoad[normal[i].launcher() + " " + normal[i].road()] = counts;
    }
    std::vector<Case> cases;
    std::map<std::string, long> reached; // per launcher and road
    for (size_t r = 0; r < normal.size(); ++r) {
        const Case& road = normal[r];
        if (!road.refused) {
            EXPECT_FALSE(normalOutcomes[r].received.empty()) << road.title();
        }
        Case plainRoad = road;
        plainRoad.debug = false;
        plainRoad.noStdHandles = false;
        const std::string column = road.launcher() + " " + road.road();
        const Counts& plain = countsByRoad[plainRoad.launcher() + " " + plainRoad.road()];
        for (const auto& role : countsByRoad[column]) {
            for (const auto& function : role.second) {
                reached[column] += function.second;
                const auto plainRole = plain.find(role.first);
                long plainCount = 0;
                if (plainRole != plain.end() && plainRole->second.count(function.first)) {
                    plainCount = plainRole->second.at(function.first);
                }
                for (const auto& call :
                     callsToFail(road, role.first, function.second, plainCount)) {
                    Case c = road;
                    c.role = role.first;
                    c.function = function.first;
                    c.call = call.first;
                    c.traceCall = call.second;
                    c.expected = normalOutcomes[r].received;
                    cases.push_back(c);
                }
            }
        }
    }

    // To look into some cases again: TW_FAULT_ONLY keeps the cases whose title has that text,
    // TW_FAULT_ROUNDS runs them that many times.
    const std::string only = utf8(SysInfo::getEnvVariable(SysInfo::noThrow, L"TW_FAULT_ONLY", L""));
    const int rounds = std::max(
        1, std::atoi(
               utf8(SysInfo::getEnvVariable(SysInfo::noThrow, L"TW_FAULT_ROUNDS", L"1")).c_str()));
    if (!only.empty() || rounds > 1) {
        std::vector<Case> chosen;
        for (int round = 0; round < rounds; ++round) {
            for (const Case& c : cases) {
                if (fullTitle(c).find(only) != std::string::npos) {
                    chosen.push_back(c);
                }
            }
        }
        cases.swap(chosen);
    }

    // Without the trace and with it, one after the other, for the time each takes.
    std::stable_partition(cases.begin(), cases.end(), [](const Case& c) { return !c.debug; });
    const size_t plainCases = static_cast<size_t>(
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return !c.debug; }));
    std::vector<Outcome> outcomes;
    double seconds[2] = {0, 0};
    for (int debug = 0; debug < 2; ++debug) {
        const std::vector<Case> part(cases.begin() + (debug ? plainCases : 0),
                                     debug ? cases.end() : cases.begin() + plainCases);
        const ULONGLONG started = GetTickCount64();
        const std::vector<Outcome> partOutcomes = runRetrying(runner, part, rerun);
        seconds[debug] = static_cast<double>(GetTickCount64() - started) / 1000.0;
        outcomes.insert(outcomes.end(), partOutcomes.begin(), partOutcomes.end());
    }

    std::map<std::string, std::map<std::string, size_t>> table; // launcher road -> kind -> n
    std::set<std::string> kinds;
    size_t faults = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string details;
        const std::string kind = judge(cases[i], outcomes[i], details);
        ++table[cases[i].launcher() + " " + cases[i].road()][kind];
        kinds.insert(kind);
        if (!acceptable(kind)) {
            ++faults;
            ADD_FAILURE() << fullTitle(cases[i]) << ": " << kind << " (" << details << ")";
        }
    }

    std::printf("\nFault injection: %zu failures tried (%zu runs again after a failure of Wine's "
                "own) with %zu parallel slots: %zu without the trace in %.1f s, %zu in debug mode "
                "in %.1f s\n",
                outcomes.size(), rerun, slots.size(), plainCases, seconds[0],
                cases.size() - plainCases, seconds[1]);
    std::printf("%-44s %8s %8s", "launcher road", "reached", "tried");
    for (const std::string& kind : kinds) {
        std::printf(" | %s", kind.c_str());
    }
    std::printf("\n");
    for (const auto& row : table) {
        size_t tried = 0;
        for (const auto& n : row.second) {
            tried += n.second;
        }
        std::printf("%-44s %8ld %8zu", row.first.c_str(), reached[row.first], tried);
        for (const std::string& kind : kinds) {
            const auto found = row.second.find(kind);
            std::printf(" | %*zu", static_cast<int>(kind.size()),
                        found == row.second.end() ? size_t(0) : found->second);
        }
        std::printf("\n");
    }
    // The slowest cases, for telling a slow machine from a launcher that waits.
    std::vector<size_t> order(cases.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&outcomes](size_t a, size_t b) {
        return outcomes[a].elapsedMs > outcomes[b].elapsedMs;
    });
    size_t slow = 0;
    for (const Outcome& o : outcomes) {
        slow += o.elapsedMs > slowMs ? 1 : 0;
    }
    std::printf("Cases over %lu s (a busy machine, not a finding): %zu. Slowest cases:",
                static_cast<unsigned long>(slowMs / 1000), slow);
    for (size_t k = 0; k < std::min<size_t>(5, order.size()); ++k) {
        std::printf(" %s %.1f s;", fullTitle(cases[order[k]]).c_str(),
                    static_cast<double>(outcomes[order[k]].elapsedMs) / 1000.0);
    }
    std::printf("\n");
    std::printf("Tolerated failures (a correct launch is right):\n");
    for (const Tolerance& t : tolerances) {
        std::printf("  %s%s%s: %s%s%s\n", t.role, t.role[0] ? " " : "", t.function, t.reason,
                    t.mayLack ? "; the launch may lack the JVM argument " : "",
                    t.mayLack ? t.mayLack : "");
    }
    std::printf("  the class-data archive's calls, the launch going on without it (and its "
                "options):");
    for (const char* call : archiveCalls) {
        std::printf(" %s", call);
    }
    std::printf("\n  the user's options file's calls, the launch going on without its options:");
    for (const char* call : userOptionsCalls) {
        std::printf(" %s", call);
    }
    std::printf("\n  the output log's calls, the launch going on without the log:");
    for (const char* call : outputLogCalls) {
        std::printf(" %s", call);
    }
    std::printf("\n  in debug mode, the calls only the trace makes: they may cost trace lines, "
                "never the launch; a conversion there may be the trace's or the launch's (they "
                "come mixed): a lost trace line, or the launch's one failure\n");
    std::fflush(stdout);
    EXPECT_EQ(0u, faults);
}

// A start this runner cannot make, and a start of the child that Wine failed, are no findings:
// such cases are tried again, and one that never starts is told apart from a launcher's fault.
TEST(FaultInjection, RunnerTellsWineStartFailuresFromFindings) {
    const TempDir base(L"faultstart");
    Slot missing;
    missing.root = base.path();
    for (auto& names : missing.exeNames) {
        names[0] = names[1] = L"Missing.exe";
    }
    const std::vector<Slot> slots = {missing};
    Runner runner(slots, base / L"cases");
    runner.startDelayMs = 1;
    const std::vector<Outcome> outcomes = runner.run({Case()});
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), outcomes[0].startError);
    std::string details;
    const std::string kind = judge(Case(), outcomes[0], details);
    EXPECT_EQ("not started by the suite", kind);
    EXPECT_NE(std::string::npos, details.find("not a finding")) << details;
    EXPECT_FALSE(acceptable(kind));
    EXPECT_TRUE(metWineFailure(Case(), outcomes[0]));

    // A relaunch parent whose child Wine could not start, and one whose child start failed for
    // what the injected failure did to it.
    Case child;
    child.inProcess = false;
    child.role = "launcher";
    child.function = "SetHandleInformation";
    child.call = 1;
    Outcome report;
    report.exitCode = 1;
    report.injected = true;
    report.boxes.push_back({L"FaultW0.exe", L"CreateProcess failed"});
    report.log = "process 1 launcher\ninjected launcher SetHandleInformation 1\n"
                 "failed launcher CreateProcessW 1359\n";
    EXPECT_TRUE(metWineFailure(child, report));
    report.log = "process 1 launcher\ninjected launcher SetHandleInformation 1\n"
                 "failed launcher CreateProcessW 6\n";
    EXPECT_FALSE(metWineFailure(child, report));
    EXPECT_EQ("one failure", judge(child, report, details));

    // A windowed launcher whose failure box the system could not show.
    Case windowed;
    windowed.refused = true;
    Outcome noBox;
    noBox.exitCode = 1;
    noBox.log = "process 1 launcher\nfailed launcher MessageBoxW 1400 -1\n";
    EXPECT_EQ("silent failure", judge(windowed, noBox, details));
    EXPECT_NE(std::string::npos, details.find("log: failed launcher MessageBoxW")) << details;
    EXPECT_TRUE(metWineFailure(windowed, noBox));
    noBox.log = "process 1 launcher\n";
    EXPECT_FALSE(metWineFailure(windowed, noBox));
}

} // namespace
