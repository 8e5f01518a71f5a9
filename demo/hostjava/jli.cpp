// A demonstration runtime for Wine: its JLI_Launch runs the JVM command line it receives on
// the host's own Java (/usr/bin/java, or HOSTJAVA_JAVA; a build bound to one Java runs that
// one), with Windows paths turned into host paths, waits for it and ends with its exit code as
// a real runtime would. It lets the sample application run without a Windows JDK. Its release
// file names the host Java's version.
#include "WinHeaders.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "OwnedHandle.h"

namespace {

typedef char* (*UnixFileNameFunc)(const wchar_t*);

std::wstring wide(const std::string& text, UINT codePage) {
    const int n = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, &out[0], n);
    return out;
}

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// The launcher passes its arguments in the ANSI code page; the host's programs take UTF-8.
std::string utf8FromAcp(const std::string& acp) {
    return utf8(wide(acp, CP_ACP));
}

// Wine exports wine_get_unix_file_name from kernel32; it maps C:\... to the host's path, in
// UTF-8.
std::string hostPath(const std::wstring& windowsPath) {
    static auto toUnix = reinterpret_cast<UnixFileNameFunc>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(windowsPath.c_str()) : nullptr;
    if (!unix) {
        return utf8(windowsPath);
    }
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

std::string shellQuoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Wine names a drive's files through its link dosdevices/c:, and that ':' would split a Java
// class path, so the shell resolves each drive's link to its real name, once: a program started
// per path would cost every start a few milliseconds.
class HostPaths {
public:
    std::string resolved(const std::string& acpPath) {
        const std::string path = hostPath(wide(acpPath, CP_ACP));
        const std::string links = "/dosdevices/";
        const size_t at = path.find(links);
        if (at == std::string::npos) {
            return shellQuoted(path);
        }
        const size_t end = at + links.size() + 2; // past "c:"
        if (path.size() < end || !isalpha(path[end - 2]) || path[end - 1] != ':' ||
            (path.size() > end && path[end] != '/')) {
            // Not a drive's link (a share's, say): the whole path is resolved.
            return "\"$(readlink -f " + shellQuoted(path) + ")\"";
        }
        const char drive = static_cast<char>(tolower(path[end - 2]));
        const std::string variable = std::string("tw_drive_") + drive;
        if (drives_.insert(drive).second) {
            preamble_ += variable + "=$(readlink -f " + shellQuoted(path.substr(0, end)) + ") && ";
        }
        return "\"$" + variable + "\"" + shellQuoted(path.substr(end));
    }

    std::string list(const std::string& paths) {
        std::string out;
        size_t start = 0;
        for (;;) {
            const size_t end = paths.find(';', start);
            out += resolved(paths.substr(start, end - start));
            if (end == std::string::npos) {
                return out;
            }
            out += ':';
            start = end + 1;
        }
    }

    // Sets the drives' variables; it ends in "&& ", so that a drive whose link cannot be read
    // stops the run with the shell's message.
    const std::string& preamble() const { return preamble_; }

private:
    std::set<char> drives_;
    std::string preamble_;
};

// Windows rules: the host program receives exactly this one argument.
std::string windowsQuoted(const std::string& arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// A new empty file in the temporary folder.
std::wstring tempFile(const wchar_t* prefix) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t file[MAX_PATH];
    GetTempFileNameW(temp, prefix, 0, file);
    return file;
}

bool writeAll(HANDLE to, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(to, data, size, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// A file the host program writes to while it runs; what it has written so far goes on to one
// of this process's standard handles.
class Relay {
public:
    Relay(const wchar_t* prefix, DWORD target)
        : path(tempFile(prefix)), target(GetStdHandle(target)),
          file(CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Relay() {
        file.reset();
        DeleteFileW(path.c_str());
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // True when there was something to pass on.
    bool passOn() {
        char buffer[16384];
        DWORD n = 0;
        bool moved = false;
        while (file.valid() && ReadFile(file.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) {
            writeAll(target, buffer, n);
            moved = true;
        }
        return moved;
    }

    const std::wstring path;

private:
    HANDLE target;
    OwnedHandle file;
};

// The options whose value is a file the host's Java reads or writes.
const char* pathOption(const std::string& arg) {
    static const char* const options[] = {
        "-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit=", "-XX:AOTCache=",
        "-XX:AOTCacheOutput=",    "-XX:AOTConfiguration=",     "-XX:ErrorFile="};
    for (const char* option : options) {
        if (arg.rfind(option, 0) == 0) {
            return option;
        }
    }
    return nullptr;
}

bool debugRequested() {
    const char* debug = getenv("TARNWICK_DEBUG");
    return debug && std::string(debug) == "true";
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The host program reads its standard input from a named pipe that the shell makes; this
// process's standard input goes into it. Wine may open the pipe for reading and writing,
// without waiting for the shell, so it is closed only once the shell has said, by making the
// ready file, that it holds the pipe's other end: data in a pipe that nobody holds is lost.
struct InputPump {
    std::wstring fifo;
    std::wstring ready;
    HANDLE source = nullptr;
    std::atomic<bool> ended{false}; // the shell has finished

    static DWORD WINAPI run(void* param) {
        auto* pump = static_cast<InputPump*>(param);
        OwnedHandle sink;
        while (!sink.valid() && !pump->ended) {
            sink.reset(CreateFileW(pump->fifo.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!sink.valid()) {
                // The shell opens the pipe before it starts the program, and that waits for us.
                Sleep(1);
            }
        }
        char buffer[16384];
        DWORD n = 0;
        while (sink.valid() && ReadFile(pump->source, buffer, sizeof(buffer), &n, nullptr) &&
               n > 0 && writeAll(sink.get(), buffer, n)) {
        }
        while (sink.valid() && !exists(pump->ready) && !pump->ended) {
            Sleep(1);
        }
        return 0;
    }
};

bool readStatus(const std::wstring& path, int& code) {
    FILE* status = _wfopen(path.c_str(), L"r");
    if (!status) {
        return false;
    }
    const int read = fscanf(status, "%d", &code);
    fclose(status);
    return read == 1;
}

// Runs the JVM command line on the host and waits for its end; false when the shell that runs
// it cannot start.
bool runOnHost(int argc, char** argv, int& code) {
#ifdef HOSTJAVA_BOUND_JAVA
    std::string script = shellQuoted(HOSTJAVA_BOUND_JAVA);
#else
    const char* java = getenv("HOSTJAVA_JAVA");
    std::string script = shellQuoted(java ? utf8FromAcp(java) : "/usr/bin/java");
#endif
    HostPaths paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string previous = i > 1 ? argv[i - 1] : "";
        if (previous == "-classpath" || previous == "-cp" || previous == "--module-path") {
            script += " " + paths.list(arg);
        } else if (previous == "-jar") {
            script += " " + paths.resolved(arg);
        } else if (const char* option = pathOption(arg)) {
            script += " " + shellQuoted(option) + paths.resolved(arg.substr(strlen(option)));
        } else if (arg.rfind("-splash:", 0) != 0) { // no splash screen on the host
            script += " " + shellQuoted(utf8FromAcp(arg));
        }
    }

    // Wine does not wait for a host program, so the shell leaves its exit code in a file. A
    // host program started from a process without a console (or from a relaunched one) gets
    // neither its standard input nor its output from Wine, so they go through a named pipe and
    // files that this process passes on while the program runs.
    const std::wstring statusFile = tempFile(L"jvm");
    DeleteFileW(statusFile.c_str());
    Relay out(L"out", STD_OUTPUT_HANDLE);
    Relay err(L"err", STD_ERROR_HANDLE);
    // The pump may outlive this call.
    static InputPump input;
    input.source = GetStdHandle(STD_INPUT_HANDLE);
    const bool hasInput = input.source && input.source != INVALID_HANDLE_VALUE;
    std::string cleanUp;
    if (hasInput) {
        input.fifo = tempFile(L"in");
        input.ready = tempFile(L"rdy");
        DeleteFileW(input.fifo.c_str());
        DeleteFileW(input.ready.c_str());
        const std::string fifo = shellQuoted(hostPath(input.fifo));
        const std::string ready = shellQuoted(hostPath(input.ready));
        script = paths.preamble() + "mkfifo " + fifo + " && { : > " + ready + "; " + script +
                 "; } < " + fifo;
        cleanUp = "; rm -f " + fifo + " " + ready;
    } else {
        script = paths.preamble() + script + " < /dev/null";
    }
    script += " > " + shellQuoted(hostPath(out.path)) + " 2> " + shellQuoted(hostPath(err.path));
    script += "; echo $? > " + shellQuoted(hostPath(statusFile)) + cleanUp;

    const std::string commandLine = "/bin/sh -c " + windowsQuoted(script);
    if (debugRequested()) {
        fprintf(stderr, "hostjava: %s\n", commandLine.c_str());
        fflush(stderr);
    }
    std::wstring wideCommandLine = wide(commandLine, CP_UTF8);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &wideCommandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
        fprintf(stderr, "cannot start /bin/sh for the host's Java (error %lu)\n", GetLastError());
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (hasInput) {
        // It may stay blocked on standard input after the program has ended; the end of the
        // process ends it. The launcher unloads this library when the call returns, and the
        // thread must not be left running in its unmapped code.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<const wchar_t*>(&InputPump::run), &self);
        OwnedHandle pump(CreateThread(nullptr, 0, &InputPump::run, &input, 0, nullptr));
    }

    // Output is passed on within a millisecond while the program starts or writes, the time
    // a user waits for; a program that has been quiet for a while is looked at less often.
    DWORD lastMoved = GetTickCount();
    for (;;) {
        const bool moved = out.passOn() | err.passOn();
        if (readStatus(statusFile, code)) {
            break;
        }
        const DWORD now = GetTickCount();
        if (moved) {
            lastMoved = now;
        }
        Sleep(now - lastMoved < 2000 ? 1 : 20);
    }
    input.ended = true;
    DeleteFileW(statusFile.c_str());
    out.passOn();
    err.passOn();
    return true;
}

} // namespace

extern "C" __declspec(dllexport) int JLI_Launch(int argc, char** argv, int, const char**, int,
                                                const char**, const char*, const char*, const char*,
                                                const char*, unsigned char, unsigned char,
                                                unsigned char, int) {
    int code = 0;
    if (!runOnHost(argc, argv, code)) {
        return 1;
    }
    // A real runtime ends the process itself when the program calls System.exit; JLI_Launch
    // returns only after a normal end.
    if (code != 0) {
        ExitProcess(static_cast<UINT>(code));
    }
    return 0;
}
