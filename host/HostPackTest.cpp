// tarnwick-pack built for this host makes, from the same inputs, the very image the Windows
// build makes under Wine, file for file and byte for byte, and the same again on a second run
// into another folder.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
// (a Wine prefix with its server running, as the test command keeps one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FileTree.h"
#include "FileUtils.h"
#include "HostSupport.h"
#include "tstrings.h"

namespace {

tstring wide(const std::string& utf8) {
    return tstrings::fromUtf8(utf8);
}

void put(const std::string& path, const std::string& bytes) {
    FileTree::makeDirs(FileUtils::dirName(wide(path)));
    FileTree::writeBytes(wide(path), bytes);
}

// Runs the command line (program and arguments, each quoted) with its output in the log.
bool run(const std::vector<std::string>& words, const std::string& log) {
    std::string command;
    for (const std::string& word : words) {
        command += shellQuoted(word) + " ";
    }
    return std::system((command + ">" + shellQuoted(log) + " 2>&1 </dev/null").c_str()) == 0;
}

} // namespace

TEST(HostPack, MakesTheImageOfTheWindowsBuildByteForByte) {
    const std::string bin = required("TARNWICK_BIN");
    const std::string jar = required("TARNWICK_JAR");
    ASSERT_FALSE(bin.empty() || jar.empty());
    const char* wineProgram = getenv("WINE");
    const std::string wine = wineProgram && *wineProgram ? wineProgram : "wine";
    const std::string fixtures = bin + "/fixtures/";
    // Values naming inputs start with "in/": they become paths below the run's folder, given
    // to each build in its own form.
    struct Case {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"windowed, ico, libraries",
         {"--jar", "in/app.jar", "--lib-dir", "in/libs", "--main-class", "echo.Main", "--icon",
          "in/icons/launcher.ico", "--vendor", "Example Ltd"}},
        {"console, png, non-ASCII, content",
         {"--jar", "in/app.jar", "--console", "--icon", "in/icons/icon48.png", "--vendor",
          "Caf\u00e9 \u00c5ngstr\u00f6m \u5149 \U0001F600 GmbH", "--content", "in/content",
          "--java-option", "-Dname=\u00e9t\u00e9", "--default-arg", "two words"}},
        {"windowed, large png, long texts, no libraries",
         {"--jar", "in/app.jar", "--icon", "in/icons/icon1024.png", "--description",
          std::string(3000, 'd'), "--copyright", "(c) 2026 \u0160koda", "--version",
          "2.0.0-rc.1+build.5"}},
        {"a manifest whose Class-Path names libraries", {"--jar", "in/cp.jar", "--console"}},
        {"the same libraries also from --lib-dir",
         {"--jar", "in/cp.jar", "--lib-dir", "in/lib", "--console"}},
        {"a main jar in --lib-dir named through ..",
         {"--jar", "in/dist/bin/../bin/app.jar", "--lib-dir", "in/dist"}},
        {"console, modules, no icon",
         {"--module-path", "in/mods", "--module", "app/echo.Main", "--console", "--version",
          "0.9"}},
    };
    for (const Case& c : cases) {
        const Scratch scratch;
        ASSERT_FALSE(scratch.dir.empty());
        const std::string in = scratch.dir + "/in";
        FileTree::copyFile(wide(jar), wide(in + "/app.jar"));
        // The jar tool's own manifest, Class-Path wrapped at 72 bytes, beside the test jar.
        FileTree::copyFile(wide(jar.substr(0, jar.rfind('/')) + "/classpath.jar"),
                           wide(in + "/cp.jar"));
        FileTree::copyFile(wide(jar), wide(in + "/dist/bin/app.jar"));
        put(in + "/dist/guava.jar", "guava");
        put(in + "/lib/first-library-with-a-rather-long-name-1.0.0.jar", "first");
        put(in + "/lib/second-library-with-a-rather-long-name-2.0.0.jar", "second");
        put(in + "/libs/a.jar", "a");
        put(in + "/libs/sub dir/b.jar", "b");
        // On the module path the automatic module app, which holds echo.Main.
        FileTree::copyFile(wide(jar), wide(in + "/mods/app.jar"));
        put(in + "/content/conf/app.properties", "a=1\n");
        put(in + "/content/README.txt", "read me");
        FileTree::makeDirs(wide(in + "/content/logs"));
        for (const char* icon : {"launcher.ico", "icon48.png", "icon1024.png"}) {
            FileTree::copyFile(wide(fixtures + icon), wide(in + "/icons/" + icon));
        }
        FileTree::copyFile(wide(bin + "/jli.dll"), wide(in + "/jre/bin/jli.dll"));
        for (int i = 0; i < 20; ++i) {
            put(in + "/jre/lib/file" + std::to_string(i) + ".txt", std::to_string(i));
        }
        FileTree::makeDirs(wide(in + "/jre/conf/empty"));
        const auto args = [&](bool windows, const std::string& output) {
            std::vector<std::string> words = {"--name", "Hello",    "--runtime",
                                              "in/jre", "--output", output};
            words.insert(words.end(), c.options.begin(), c.options.end());
            for (std::string& word : words) {
                if (word.compare(0, 3, "in/") == 0 || word == output) {
                    word = scratch.dir + "/" + word;
                    word = windows ? windowsPath(word) : word;
                }
            }
            return words;
        };
        const std::string log = scratch.dir + "/pack.log";
        const std::vector<std::string> host = {hostPack()};
        const std::vector<std::string> windows = {wine, bin + "/tarnwick-pack.exe"};
        const struct {
            const char* name;
            const std::vector<std::string>& program;
            bool windows;
            const char* output;
        } runs[] = {{"host", host, false, "host"},
                    {"host again", host, false, "elsewhere/deeper"},
                    {"Windows build", windows, true, "windows"}};
        for (const auto& r : runs) {
            std::vector<std::string> words = r.program;
            const std::vector<std::string> rest = args(r.windows, r.output);
            words.insert(words.end(), rest.begin(), rest.end());
            ASSERT_TRUE(run(words, log))
                << c.name << ", " << r.name << ": " << FileTree::readBytes(wide(log));
        }
        const tstring first = wide(scratch.dir + "/host/Hello");
        const tstring_array files = FileTree::listFiles(first);
        EXPECT_GT(files.size(), 20u) << c.name;
        const tstring_array emptyFolders = FileTree::listTree(first).emptyFolders;
        EXPECT_EQ(emptyFolders, std::string(c.name).find("content") != std::string::npos
                                    ? (tstring_array{L"app/logs", L"runtime/conf/empty"})
                                    : tstring_array{L"runtime/conf/empty"})
            << c.name;
        for (const std::string other : {"/elsewhere/deeper/Hello", "/windows/Hello"}) {
            const tstring image = wide(scratch.dir + other);
            ASSERT_EQ(FileTree::listFiles(image), files) << c.name << ": " << other;
            EXPECT_EQ(FileTree::listTree(image).emptyFolders, emptyFolders)
                << c.name << ": " << other;
            for (const tstring& file : files) {
                EXPECT_TRUE(FileTree::readBytes(FileUtils::joinPath(first, file)) ==
                            FileTree::readBytes(FileUtils::joinPath(image, file)))
                    << c.name << ": " << tstrings::toUtf8(file) << " differs in " << other;
            }
        }
    }
}

