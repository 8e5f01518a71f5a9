// A packaging run's own folder beside the image on this host: what it leaves of earlier runs
// (only folders whose marker nobody holds locked), what it publishes (the image and the
// installer last, together, and only what it finished), and its helpers, which end with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "FileLock.h"
#include "HostPackRun.h"
#include "tstrings.h"

namespace fs = std::filesystem;

namespace {

const std::string markerText = runMarkerText;

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A program on a PATH of its own: a shell script.
void fakeTool(const std::string& bin, const std::string& name, const std::string& script) {
    put(bin + "/" + name, "#!/bin/sh\n" + script);
    fs::permissions(bin + "/" + name, fs::perms::owner_all);
}

std::string pathWith(const std::string& bin) {
    const char* path = getenv("PATH");
    return "PATH=" + shellQuoted(bin + ":" + (path ? path : ""));
}

} // namespace

TEST(HostRunFolder, OnlyFoldersWhoseMarkerNoRunHoldsAreLeftoversAndProcessIdsProveNothing) {
    const Inputs in;
    // Process ids prove nothing here: the first two name no process and are a live run's
    // (of another machine or container), the next one is this very process's and is dead.
    const std::string held = in.output + "/.tw-4194304999";
    const std::string heldToo = in.output + "/.tw-1-2";
    const std::string dead = in.output + "/.tw-" + std::to_string(getpid());
    const std::string deadToo = in.output + "/.tw-77-3";
    for (const std::string& folder : {dead, deadToo}) {
        put(folder + "/lock", markerText);
        put(folder + "/image/app/x", "left by a killed run");
    }
    put(dead + "/password", "a killed run's");
    fs::create_directories(held);
    fs::create_directories(heldToo);
    const FileLock live(tstrings::fromUtf8(held + "/lock"), markerText);
    const FileLock liveToo(tstrings::fromUtf8(heldToo + "/lock"), markerText);
    put(held + "/image/x", "a live run's");
    // What merely looks like a run's folder: the user's own, an older version's scratch file,
    // a marker that says something else, and a link to a dead run's folder elsewhere.
    put(in.output + "/.tw-5/notes.txt", "the user's");
    put(in.output + "/.tw-6/lock", "the user's lock");
    put(in.output + "/.tw-7.msi", "an older version's");
    put(in.output + "/.tw-notes/x", "the user's");
    put(in.dir + "/elsewhere/lock", markerText);
    fs::create_directory_symlink(in.dir + "/elsewhere", in.output + "/.tw-8");
    const auto before = snapshot(in.output);

    const Result r = pack(in.args(), in.dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& leftover : {dead, deadToo}) {
        EXPECT_TRUE(contains(r.out, "Removing \"" + leftover + "\", left by an earlier run"))
            << leftover << ": " << r.out;
    }
    EXPECT_EQ(namesIn(in.output),
              (std::vector<std::string>{".tw-1-2", ".tw-4194304999", ".tw-5", ".tw-6", ".tw-7.msi",
                                        ".tw-8", ".tw-notes", "Hello"}));
    auto after = snapshot(in.output);
    for (auto entry = after.begin(); entry != after.end();) {
        entry = entry->first.rfind("Hello", 0) == 0 ? after.erase(entry) : std::next(entry);
    }
    auto kept = before;
    for (auto entry = kept.begin(); entry != kept.end();) {
        const bool gone = entry->first.rfind(".tw-" + std::to_string(getpid()), 0) == 0 ||
                          entry->first.rfind(".tw-77-3", 0) == 0;
        entry = gone ? kept.erase(entry) : std::next(entry);
    }
    EXPECT_TRUE(after == kept) << "a folder that is no dead run's was changed";
    EXPECT_EQ(readAll(in.dir + "/elsewhere/lock"), markerText);
}

