// The class-data archive benchmark's driver, run under Wine: the time from an exe's start to
// the first line on its standard output and to its end, for an image without the archive, a
// first start (nothing kept yet: the runtime records what a later start needs), a second start
// and a later start (the archive or cache published and used), alternating. Prints the medians
// and the medians of the ratios to "off", first for the first line, then for the end.
//   cdsbench ROAD OFF_EXE ON_EXE ARCHIVE_ROOT RUNS [COMMAND_LINE_TAIL]
// ROAD is in-process (PATH lists the image's app folder) or relaunch. ON_EXE is started with
// LOCALAPPDATA=ARCHIVE_ROOT; before each first start ARCHIVE_ROOT\Tarnwick is removed. The
// second start may publish what the first wrote, or leave that to a process of its own in the
// background: the later start waits until a published archive is in the application's folder
// and no process holds its lock.
#include "WinHeaders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Elevation.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "Timing.h"

namespace {

struct Run {
    double firstLineMs = -1;
    double exitMs = -1;
    DWORD exitCode = 0xFFFF;
    std::string firstLine;
    std::string failure; // what went wrong beyond the exit code
};

// Reads the exe's output until its end, noting when the first line is complete.
struct Reader {
    HANDLE pipe = nullptr;
    double begin = 0;
    Run* run = nullptr;

