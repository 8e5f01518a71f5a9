// The start-up benchmark's driver, run under Wine: times the launcher against its floor on
// both roads, alternating the two, and times configurations of growing size in process.
//   bench roads IMAGE RUNS    IMAGE holds App.exe (the launcher) and floor.exe
//   bench scaling
#include "WinHeaders.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "SysInfo.h"
#include "Timing.h"

namespace {

// Carries one process start from start() to the tables roads() prints. peakKiB stays 0 unless the
// run was watched, so timed and memory figures come from separate starts. exitCode decides whether
// the timing may be used at all.
struct Run {
    double ms = 0;
    double peakKiB = 0;
    DWORD exitCode = 0;
};

// With watchMemory the process is polled while it runs: its peak working set is not readable
// once it has ended. The polling is kept out of the timed runs.
Run start(const std::wstring& exe, const std::wstring& args, const std::wstring& path,
          bool watchMemory = false) {
    // The child gets its PATH by inheritance, since CreateProcessW is given no environment block.
    // So this changes the driver's own PATH, which roads() puts back at its end.
    SetEnvironmentVariableW(L"PATH", path.c_str());
    std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    Run run;
    // The clock starts before CreateProcessW, so creating the process counts as part of the start.
    const double begin = now();
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        // A process that could not be created reports a non-zero code, so roads() treats it like a
        // failed run rather than a time of 0 ms.
        run.exitCode = 0xFFFF;
        return run;
    }
    // An INFINITE wait never times out, so the body is skipped in timed runs. When watching, the
    // wait times out each millisecond and the counters are read again.
    while (WaitForSingleObject(pi.hProcess, watchMemory ? 1 : INFINITE) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof(counters))) {
            // Only the process started here is measured, not a child it starts itself, as on the
            // relaunch road.
            run.peakKiB =
                std::max(run.peakKiB, static_cast<double>(counters.PeakWorkingSetSize) / 1024.0);
        }
    }
    run.ms = now() - begin;
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}

int roads(const std::wstring& image, int runs) {
    const std::wstring systemPath = SysInfo::getEnvVariable(SysInfo::noThrow, L"PATH", L"");
    const std::wstring launcher = image + L"\\App.exe";
    const std::wstring floor = image + L"\\floor.exe";
    // The launcher gets no argument on either road: what differs for it is whether PATH lists the
    // app folder. The floor is told its road by argument.
    struct Road {
        const char* name;
        std::wstring path;
        std::wstring floorArgs;
    } roadTable[] = {
        {"in process", systemPath + L";" + image + L"\\app", L""},
        {"relaunch", systemPath, L"relaunch"},
    };
    printf("| road | launcher median ms | floor median ms | median ratio | launcher peak KiB | "
           "floor peak KiB |\n|---|---|---|---|---|---|\n");
    // Shows the header before the long runs even when the output is redirected and therefore
    // buffered.
    fflush(stdout);
    for (const Road& road : roadTable) {
        for (int i = 0; i < 3; ++i) { // warm-up
            start(launcher, L"", road.path);
            start(floor, road.floorArgs, road.path);
        }
        std::vector<double> launcherMs, floorMs, ratios, launcherPeak, floorPeak;
        for (int i = 0; i < runs; ++i) {
            // Alternate which goes first, so that neither always follows the other.
            Run a, b;
            if (i % 2 == 0) {
                a = start(launcher, L"", road.path);
                b = start(floor, road.floorArgs, road.path);
            } else {
                b = start(floor, road.floorArgs, road.path);
                a = start(launcher, L"", road.path);
            }
            // One failed run ends the benchmark, because its time would distort the medians and
            // the ratio.
            if (a.exitCode != 0 || b.exitCode != 0) {
                fprintf(stderr, "%s: a run failed (launcher %lu, floor %lu)\n", road.name,
                        a.exitCode, b.exitCode);
                return 1;
            }
            if (getenv("BENCH_VERBOSE")) {
                fprintf(stderr, "%s pair %d: launcher %.1f ms, floor %.1f ms\n", road.name, i, a.ms,
                        b.ms);
            }
            launcherMs.push_back(a.ms);
            floorMs.push_back(b.ms);
            // Ratios are taken within a pair, whose runs are neighbours in time, so a slow spell
            // tends to hit both. With pairs 30/20, 44/40 and 50/25 the median ratio is 1.5, while
            // the medians' ratio would be 44/25 = 1.76.
            ratios.push_back(a.ms / b.ms);
        }
        // Memory is sampled in starts of its own, after the timed pairs, and their ms is dropped.
        for (int i = 0; i < 5; ++i) {
            launcherPeak.push_back(start(launcher, L"", road.path, true).peakKiB);
            floorPeak.push_back(start(floor, road.floorArgs, road.path, true).peakKiB);
        }
        printf("| %s | %.1f | %.1f | %.3f | %.0f | %.0f |\n", road.name, median(launcherMs),
               median(floorMs), median(ratios), median(launcherPeak), median(floorPeak));
    }
    SetEnvironmentVariableW(L"PATH", systemPath.c_str());
    return 0;
}

