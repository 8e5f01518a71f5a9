// A demonstration runtime for Wine: its JLI_Launch runs the JVM command line it receives on
// the host's own Java (/usr/bin/java, or HOSTJAVA_JAVA), with Windows paths turned into host
// paths, waits for it and ends with its exit code as a real runtime would. It lets the sample
// application run without a Windows JDK.
#include "WinHeaders.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

typedef char* (*UnixFileNameFunc)(const wchar_t*);

std::wstring wide(const std::string& acp) {
    const int n = MultiByteToWideChar(CP_ACP, 0, acp.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    MultiByteToWideChar(CP_ACP, 0, acp.c_str(), -1, &out[0], n);
    return out;
}

// Wine exports wine_get_unix_file_name from kernel32; it maps C:\... to the host's path.
std::string hostPath(const std::wstring& windowsPath) {
    static auto toUnix = reinterpret_cast<UnixFileNameFunc>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(windowsPath.c_str()) : nullptr;
    if (!unix) {
        std::string narrow(windowsPath.begin(), windowsPath.end());
        return narrow;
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

// Wine's name for a drive goes through dosdevices/c:, and that ':' would split a Java class
// path, so the shell resolves each path to its real name.
std::string resolvedHostPath(const std::string& acpPath) {
    return "\"$(readlink -f " + shellQuoted(hostPath(wide(acpPath))) + ")\"";
}

std::string hostPathList(const std::string& list) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(';', start);
        out += resolvedHostPath(list.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        out += ':';
        start = end + 1;
    }
}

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

std::wstring tempFile(const wchar_t* prefix) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t file[MAX_PATH];
    GetTempFileNameW(temp, prefix, 0, file);
    DeleteFileW(file);
    return file;
}

// Passes on what the host program left in a file to one of this process's standard handles.
void passOn(const std::wstring& path, DWORD which) {
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
            DWORD written = 0;
            WriteFile(GetStdHandle(which), buffer, static_cast<DWORD>(n), &written, nullptr);
        }
        fclose(f);
    }
    DeleteFileW(path.c_str());
}

bool debugRequested() {
    const char* debug = getenv("TARNWICK_DEBUG");
    return debug && std::string(debug) == "true";
}

} // namespace

extern "C" __declspec(dllexport) int JLI_Launch(int argc, char** argv, int, const char**, int,
                                                const char**, const char*, const char*, const char*,
                                                const char*, unsigned char, unsigned char,
                                                unsigned char, int) {
    const char* java = getenv("HOSTJAVA_JAVA");
    std::string script = java ? java : "/usr/bin/java";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string previous = i > 1 ? argv[i - 1] : "";
        if (previous == "-classpath" || previous == "-cp" || previous == "--module-path") {
            script += " " + hostPathList(arg);
        } else if (previous == "-jar") {
            script += " " + resolvedHostPath(arg);
        } else if (arg.rfind("-splash:", 0) != 0) { // no splash screen on the host
            script += " " + shellQuoted(arg);
        }
    }

    // Wine does not wait for a host program, so the shell leaves its exit code in a file. A
    // host program started from a process without a console writes nowhere, so its output
    // goes through files too and reaches this process's standard handles when it has ended.
    const std::wstring statusFile = tempFile(L"jvm");
    const std::wstring outFile = tempFile(L"out");
    const std::wstring errFile = tempFile(L"err");
    script += " > " + shellQuoted(hostPath(outFile)) + " 2> " + shellQuoted(hostPath(errFile));
    script += "; echo $? > " + shellQuoted(hostPath(statusFile));

    std::string commandLine = "/bin/sh -c " + windowsQuoted(script);
    if (debugRequested()) {
        fprintf(stderr, "hostjava: %s\n", commandLine.c_str());
        fflush(stderr);
    }
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        fprintf(stderr, "cannot start /usr/bin/java (error %lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (;;) {
        if (FILE* status = _wfopen(statusFile.c_str(), L"r")) {
            int code = -1;
            const int read = fscanf(status, "%d", &code);
            fclose(status);
            if (read == 1) {
                DeleteFileW(statusFile.c_str());
                passOn(outFile, STD_OUTPUT_HANDLE);
                passOn(errFile, STD_ERROR_HANDLE);
                // A real runtime ends the process itself when the program calls System.exit;
                // JLI_Launch returns only after a normal end.
                if (code != 0) {
                    ExitProcess(static_cast<UINT>(code));
                }
                return 0;
            }
        }
        Sleep(100);
    }
}