TEST(HostPack, RefusesWhatItCannotPackageAndMakesNothing) {
    const std::string bin = required("TARNWICK_BIN");
    const std::string jar = required("TARNWICK_JAR");
    ASSERT_FALSE(bin.empty() || jar.empty());
    const Scratch scratch;
    const std::string in = scratch.dir + "/in";
    FileTree::copyFile(wide(bin + "/jli.dll"), wide(in + "/jre/bin/jli.dll"));
    const std::string launcher = FileTree::readBytes(wide(bin + "/launcher.exe"));
    put(in + "/appended.exe", launcher + "0123456789");
    put(in + "/bad.ico", "not an icon");
    const std::string out = scratch.dir + "/out";
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--jar", in + "/none.jar"},
         "The main jar \"" + in + "/none.jar\" does not exist or is not a file: check --jar"},
        {{"--jar", jar, "--icon", in + "/bad.ico"},
         "The icon file \"" + in +
             "/bad.ico\" cannot be used: it is neither an .ico file nor a PNG image"},
        {{"--jar", jar, "--version", "1.2.3.4.5"}, "The version \"1.2.3.4.5\" is not a version"},
        {{"--jar", jar, "--launcher", in + "/appended.exe"},
         "The launcher \"" + in +
             "/appended.exe\" cannot be stamped with the icon and version: it has 10 bytes after "
             "its last section (a symbol table, a signature or appended data), which a new "
             "resource section would cut off. Give --launcher a launcher.exe or "
             "launcher-console.exe as the build makes it"},
        {{"--jar", jar, "--lib-dir", in + "/libs"},
         "The library folder \"" + in + "/libs\" does not exist or is not a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {hostPack(),  "--name",   "Hello", "--runtime",
                                          in + "/jre", "--output", out};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const std::string log = scratch.dir + "/pack.log";
        EXPECT_FALSE(run(words, log)) << c.message;
        const std::string said = FileTree::readBytes(wide(log));
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_FALSE(FileTree::exists(wide(out))) << c.message << ": an output folder was left";
    }
}