    static DWORD WINAPI read(void* param) {
        auto* self = static_cast<Reader*>(param);
        char buffer[4096];
        DWORD n = 0;
        bool seen = false;
        while (ReadFile(self->pipe, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
            if (!seen) {
                self->run->firstLine.append(buffer, n);
                const size_t end = self->run->firstLine.find('\n');
                if (end != std::string::npos) {
                    self->run->firstLineMs = now() - self->begin;
                    self->run->firstLine.resize(end);
                    seen = true;
                }
            }
        }
        return 0;
    }
};

// The end is the exe's own: a process it leaves behind must not hold its output open, and is
// not waited for.
Run start(const std::wstring& exe, const std::wstring& args, const std::wstring& path) {
    SetEnvironmentVariableW(L"PATH", path.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    Run run;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.failure = "no pipe";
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
    // Under Wine every process starts elevated, and an elevated launcher keeps no archive.
    static const HANDLE token = unelevatedToken();
    Reader output{readEnd, now(), &run};
    if (!(token ? CreateProcessAsUserW(token, exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &si, &pi)
                : CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &si, &pi))) {
        run.failure = "CreateProcess failed, error " + std::to_string(GetLastError());
        return run;
    }
    const OwnedHandle process(pi.hProcess);
    CloseHandle(pi.hThread);
    writer.reset();
    const OwnedHandle thread(CreateThread(nullptr, 0, &Reader::read, &output, 0, nullptr));
    WaitForSingleObject(pi.hProcess, INFINITE);
    run.exitMs = now() - output.begin;
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    if (!thread.valid() || WaitForSingleObject(thread.get(), 30000) != WAIT_OBJECT_0) {
        // Left blocked: the process ends soon, and the round fails.
        run.failure = "the exe has ended, but a process it started still holds its output open";
    }
    return run;
}

bool good(const Run& run, const char* what) {
    if (run.exitCode != 0 || run.firstLineMs < 0 || !run.failure.empty()) {
        fprintf(stderr, "%s start failed: exit code %lu, first line \"%s\"%s%s\n", what,
                run.exitCode, run.firstLine.c_str(), run.failure.empty() ? "" : ", ",
                run.failure.c_str());
        return false;
    }
    return true;
}

bool endsWith(const std::wstring& text, const wchar_t* suffix) {
    const std::wstring tail = suffix;
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether another process holds the lock file open: the launcher holds it without sharing.
bool locked(const std::wstring& lock) {
    const OwnedHandle file(CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The application folders below ARCHIVE_ROOT\Tarnwick\ClassData that hold no published archive
// yet (a ".jsa" or ".aot" file), or whose lock a process holds.
std::vector<std::wstring> unsettled(const std::wstring& root) {
    const std::wstring classData = root + L"\\Tarnwick\\ClassData";
    std::vector<std::wstring> folders;
    if (!FileTree::isDirectory(classData)) {
        return folders;
    }
    for (const std::wstring& name : FileTree::entryNames(classData)) {
        const std::wstring folder = classData + L"\\" + name;
        if (!FileTree::isDirectory(folder)) {
            continue;
        }
        bool published = false;
        for (const std::wstring& file : FileTree::entryNames(folder)) {
            published = published || endsWith(file, L".jsa") || endsWith(file, L".aot");
        }
        if (!published || locked(folder + L"\\archive.lock")) {
            folders.push_back(folder);
        }
    }
    return folders;
}

// Waits, a bounded time, until every application folder has its archive published; false, with
// the folders named, when one has not by then.
bool settle(const std::wstring& root) {
    const double begin = now();
    for (;;) {
        const std::vector<std::wstring> waiting = unsettled(root);
        if (waiting.empty()) {
            return true;
        }
        if (now() - begin > 180000) {
            for (const std::wstring& folder : waiting) {
                fprintf(stderr, "no archive published in %ls within 180 s\n", folder.c_str());
            }
            return false;
        }
        Sleep(20);
    }
}

// What the application folders hold once settled: "cache" (an ahead-of-time cache, ".aot"),
// "archive" (a dynamic archive, ".jsa"), both, or "nothing".
std::string kept(const std::wstring& root) {
    const std::wstring classData = root + L"\\Tarnwick\\ClassData";
    bool cache = false;
    bool archive = false;
    if (FileTree::isDirectory(classData)) {
        for (const std::wstring& name : FileTree::entryNames(classData)) {
            const std::wstring folder = classData + L"\\" + name;
            if (FileTree::isDirectory(folder)) {
                for (const std::wstring& file : FileTree::entryNames(folder)) {
                    cache = cache || endsWith(file, L".aot");
                    archive = archive || endsWith(file, L".jsa");
                }
            }
        }
    }
    return cache && archive ? "cache+archive" : cache ? "cache" : archive ? "archive" : "nothing";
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
    // Off, first, second and later starts: the time to the first line, then the time to the end.
    enum { Off, First, Second, Later, Kinds };
    std::vector<double> ms[2][Kinds], ratio[2][Kinds];
    double waitedMs = 0;
    std::string line;
    std::string what = "nothing";
    int retries = 0;
    for (int i = -2; i < runs; ++i) { // two warm-up rounds
        Run r[Kinds];
        const auto startOff = [&] { r[Off] = start(offExe, args, pathFor(offExe)); };
        if (i % 2 == 0) {
            startOff();
        }
        FileTree::removeTree(root + L"\\Tarnwick");
        r[First] = start(onExe, args, pathFor(onExe));
        r[Second] = start(onExe, args, pathFor(onExe));
        const double waitBegin = now();
        const bool settled = settle(root);
        const double waited = now() - waitBegin;
        if (settled) {
            what = kept(root);
        }
        r[Later] = start(onExe, args, pathFor(onExe));
        if (i % 2 != 0) {
            startOff();
        }
        if (!settled || !good(r[Off], "off") || !good(r[First], "first") ||
            !good(r[Second], "second") || !good(r[Later], "later")) {
            // Wine's CreateProcess fails now and then on a loaded machine: the round is run
            // again, a few times at most.
            if (++retries > 5) {
                return 1;
            }
            fprintf(stderr, "the round is run again\n");
            --i;
            continue;
        }
        for (const Run& run : r) {
            if (run.firstLine != r[Off].firstLine) {
                fprintf(stderr, "the first lines differ: \"%s\" and \"%s\"\n",
                        r[Off].firstLine.c_str(), run.firstLine.c_str());
                return 1;
            }
        }
        line = r[Off].firstLine;
        if (i < 0) {
            continue;
        }
        waitedMs += waited;
        for (int k = 0; k < 2; ++k) {
            const double off = k ? r[Off].exitMs : r[Off].firstLineMs;
            for (int kind = Off; kind < Kinds; ++kind) {
                const double figure = k ? r[kind].exitMs : r[kind].firstLineMs;
                ms[k][kind].push_back(figure);
                ratio[k][kind].push_back(figure / off);
            }
        }
    }
    // Per figure: the milliseconds of off, first, second, later, then the ratios of the three
    // to off; then the mean wait for the published archive, what was kept, the first line.
    for (int k = 0; k < 2; ++k) {
        for (int kind = Off; kind < Kinds; ++kind) {
            printf("%.1f ", median(ms[k][kind]));
        }
        for (int kind = First; kind < Kinds; ++kind) {
            printf("%.3f ", median(ratio[k][kind]));
        }
    }
    printf("%.0f %s %s\n", waitedMs / runs, what.c_str(), line.c_str());
    return 0;
}
