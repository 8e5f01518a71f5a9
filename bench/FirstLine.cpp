// The class-data archive benchmark's driver, run under Wine: the time from an exe's start to
// the first line on its standard output and to its end, for an image without the archive, a
// first start (no archive yet: it is written at the end) and a later start (the archive is
// mapped), alternating. Prints the medians and the medians of the ratios to "off", first for
// the first line, then for the end.
//   cdsbench ROAD OFF_EXE ON_EXE ARCHIVE_ROOT RUNS [COMMAND_LINE_TAIL]
// ROAD is in-process (PATH lists the image's app folder) or relaunch. ON_EXE is started with
// LOCALAPPDATA=ARCHIVE_ROOT; before each first start ARCHIVE_ROOT\Tarnwick is removed.
#include "WinHeaders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileTree.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "Timing.h"

namespace {

// The user's token without its elevation, where this process runs elevated (every process does
// under Wine): an elevated launcher uses no archive.
HANDLE unelevatedToken() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof(linked), &size);
    CloseHandle(token);
    return ok ? linked.LinkedToken : nullptr;
}

struct Run {
    double firstLineMs = -1;
    double exitMs = -1;
    DWORD exitCode = 0xFFFF;
    std::string firstLine;
};

// The whole run is waited for: a first start writes its archive at its end, and the next
// start must find it.
Run start(const std::wstring& exe, const std::wstring& args, const std::wstring& path) {
    SetEnvironmentVariableW(L"PATH", path.c_str());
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
    static const HANDLE token = unelevatedToken();
    if (!(token ? CreateProcessAsUserW(token, exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &si, &pi)
                : CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &si, &pi))) {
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
    run.exitMs = now() - begin;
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
    if (argc < 6) {
        fprintf(stderr,
                "usage: cdsbench ROAD OFF_EXE ON_EXE ARCHIVE_ROOT RUNS [COMMAND_LINE_TAIL]\n");
        return 2;
    }
    const bool inProcess = std::wstring(argv[1]) == L"in-process";
    const std::wstring offExe = argv[2];
    const std::wstring onExe = argv[3];
    const std::wstring root = argv[4];
    const int runs = std::max(1, _wtoi(argv[5]));
    // Passed on as it stands, quotes and all.
    const std::wstring args = argc > 6 ? argv[6] : L"";
    SetEnvironmentVariableW(L"LOCALAPPDATA", root.c_str());
    const std::wstring systemPath = SysInfo::getEnvVariable(SysInfo::noThrow, L"PATH", L"");
    const auto pathFor = [&](const std::wstring& exe) {
        return inProcess ? systemPath + L";" + FileUtils::dirName(exe) + L"\\app" : systemPath;
    };
    // The time to the first line, then the time to the end.
    std::vector<double> off[2], first[2], later[2], firstRatio[2], laterRatio[2];
    std::string line;
    int retries = 0;
    for (int i = -2; i < runs; ++i) { // two warm-up rounds
        Run o, f, l;
        const auto startOff = [&] { o = start(offExe, args, pathFor(offExe)); };
        if (i % 2 == 0) {
            startOff();
        }
        FileTree::removeTree(root + L"\\Tarnwick");
        f = start(onExe, args, pathFor(onExe));
        l = start(onExe, args, pathFor(onExe));
        if (i % 2 != 0) {
            startOff();
        }
        if (!good(o, "off") || !good(f, "first") || !good(l, "later")) {
            // Wine's CreateProcess fails now and then on a loaded machine: the round is run
            // again, a few times at most.
            if (++retries > 5) {
                return 1;
            }
            fprintf(stderr, "the round is run again\n");
            --i;
            continue;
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
        for (int k = 0; k < 2; ++k) {
            const double o1 = k ? o.exitMs : o.firstLineMs;
            const double f1 = k ? f.exitMs : f.firstLineMs;
            const double l1 = k ? l.exitMs : l.firstLineMs;
            off[k].push_back(o1);
            first[k].push_back(f1);
            later[k].push_back(l1);
            firstRatio[k].push_back(f1 / o1);
            laterRatio[k].push_back(l1 / o1);
        }
    }
    for (int k = 0; k < 2; ++k) {
        printf("%.1f %.1f %.1f %.3f %.3f ", median(off[k]), median(first[k]), median(later[k]),
               median(firstRatio[k]), median(laterRatio[k]));
    }
    printf("%s\n", line.c_str());
    return 0;
}