TEST(HostPack, TheWindowsBuildRefusesWhatCannotBeReadOrHeldAsTheHostBuildDoes) {
    const std::string bin = required("TARNWICK_BIN");
    const std::string jar = required("TARNWICK_JAR");
    ASSERT_FALSE(bin.empty() || jar.empty());
    const char* wineProgram = getenv("WINE");
    const std::string wine = wineProgram && *wineProgram ? wineProgram : "wine";
    const Scratch scratch;
    const std::string in = scratch.dir + "/in";
    FileTree::copyFile(wide(bin + "/jli.dll"), wide(in + "/jre/bin/jli.dll"));
    put(in + "/special/readme.txt", "read me");
    ASSERT_EQ(mkfifo((in + "/special/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (in + "/special/zero").c_str()), 0);
    put(in + "/names/aux.txt", "a device's name");
    // A jar whose Class-Path climbs out of its folder through escaped separators of each kind.
    put(in + "/jar/classes/a/B.class", "not a class");
    put(in + "/jar/manifest.txt", "Main-Class: a.B\nClass-Path: lib/..%2F..%2F..%5Cx.jar\n");
    put(scratch.dir + "/x.jar", "outside the jar's folder");
    ASSERT_EQ(runLogged("jar cfm " + shellQuoted(in + "/jar/climbs.jar") + " " +
                            shellQuoted(in + "/jar/manifest.txt") + " -C " +
                            shellQuoted(in + "/jar/classes") + " .",
                        in + "/jar.log"),
              0);
    // Wine shows the FIFO as a FIFO, the link to a device as the device.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> host;
        std::vector<std::string> windows;
    } cases[] = {
        {"a FIFO and a link to a device",
         {"--content", in + "/special"},
         {"holds entries that are neither files nor folders: ", "/fifo\" (a FIFO), ",
          "/zero\" (a link to a device)"},
         {"holds entries that are neither files nor folders: ", "\\fifo\" (a FIFO), ",
          "\\zero\" (a device)"}},
        {"a FIFO for the icon",
         {"--icon", in + "/special/fifo"},
         {"/fifo\" does not exist or is not a file: check --icon"},
         {"\\fifo\" does not exist or is not a file: check --icon"}},
        {"a Class-Path that climbs out through escaped separators",
         {"--jar", in + "/jar/climbs.jar"},
         {"on its Class-Path, which would lie outside app\\ in the image"},
         {"on its Class-Path, which would lie outside app\\ in the image"}},
        {"a device's name",
         {"--content", in + "/names"},
         {"(app\\aux.txt) cannot be in the image: the name \"aux.txt\""},
         {"(app\\aux.txt) cannot be in the image: the name \"aux.txt\""}},
    };
    for (const auto& c : cases) {
        for (const bool windows : {false, true}) {
            std::vector<std::string> words = {"--name",    "Hello",    "--runtime",
                                              in + "/jre", "--output", scratch.dir + "/out"};
            words.insert(words.end(), c.options.begin(), c.options.end());
            if (c.options[0] != "--jar") {
                words.insert(words.end(), {"--jar", jar});
            }
            if (windows) {
                for (std::string& word : words) {
                    word = word[0] == '/' ? windowsPath(word) : word;
                }
                words.insert(words.begin(), {wine, bin + "/tarnwick-pack.exe"});
            } else {
                words.insert(words.begin(), hostPack());
            }
            const std::string log = scratch.dir + "/pack.log";
            EXPECT_FALSE(run(words, log)) << c.name;
            const std::string said = FileTree::readBytes(wide(log));
            for (const std::string& part : windows ? c.windows : c.host) {
                EXPECT_NE(said.find(part), std::string::npos)
                    << c.name << (windows ? ", Windows build: " : ", host build: ") << said;
            }
            EXPECT_FALSE(FileTree::exists(wide(scratch.dir + "/out"))) << c.name;
        }
    }
}