// Everything is made in the run's folder and published last: a failing installer or signing
// step leaves the output exactly as it was, the old image and the old installer too.
TEST(HostRunFolder, AFailedInstallerOrSigningStepLeavesTheOldImageAndInstallerAsTheyWere) {
    struct Case {
        const char* name;
        const char* wixl; // null: the real one, whose installer msibuild takes
        const char* osslsigncode;
        std::string message; // the end of what the run says
    };
    // osslsigncode takes "-in FILE -out FILE".
    const char* signing = "while [ \"$1\" != -in ]; do shift; done\n"
                          "case \"$4\" in *.msi) exit 3;; esac\n"
                          "cat \"$2\" > \"$4\"; echo signed >> \"$4\"\n";
    const std::vector<Case> cases = {
        {"wixl fails", "exit 2\n", nullptr,
         "could not make the installer (exit code 2); its messages above say why\n"},
        {"signing the installer fails", nullptr, signing,
         "could not sign the installer (exit code 3); its messages above say why\n"},
    };
    for (const Case& c : cases) {
        const Inputs in;
        const Result first = pack(in.args(), in.dir);
        ASSERT_EQ(first.exitCode, 0) << first.err;
        // What --force replaces is an installer: a compound file.
        put(in.output + "/Hello-1.0.msi",
            std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "the old installer");
        const std::string bin = in.dir + "/bin";
        if (c.wixl) {
            fakeTool(bin, "wixl", c.wixl);
        }
        std::vector<std::string> args = with(in.args(), {"--force", "--msi"});
        if (c.osslsigncode) {
            fakeTool(bin, "osslsigncode", c.osslsigncode);
            put(in.dir + "/keys/cert.pem", "certificate");
            put(in.dir + "/keys/key.pem", "key");
            args = with(args, {"--sign-cert", in.dir + "/keys/cert.pem", "--sign-key",
                               in.dir + "/keys/key.pem"});
        }
        const auto before = snapshot(in.output);
        const Result r = pack(args, in.dir, pathWith(bin));
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(r.err.size() >= c.message.size() &&
                    r.err.compare(r.err.size() - c.message.size(), c.message.size(), c.message) ==
                        0)
            << c.name << ": " << r.err;
        EXPECT_TRUE(snapshot(in.output) == before) << c.name << ": the output changed";
    }
}

// A run whose folder something else changed (here a signing tool that removes the
// configuration) publishes nothing and says so.
TEST(HostRunFolder, ARunNeverPublishesAnImageItDidNotFinish) {
    const Inputs in;
    const std::string bin = in.dir + "/bin";
    fakeTool(bin, "osslsigncode",
             "while [ \"$1\" != -in ]; do shift; done\n"
             "cat \"$2\" > \"$4\"; echo signed >> \"$4\"\n"
             "rm \"$(dirname \"$4\")/app/Hello.cfg\"\n");
    put(in.dir + "/keys/cert.pem", "certificate");
    put(in.dir + "/keys/key.pem", "key");
    const Result r = pack(with(in.args(), {"--sign-cert", in.dir + "/keys/cert.pem", "--sign-key",
                                           in.dir + "/keys/key.pem"}),
                          in.dir, pathWith(bin));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "is not what this run wrote (its Hello.exe, app\\Hello.cfg is "
                                "missing or changed)"))
        << r.err;
    EXPECT_FALSE(contains(r.out, "Made the image")) << r.out;
    EXPECT_FALSE(fs::exists(in.output)) << "the run left what it made";
}