// A configuration of the given number of lines: java-options and arguments lines with macros,
// and a class path of many jars.
std::string configuration(int lines) {
    std::string text = "[Application]\r\napp.mainclass=bench.Main\r\n";
    const int jars = lines / 2;
    for (int i = 0; i < jars; ++i) {
        text += "app.classpath=$APPDIR\\lib\\library-" + std::to_string(i) + ".jar\r\n";
    }
    text += "[JavaOptions]\r\n";
    for (int i = 0; i < lines / 4; ++i) {
        text += "java-options=-Dbench.option" + std::to_string(i) + "=$ROOTDIR\\data\r\n";
    }
    text += "[ArgOptions]\r\n";
    // The remainder goes here, so the three kinds add up to lines despite integer division: 10
    // gives 5 jars, 2 options and 3 arguments. The section headers and the main class come on top.
    for (int i = 0; i < lines - jars - lines / 4; ++i) {
        text += "arguments=--input=$BINDIR\\file" + std::to_string(i) + ".txt\r\n";
    }
    return text;
}

int scaling() {
    NopLogAppender quiet; // as in a launch without debug mode
    Logger::global().setAppender(&quiet);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"tarnwick-bench.cfg";
    const CfgFile::MacroTable macros = {{L"$APPDIR", L"C:\\Program Files\\Bench\\app"},
                                        {L"$BINDIR", L"C:\\Program Files\\Bench"},
                                        {L"$ROOTDIR", L"C:\\Program Files\\Bench"}};
    printf("| lines | load, expand, assemble ms | growth over the tenth |\n|---|---|---|\n");
    double previous = 0;
    // Each size is ten times the one before, so growth near 10x means linear cost and near 100x
    // quadratic.
    for (const int lines : {1000, 10000, 100000}) {
        const std::string text = configuration(lines);
        // Binary mode, because text mode would turn the \r\n already in the text into \r\r\n.
        FILE* f = _wfopen(path.c_str(), L"wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            // Writing the file is outside the measured span; reading it back is inside.
            const double begin = now();
            const CfgFile cfg = CfgFile::load(path).withMacrosExpanded(macros);
            Jvm jvm;
            jvm.setJvmLibPath(L"C:\\Program Files\\Bench\\runtime\\bin\\jli.dll");
            jvm.initFromConfigFile(cfg);
            LaunchDataHandle data = jvm.makeLaunchData();
            const int size = launcherDataApi()->getJvmlLauncherDataSize(data);
            launcherDataApi()->closeHandle(data);
            // Taken before cfg and jvm are destroyed, so their clean-up is not counted, while
            // closing the launch data is.
            times.push_back(now() - begin);
            if (size <= 0) {
                fprintf(stderr, "no launch data\n");
                return 1;
            }
        }
        const double ms = median(times);
        if (previous > 0) {
            // For example, 4 ms after 0.5 ms prints 8.0x. The first size has nothing to compare
            // with and leaves the column empty.
            printf("| %d | %.2f | %.1fx |\n", lines, ms, ms / previous);
        } else {
            printf("| %d | %.2f | |\n", lines, ms);
        }
        previous = ms;
    }
    DeleteFileW(path.c_str());
    return 0;
}

} // namespace

// Returns 0 on success, 1 when a benchmark fails and 2 for a wrong command line, including roads
// with too few arguments.
int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"roads" && argc > 3) {
        return roads(argv[2], std::stoi(argv[3]));
    }
    if (mode == L"scaling") {
        return scaling();
    }
    fprintf(stderr, "usage: bench roads IMAGE RUNS | bench scaling\n");
    return 2;
}
