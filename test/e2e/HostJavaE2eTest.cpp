// An image made by the packaging command, started on a real JVM: the host's Java, reached
// through the demo runtime. What the Java program sees is what a user's arguments were.
#include <gtest/gtest.h>

#include "FileUtils.h"
#include "Harness.h"

namespace {

tstring buildDir() {
    return FileUtils::dirName(binDir());
}

struct JavaImage {
    TempDir dir{L"java"};
    tstring image = dir / L"out\\Echo";
    tstring exe = image + L"\\Echo.exe";

    RunResult make(bool console) const {
        const tstring runtime = dir / L"jre";
        copyFile(buildDir() + L"\\hostjava\\jli.dll", runtime + L"\\bin\\jli.dll");
        RunOptions options;
        options.detached = true;
        options.args = {L"--name",        L"Echo",
                        L"--jar",         buildDir() + L"\\java\\echo.jar",
                        L"--runtime",     runtime,
                        L"--output",      dir / L"out",
                        L"--icon",        binDir() + L"\\fixtures\\icon48.png",
                        L"--version",     L"2.0",
                        L"--java-option", L"-Decho.option=a b=c",
                        L"--force"};
        if (console) {
            options.args.push_back(L"--console");
        }
        return runProcess(binDir() + L"\\tarnwick-pack.exe", options);
    }

    RunResult start(const tstring_array& args, bool pathListsAppDir) const {
        RunOptions options;
        options.args = args;
        options.remove(L"TARNWICK_DEBUG");
        options.set(L"PATH",
                    pathListsAppDir ? systemPath() + L";" + image + L"\\app" : systemPath());
        options.timeoutMs = 120000;
        return runProcess(exe, options);
    }
};

} // namespace

TEST(HostJavaE2e, TheProgramGetsItsArgumentsPathAndOptionsAndPicksTheExitCode) {
    ASSERT_TRUE(FileUtils::pathExists(buildDir() + L"\\java\\echo.jar"))
        << "the Java test application was not built: install a JDK (javac, jar) and build again";
    ASSERT_TRUE(FileUtils::pathExists(L"Z:\\usr\\bin\\java")) << "the host has no /usr/bin/java";
    for (const bool console : {false, true}) {
        const JavaImage java;
        const RunResult made = java.make(console);
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        const tstring_array args = {
            L"blank here",    L"quo\"te",          L"", L"caf\u00e9 \u00e0 \u00fc",
            L"back\\slash\\", L"-Dnot.an.option=1"};
        for (const bool inProcess : {true, false}) {
            const std::string name = std::string(console ? "console" : "windowed") +
                                     (inProcess ? ", in process" : ", relaunch");
            const RunResult r = java.start(args, inProcess);
            EXPECT_EQ(r.exitCode, 0u) << name << r.stderrText;
            std::string expected = "app-path=[" + utf8(java.exe) + "]\noption=[a b=c]\n";
            for (size_t i = 0; i < args.size(); ++i) {
                expected += "arg[" + std::to_string(i) + "]=[" + utf8(args[i]) + "]\n";
            }
            EXPECT_EQ(r.stdoutText, expected) << name << "\n" << r.stderrText;
            EXPECT_TRUE(r.boxes.empty()) << name;

            const RunResult exited = java.start({L"--exit=42"}, inProcess);
            EXPECT_EQ(exited.exitCode, 42u) << name << exited.stderrText;
            EXPECT_TRUE(exited.boxes.empty()) << name;
        }
    }
}