// Killed with SIGKILL while its installer tool works, a run takes the tool with it; the next
// run into the output removes what the killed one left.
TEST(HostRunFolder, AHelperEndsWithAKilledRun) {
    const Inputs in;
    const std::string bin = in.dir + "/bin";
    const std::string started = in.dir + "/helper.pid";
    fakeTool(bin, "wixl",
             "echo $$ > " + shellQuoted(started + ".new") + "\nmv " +
                 shellQuoted(started + ".new") + " " + shellQuoted(started) + "\nexec sleep 600\n");
    std::string command = "exec env " + pathWith(bin) + " " + shellQuoted(hostPack());
    for (const std::string& arg : with(in.args(), {"--msi"})) {
        command += " " + shellQuoted(arg);
    }
    command += " >/dev/null 2>&1 </dev/null";
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waiting for the helper to start, not timing it: the bound only keeps a broken run from
    // hanging the test.
    for (int i = 0; i < 1200 && !fs::exists(started); ++i) {
        usleep(50000);
    }
    ASSERT_TRUE(fs::exists(started)) << "the helper never started";
    const pid_t helper = std::stoi(readAll(started));
    ASSERT_EQ(kill(run, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    // Gone, or a zombie that whoever adopted it has not reaped yet.
    const auto alive = [helper] {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return false;
        }
        const size_t end = line.rfind(')');
        return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
    };
    for (int i = 0; i < 1200 && alive(); ++i) {
        usleep(50000);
    }
    EXPECT_FALSE(alive()) << "the helper " << helper << " outlived the killed run";
    if (alive()) {
        kill(helper, SIGKILL);
    }
    const std::string leftover = in.output + "/.tw-" + std::to_string(run);
    EXPECT_TRUE(fs::exists(leftover + "/lock"));
    const Result next = pack(in.args(), in.dir);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(contains(next.out, "Removing \"" + leftover + "\", left by an earlier run"))
        << next.out;
    EXPECT_EQ(namesIn(in.output), std::vector<std::string>{"Hello"});
}

// With --force, only an image this command made is replaced, and no image path may hold an
// input: a project folder of the application's name, with the jar in it, stays as it is.
TEST(HostRunFolder, ForceReplacesOnlyAnImageAndNoImagePathHoldsAnInput) {
    struct Case {
        const char* name;
        // Lays out the case below the project folder; its arguments and the message.
        std::function<std::vector<std::string>(const Inputs&, const std::string& project,
                                               std::string& message)>
            prepare;
    };
    const auto holding = [](const std::string& image, const std::string& what,
                            const std::string& path) {
        return "The image folder \"" + image + "\" would hold " + what + ", \"" + path +
               "\", which the run would replace: choose another --output or --name, or keep the "
               "inputs outside it";
    };
    const auto args = [](const Inputs& in, const std::string& project) {
        return std::vector<std::string>{
            "--name",    "myapp",    "--jar",    in.jar,
            "--runtime", in.runtime, "--output", fs::path(project).parent_path().string(),
            "--force"};
    };
    const auto notAnImage = [](const std::string& project, const std::string& holds) {
        return "The folder \"" + project +
               "\" exists and is no image made by tarnwick-pack (it has no "
               "app\\.tarnwick-image), so --force does not replace it; it holds " +
               holds + ". Remove it yourself if it may go, or choose another --output or --name";
    };
    const std::vector<Case> cases = {
        {"the main jar in the project folder",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             fs::copy_file(in.jar, project + "/build/myapp.jar");
             message =
                 holding(project, "the file or folder of --jar", project + "/build/myapp.jar");
             std::vector<std::string> a = args(in, project);
             a[3] = project + "/build/myapp.jar";
             return a;
         }},
        {"a splash screen image in it",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             put(project + "/splash.png", "png");
             message = holding(project, "the file or folder of --splash", project + "/splash.png");
             return with(args(in, project), {"--splash", project + "/splash.png"});
         }},
        {"the launcher in it",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             fs::copy_file(required("TARNWICK_BIN") + "/launcher.exe", project + "/launcher.exe");
             message =
                 holding(project, "the file or folder of --launcher", project + "/launcher.exe");
             return with(args(in, project), {"--launcher", project + "/launcher.exe"});
         }},
        {"a file type's icon in it",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             fs::copy_file(required("TARNWICK_BIN") + "/fixtures/launcher.ico",
                           project + "/doc.ico");
             message = holding(project, "a file of --file-type", project + "/doc.ico");
             return with(args(in, project),
                         {"--msi", "--file-type", "myext|My doc|" + project + "/doc.ico"});
         }},
        {"an argument file in it",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             put(project + "/pack.args", "--vendor\nSomeone\n");
             message = holding(project, "the argument file @" + project + "/pack.args",
                               project + "/pack.args");
             return with(args(in, project), {"@" + project + "/pack.args"});
         }},
        {"a library that is a link to a file in it",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             put(project + "/build/dep.jar", "dep");
             fs::create_symlink(project + "/build/dep.jar", in.libs + "/dep.jar");
             const std::string real = fs::canonical(project).string();
             message = "The image folder \"" + project + "\" would hold a file of --lib-dir, \"" +
                       in.libs + "/dep.jar\" (through links they are \"" + real + "\" and \"" +
                       real +
                       "/build/dep.jar\"), which the run would replace: choose another "
                       "--output or --name, or keep the inputs outside it";
             return with(args(in, project), {"--lib-dir", in.libs});
         }},
        {"a project folder of the name",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             message = notAnImage(project, "\".git\", \"build\", \"src\"");
             return args(in, project);
         }},
        {"a folder whose marker says something else",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             put(project + "/app/.tarnwick-image", "mine");
             message = notAnImage(project, "\".git\", \"app\", \"build\", \"src\"");
             return args(in, project);
         }},
        {"a folder at the installer's path",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             fs::remove_all(project);
             const std::string installer = project + "-1.0.msi";
             put(installer + "/notes.txt", "the user's");
             message = "The installer path \"" + installer +
                       "\" holds a folder, so --force does not replace it: remove it yourself if "
                       "it may go, or choose another --output, --name or --version";
             return with(args(in, project), {"--msi"});
         }},
        {"a file at the installer's path that is no installer",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             fs::remove_all(project);
             const std::string installer = project + "-1.0.msi";
             put(installer, "the user's notes");
             message = "The installer path \"" + installer +
                       "\" holds a file that is no installer, so --force does not replace it: "
                       "remove it yourself if it may go, or choose another --output, --name or "
                       "--version";
             return with(args(in, project), {"--msi"});
         }},
        {"a file of the name",
         [&](const Inputs& in, const std::string& project, std::string& message) {
             fs::remove_all(project);
             put(project, "the user's");
             message = "The image folder \"" + project +
                       "\" exists and is not a folder, so --force does not replace it: remove it "
                       "yourself if it may go, or choose another --output or --name";
             return args(in, project);
         }},
    };
    for (const Case& c : cases) {
        const Inputs in;
        const std::string project = in.dir + "/work/myapp";
        put(project + "/.git/config", "[core]\n");
        put(project + "/src/Main.java", "class Main {}\n");
        fs::create_directories(project + "/build");
        std::string message;
        const std::vector<std::string> a = c.prepare(in, project, message);
        const auto before = snapshot(in.dir);
        const Result r = pack(a, in.dir);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err, message + "\n") << c.name;
        EXPECT_TRUE(snapshot(in.dir) == before) << c.name << ": something changed";
    }
}

