// The stamping code built for this host gives, for the same launcher, icon and texts, the very
// bytes of the exe that the Windows build of tarnwick-pack makes under Wine.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
// (a Wine prefix with its server running, as the test command keeps one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "IconFile.h"
#include "PeResources.h"
#include "VersionBlock.h"
#include "tstrings.h"

namespace {

// Unset and empty count alike as missing. The failure is recorded without stopping the test, so a
// caller has to check for the empty string itself.
std::string required(const char* name) {
    const char* value = getenv(name);
    if (!value || !*value) {
        ADD_FAILURE() << name << " must name the Windows build's file";
        return std::string();
    }
    return value;
}

std::string readAll(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return bytes;
    }
    char buffer[65536];
    size_t n = 0;
    // The loop ends when fread gives 0, and appending by count keeps zero bytes, which an exe is
    // full of.
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.append(buffer, n);
    }
    fclose(file);
    return bytes;
}

// A host path as Wine's drive Z: shows it.
std::string windowsPath(const std::string& path) {
    // The path has to be absolute, as the drive letter is simply put in front: "/tmp/a" becomes
    // "Z:\tmp\a".
    std::string result = "Z:" + path;
    for (char& c : result) {
        c = c == '/' ? '\\' : c;
    }
    return result;
}

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped one and opens it again: it's becomes 'it'\''s'.
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

struct Scratch {
    std::string dir;
    Scratch() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array. If it
        // fails, dir stays empty and the destructor removes nothing.
        char name[] = "/tmp/twhostXXXXXX";
        dir = mkdtemp(name) ? name : "";
    }
    ~Scratch() {
        if (!dir.empty()) {
            std::system(("rm -rf " + shellQuoted(dir)).c_str());
        }
    }
};

} // namespace

TEST(HostStamp, GivesTheBytesOfTheWindowsBuild) {
    const std::string bin = required("TARNWICK_BIN");
    const std::string jar = required("TARNWICK_JAR");
    // Both variables are asked for before this check, so one run reports both when both are
    // missing.
    ASSERT_FALSE(bin.empty() || jar.empty());
    struct Case {
        const char* name;
        std::string launcher;
        std::string icon;
        std::string version;
        std::string vendor;
        std::string description;
    } cases[] = {
        {"windowed, ico", "launcher.exe", "launcher.ico", "1.4.2", "Example Ltd", "Hello viewer"},
        {"console, png, non-ASCII", "launcher-console.exe", "icon48.png", "2.0.0-rc.1+build.5",
         "Caf\u00e9 \u00c5ngstr\u00f6m \u5149 \U0001F600 GmbH", "Hello viewer"},
        {"windowed, large png, long text", "launcher.exe", "icon1024.png", "3", "\u0160koda",
         std::string(3000, 'd')},
        {"console, no icon", "launcher-console.exe", "", "0.9", "Example Ltd", ""},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, which the destructor removes even when an ASSERT leaves
        // the test early.
        const Scratch scratch;
        ASSERT_FALSE(scratch.dir.empty());
        const std::string runtime = scratch.dir + "/jre";
        std::system(("mkdir -p " + shellQuoted(runtime + "/bin") + " && cp " +
                     shellQuoted(bin + "/jli.dll") + " " + shellQuoted(runtime + "/bin/"))
                        .c_str());
        const std::string iconPath = bin + "/fixtures/" + c.icon;
        std::vector<std::string> args = {"--name",     "Hello",
                                         "--jar",      windowsPath(jar),
                                         "--runtime",  windowsPath(runtime),
                                         "--output",   windowsPath(scratch.dir + "/out"),
                                         "--version",  c.version,
                                         "--vendor",   c.vendor,
                                         "--launcher", windowsPath(bin + "/" + c.launcher)};
        // An empty description is left out of the command altogether, and the host side below then
        // uses the name in its place.
        if (!c.description.empty()) {
            args.insert(args.end(), {"--description", c.description});
        }
        if (!c.icon.empty()) {
            args.insert(args.end(), {"--icon", windowsPath(iconPath)});
        }
        if (c.launcher == "launcher-console.exe") {
            args.push_back("--console");
        }
        // WINE may name another wine program; unset or empty, the shell looks for "wine" on the
        // PATH.
        const char* wine = getenv("WINE");
        std::string command = shellQuoted(wine && *wine ? wine : "wine") + " " +
                              shellQuoted(bin + "/tarnwick-pack.exe");
        for (const std::string& arg : args) {
            command += " " + shellQuoted(arg);
        }
        // The log takes both output streams, and the empty input keeps the program from reading
        // the test's own.
        command += " >" + shellQuoted(scratch.dir + "/pack.log") + " 2>&1 </dev/null";
        // Zero means the shell ran and the command succeeded. The log is read only when the check
        // fails.
        ASSERT_EQ(std::system(command.c_str()), 0)
            << c.name << ": " << readAll(scratch.dir + "/pack.log");
        const std::string windows = readAll(scratch.dir + "/out/Hello/Hello.exe");

        // The texts tarnwick-pack gives the version block.
        const tstring name = L"Hello";
        const tstring vendor = tstrings::fromUtf8(c.vendor);
        const tstring version = tstrings::fromUtf8(c.version);
        // The last case has no description, so its FileDescription is "Hello".
        const tstring description =
            c.description.empty() ? name : tstrings::fromUtf8(c.description);
        // The version goes in twice, parsed for the block's first argument and as the unchanged
        // text in two strings, so "2.0.0-rc.1+build.5" keeps its suffix there.
        const std::string block =
            versionBlock(parseVersion(version), {{L"CompanyName", vendor},
                                                 {L"FileDescription", description},
                                                 {L"FileVersion", version},
                                                 {L"InternalName", name},
                                                 {L"LegalCopyright", L""},
                                                 {L"OriginalFilename", name + L".exe"},
                                                 {L"ProductName", name},
                                                 {L"ProductVersion", version}});
        // Without an icon, iconPath is just the fixtures folder, so it must not be read.
        const std::vector<IconImage> icons =
            c.icon.empty() ? std::vector<IconImage>()
                           : readIconImages(readAll(iconPath), tstrings::fromUtf8(iconPath));
        const std::string host =
            stampResources(readAll(bin + "/" + c.launcher), L"launcher", icons, block);
        // A differing length ends the whole test, skipping the remaining cases, while differing
        // bytes of equal length let them run on.
        ASSERT_EQ(host.size(), windows.size()) << c.name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binaries, as EXPECT_EQ
        // would.
        EXPECT_TRUE(host == windows) << c.name << ": the host stamped other bytes";
    }
}
