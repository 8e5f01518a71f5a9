// The class-data archive benchmark's driver, run under Wine: the time from an exe's start to
// the first line on its standard output, for an image without the archive, a first start
// (no archive yet: it is written) and a later start (the archive is mapped), alternating.
//   cdsbench OFF_EXE ON_EXE ARCHIVE_ROOT RUNS [COMMAND_LINE_TAIL]
// ON_EXE is started with LOCALAPPDATA=ARCHIVE_ROOT; before each first start ARCHIVE_ROOT\Tarnwick
// is removed.
#include "WinHeaders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileTree.h"
#include "OwnedHandle.h"

namespace {

double now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Run {
    double firstLineMs = -1;
    DWORD exitCode = 0xFFFF;
    std::string firstLine;
};

// The whole run is waited for: a first start writes its archive at its end, and the next
// start must find it.
Run start(const std::wstring& exe, const std::wstring& args) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    Run run;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return run;
    }
    const OwnedHandle reader(readEnd);
    OwnedHandle writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    PROCESS_INFORMATION pi{};
    const double begin = now();
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return run;
    }
    const OwnedHandle process(pi.hProcess);
    CloseHandle(pi.hThread);
    writer.reset();
    char buffer[4096];
    DWORD n = 0;
    bool seen = false;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
        if (!seen) {
            run.firstLine.append(buffer, n);
            const size_t end = run.firstLine.find('\n');
            if (end != std::string::npos) {
                run.firstLineMs = now() - begin;
                run.firstLine.resize(end);
                seen = true;
            }
        }
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    return run;
}

bool good(const Run& run, const char* what) {
    if (run.exitCode != 0 || run.firstLineMs < 0) {
        fprintf(stderr, "%s start failed: exit code %lu, first line \"%s\"\n", what, run.exitCode,
                run.firstLine.c_str());
        return false;
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: cdsbench OFF_EXE ON_EXE ARCHIVE_ROOT RUNS [COMMAND_LINE_TAIL]\n");
        return 2;
    }
    const std::wstring offExe = argv[1];
    const std::wstring onExe = argv[2];
    const std::wstring root = argv[3];
    const int runs = std::max(1, _wtoi(argv[4]));
    // Passed on as it stands, quotes and all.
    const std::wstring args = argc > 5 ? argv[5] : L"";
    SetEnvironmentVariableW(L"LOCALAPPDATA", root.c_str());
    std::vector<double> off, first, later, firstRatio, laterRatio;
    std::string line;
    for (int i = -2; i < runs; ++i) { // two warm-up rounds
        Run o, f, l;
        const auto startOff = [&] { o = start(offExe, args); };
        if (i % 2 == 0) {
            startOff();
        }
        FileTree::removeTree(root + L"\\Tarnwick");
        f = start(onExe, args);
        l = start(onExe, args);
        if (i % 2 != 0) {
            startOff();
        }
        if (!good(o, "off") || !good(f, "first") || !good(l, "later")) {
            return 1;
        }
        if (o.firstLine != f.firstLine || o.firstLine != l.firstLine) {
            fprintf(stderr, "the first lines differ: \"%s\", \"%s\", \"%s\"\n", o.firstLine.c_str(),
                    f.firstLine.c_str(), l.firstLine.c_str());
            return 1;
        }
        line = o.firstLine;
        if (i < 0) {
            continue;
        }
        off.push_back(o.firstLineMs);
        first.push_back(f.firstLineMs);
        later.push_back(l.firstLineMs);
        firstRatio.push_back(f.firstLineMs / o.firstLineMs);
        laterRatio.push_back(l.firstLineMs / o.firstLineMs);
    }
    printf("%.1f %.1f %.1f %.3f %.3f %s\n", median(off), median(first), median(later),
           median(firstRatio), median(laterRatio), line.c_str());
    return 0;
}