// Runs of both builds into one shared folder see each other's locks: the Windows build under
// Wine leaves the folder of a Linux run that still works, and removes a dead one's.
TEST(HostRunFolder, TheWindowsBuildUnderWineSeesTheLocksOfLinuxRuns) {
    const Inputs in;
    const std::string held = in.output + "/.tw-4194304999";
    const std::string dead = in.output + "/.tw-4194304998";
    fs::create_directories(held);
    const FileLock live(tstrings::fromUtf8(held + "/lock"), markerText);
    put(held + "/image/x", "a live run's");
    put(dead + "/lock", markerText);
    put(dead + "/image/x", "a dead run's");
    const char* wine = getenv("WINE");
    std::string command = shellQuoted(wine && *wine ? wine : "wine") + " " +
                          shellQuoted(required("TARNWICK_BIN") + "/tarnwick-pack.exe");
    const std::vector<std::string> args = {"--name",    "Hello",
                                           "--jar",     windowsPath(in.jar),
                                           "--runtime", windowsPath(in.runtime),
                                           "--output",  windowsPath(in.output)};
    for (const std::string& arg : args) {
        command += " " + shellQuoted(arg);
    }
    const std::string log = in.dir + "/wine.log";
    ASSERT_EQ(runLogged(command, log), 0) << readAll(log);
    EXPECT_EQ(namesIn(in.output), (std::vector<std::string>{".tw-4194304999", "Hello"}))
        << readAll(log);
    EXPECT_EQ(readAll(held + "/image/x"), "a live run's");
}

// The other way round: a Linux run leaves the folder of a Windows run under Wine that still
// works (here waiting for its installer tool, the tests' helper as wixl.exe).
TEST(HostRunFolder, ALinuxRunSeesTheLockOfAWindowsRunUnderWine) {
    const Inputs in;
    const std::string bin = required("TARNWICK_BIN");
    const std::string tools = in.dir + "/tools";
    fs::create_directories(tools);
    fs::copy_file(bin + "/tw_helper.exe", tools + "/wixl.exe");
    // --msi needs msibuild as well, which the run, killed while wixl runs, never reaches.
    fs::copy_file(bin + "/tw_helper.exe", tools + "/msibuild.exe");
    const char* wine = getenv("WINE");
    std::string command = "exec env WINEPATH=" + shellQuoted(windowsPath(tools)) + " " +
                          shellQuoted(wine && *wine ? wine : "wine") + " " +
                          shellQuoted(bin + "/tarnwick-pack.exe");
    const std::vector<std::string> args = {"--name",    "Hello",
                                           "--jar",     windowsPath(in.jar),
                                           "--runtime", windowsPath(in.runtime),
                                           "--output",  windowsPath(in.output),
                                           "--msi"};
    for (const std::string& arg : args) {
        command += " " + shellQuoted(arg);
    }
    const std::string log = in.dir + "/wine.log";
    command += " >" + shellQuoted(log) + " 2>&1 </dev/null";
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waiting for the tool to start, not timing it: the bound only keeps a broken run from
    // hanging the test.
    std::string started;
    for (int i = 0; i < 1200 && started.empty(); ++i) {
        usleep(50000);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(in.output, ec)) {
            const std::string pid = entry.path().string() + "/installer.msi.pid";
            started = fs::exists(pid) ? pid : started;
        }
    }
    if (started.empty()) {
        kill(run, SIGKILL);
        waitpid(run, nullptr, 0);
        FAIL() << "the installer tool never started: " << readAll(log);
    }
    const std::string windowsRun = fs::path(started).parent_path().filename().string();
    const Result r = pack(with(in.args(), {"--force"}), in.dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "Removing")) << r.out;
    EXPECT_EQ(namesIn(in.output), (std::vector<std::string>{windowsRun, "Hello"}));
    // The tool ends without an installer, and the Windows run fails with its folder gone.
    fs::remove(started);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << readAll(log);
    EXPECT_EQ(namesIn(in.output), std::vector<std::string>{"Hello"}) << readAll(log);
}
