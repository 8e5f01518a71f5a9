// A demonstration runtime for Wine: its JLI_Launch runs the JVM command line it receives on
// the host's own Java (/usr/bin/java), with Windows paths turned into host paths, waits for it
// and returns its exit code. It lets the sample application run without a Windows JDK.
#include "WinHeaders.h"

#include <cstdio>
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
std::string hostPath(const std::string& windowsPath) {
    static auto toUnix = reinterpret_cast<UnixFileNameFunc>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) {
        return windowsPath;
    }
    char* unix = toUnix(wide(windowsPath).c_str());
    if (!unix) {
        return windowsPath;
    }
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

std::string hostPathList(const std::string& list) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(';', start);
        out += hostPath(list.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        out += ':';
        start = end + 1;
    }
}

std::string shellQuoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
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

} // namespace

extern "C" __declspec(dllexport) int JLI_Launch(int argc, char** argv, int, const char**, int,
                                                const char**, const char*, const char*, const char*,
                                                const char*, unsigned char, unsigned char,
                                                unsigned char, int) {
    std::string script = "/usr/bin/java";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const std::string previous = i > 1 ? argv[i - 1] : "";
        if (previous == "-classpath" || previous == "-cp" || previous == "--module-path") {
            arg = hostPathList(arg);
        } else if (previous == "-jar") {
            arg = hostPath(arg);
        } else if (arg.rfind("-splash:", 0) == 0) {
            continue; // no splash screen on the host
        }
        script += " " + shellQuoted(arg);
    }

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t statusFile[MAX_PATH];
    GetTempFileNameW(temp, L"jvm", 0, statusFile);
    DeleteFileW(statusFile);
    char statusAcp[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, statusFile, -1, statusAcp, sizeof(statusAcp), nullptr, nullptr);
    // Wine does not wait for a host program, so the shell leaves its exit code in a file.
    script += "; echo $? > " + shellQuoted(hostPath(statusAcp));

    std::string commandLine = "/bin/sh -c " + windowsQuoted(script);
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
        if (FILE* status = _wfopen(statusFile, L"r")) {
            int code = -1;
            const int read = fscanf(status, "%d", &code);
            fclose(status);
            if (read == 1) {
                DeleteFileW(statusFile);
                return code;
            }
        }
        Sleep(100);
    }
}
