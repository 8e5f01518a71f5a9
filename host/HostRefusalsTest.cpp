// tarnwick-pack built for this host refuses what would make a broken image or touch anything
// outside its output, and packages real build layouts with exactly the class path and main
// class they need, as the Windows build does.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "HostPackRun.h"
#include "HostSupport.h"

namespace fs = std::filesystem;

namespace {

// A jar made by the JDK's jar tool, with the manifest text or none when it is empty, and the
// classes (dotted names) besides its main class.
void makeJar(const std::string& path, const std::string& manifest,
             std::vector<std::string> classes = {}) {
    const Scratch work;
    put(work.dir + "/classes/x/X.class", "not a class");
    // The class the manifest names as its main class, so that the image can start.
    const std::string attribute = "Main-Class: ";
    const size_t main = manifest.find(attribute);
    if (main != std::string::npos) {
        const size_t start = main + attribute.size();
        classes.push_back(manifest.substr(start, manifest.find('\n', start) - start));
    }
    for (std::string name : classes) {
        std::replace(name.begin(), name.end(), '.', '/');
        put(work.dir + "/classes/" + name + ".class", "not a class either");
    }
    put(work.dir + "/manifest.txt", manifest);
    fs::create_directories(fs::path(path).parent_path());
    const std::string command =
        manifest.empty()
            ? "jar cfM " + shellQuoted(path) + " -C " + shellQuoted(work.dir + "/classes") + " ."
            : "jar cfm " + shellQuoted(path) + " " + shellQuoted(work.dir + "/manifest.txt") +
                  " -C " + shellQuoted(work.dir + "/classes") + " .";
    ASSERT_EQ(runLogged(command, work.dir + "/jar.log"), 0) << readAll(work.dir + "/jar.log");
}

// The option's value replaced, or the option added.
std::vector<std::string> replacing(std::vector<std::string> args,
                                   const std::vector<std::string>& pairs) {
    for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
        bool found = false;
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == pairs[p]) {
                args[i + 1] = pairs[p + 1];
                found = true;
            }
        }
        if (!found) {
            args.push_back(pairs[p]);
            args.push_back(pairs[p + 1]);
        }
    }
    return args;
}

// The lines of the launcher config file's [Application] section that start the application.
std::vector<std::string> startLines(const std::string& cfg) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < cfg.size()) {
        size_t end = cfg.find('\n', start);
        end = end == std::string::npos ? cfg.size() : end;
        std::string line = cfg.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const char* key : {"app.mainjar=", "app.mainclass=", "app.classpath=",
                                "app.user-java-options=", "app.log-output="}) {
            if (line.compare(0, std::string(key).size(), key) == 0) {
                lines.push_back(line);
            }
        }
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().lexically_relative(dir).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A build layout given to the packaging command and what the image must start it with.
struct Layout {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> cfg;   // the launcher config's start lines
    std::vector<std::string> files; // in app/, besides Hello.cfg
};

// Packages the layout into the image of in, replacing it, and checks the image; the launcher
// config's text, or nothing when the run failed.
std::string expectLayout(const Inputs& in, const Layout& c) {
    const Result r = pack(with(c.args, {"--force"}), in.dir);
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    if (r.exitCode != 0) {
        return std::string();
    }
    const std::string cfg = readAll(in.image + "/app/Hello.cfg");
    EXPECT_EQ(startLines(cfg), c.cfg) << c.name << "\n" << cfg;
    std::vector<std::string> files = c.files;
    files.push_back("Hello.cfg");
    files.push_back(".tarnwick-image");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(filesBelow(in.image + "/app"), files) << c.name;
    return cfg;
}

} // namespace

TEST(HostRefusals, InputThatWouldMakeABrokenImageIsRefusedAndNothingIsTouched) {
    const Inputs in;
    const std::string q = "\"";
    const std::string splashJar = in.in + "/img/HELLO.jar";
    put(splashJar, "splash");
    const std::string cfgJar = in.in + "/cfg/Hello.cfg";
    makeJar(cfgJar, "Main-Class: a.B\n");
    const std::string missing = in.in + "/missing.jar";
    makeJar(missing, "Main-Class: a.B\nClass-Path: lib/there.jar lib/gone.jar\n");
    put(in.in + "/lib/there.jar", "there");
    const std::string noMain = in.in + "/nomain.jar";
    makeJar(noMain, "Created-By: hand\n");
    const std::string macroLibs = in.in + "/macrolibs";
    put(macroLibs + "/tools/$BINDIR.jar", "a jar");
    const std::string png = readAll(required("TARNWICK_BIN") + "/fixtures/icon48.png");
    const std::string cutPng = in.in + "/cut.png";
    put(cutPng, png.substr(0, png.size() - 20));
    const std::string longTexts = in.in + "/long.txt";
    put(longTexts, std::string(40000, 'c') + "\n");
    const std::string loopLibs = in.in + "/looplibs";
    put(loopLibs + "/sub/a.jar", "a");
    fs::create_directory_symlink(loopLibs, loopLibs + "/sub/loop");
    const std::string deadLibs = in.in + "/deadlibs";
    put(deadLibs + "/a.jar", "a");
    fs::create_symlink(in.in + "/nowhere.jar", deadLibs + "/gone.jar");
    const std::string specialContent = in.in + "/specialcontent";
    put(specialContent + "/readme.txt", "read me");
    EXPECT_EQ(mkfifo((specialContent + "/fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", specialContent + "/zero");
    fs::create_directories(specialContent + "/docs");
    fs::create_symlink(in.in + "/nowhere", specialContent + "/docs/gone.txt");
    const std::string specialRuntime = in.in + "/specialjre";
    fs::create_directories(specialRuntime + "/bin");
    fs::copy_file(in.runtime + "/bin/jli.dll", specialRuntime + "/bin/jli.dll");
    EXPECT_EQ(mkfifo((specialRuntime + "/release").c_str(), 0644), 0);
    fs::create_symlink(in.in + "/nowhere", specialRuntime + "/bin/gone.dll");
    // What a file type's icon may name instead of an .ico file, each with the name of one.
    const std::string icons = in.in + "/icons";
    fs::create_directories(icons + "/folder");
    EXPECT_EQ(mkfifo((icons + "/fifo.ico").c_str(), 0644), 0);
    fs::create_symlink(in.in + "/nowhere.ico", icons + "/gone.ico");
    fs::create_symlink(icons + "/folder", icons + "/folder.ico");
    fs::create_symlink("/dev/zero", icons + "/zero.ico");
    put(icons + "/png.ico", png);
    put(icons + "/text.ico", "not an icon");
    const std::string ico = readAll(required("TARNWICK_BIN") + "/fixtures/launcher.ico");
    put(icons + "/cut.ico", ico.substr(0, 20));
    const auto fileType = [&icons](const std::string& icon) {
        return std::vector<std::string>{"--msi", "--file-type", "myext|My doc|" + icons + icon};
    };
    const auto notAFile = [&icons](const std::string& icon) {
        return "The file type icon \"" + icons + icon +
               "\" does not exist or is not a file: check --file-type";
    };
    const auto unusable = [&icons](const std::string& icon, const std::string& problem) {
        return "The file type icon \"" + icons + icon + "\" cannot be used: " + problem +
               ". Give --file-type an .ico file";
    };
    const std::string notesFolder = in.in + "/content1/notes";
    fs::create_directories(notesFolder);
    const std::string notesFile = in.in + "/content2/notes";
    put(notesFile, "a file");
    const std::string windowed = required("TARNWICK_BIN") + "/launcher.exe";
    const std::string never = ", which the launcher replaces with a folder, so the image could "
                              "never start: ";
    struct Case {
        const char* name;
        std::vector<std::string> args; // in place of the same options, or added
        std::string message;
        std::vector<std::string> flags = {}; // added at the end
    } cases[] = {
        {"splash and main jar",
         {"--splash", splashJar},
         "Two inputs would be app\\HELLO.jar in the image: " + q + in.jar + q + " (--jar) and " +
             q + splashJar + q + " (--splash). Rename one of them"},
        {"an empty folder and a file of two content folders",
         {"--content", in.in + "/content1"},
         "Two inputs would be app\\notes in the image: " + q + notesFolder + q +
             " (--content) and " + q + notesFile + q + " (--content). Rename one of them",
         {"--content", in.in + "/content2"}},
        {"a file and an empty folder of two content folders",
         {"--content", in.in + "/content2"},
         "Two inputs would be app\\notes in the image: " + q + notesFile + q + " (--content) and " +
             q + notesFolder + q + " (--content). Rename one of them",
         {"--content", in.in + "/content1"}},
        {"a jar named like the configuration",
         {"--jar", cfgJar},
         "Two inputs would be app\\Hello.cfg in the image: the launcher config file and " + q +
             cfgJar + q + " (--jar). Rename one of them"},
        {"missing Class-Path entry",
         {"--jar", missing},
         "The main jar's manifest has \"lib/gone.jar\" on its Class-Path, but " + q + in.in +
             "/lib/gone.jar" + q + " does not exist: put it there, or build the jar without it"},
        {"jar without Main-Class",
         {"--jar", noMain, "--lib-dir", in.libs},
         "The main jar " + q + noMain + q +
             " has no Main-Class in its manifest, so it names no main class: give the main "
             "class with --main-class"},
        {"$APPDIR in the name",
         {"--name", "$APPDIR"},
         "The name \"$APPDIR\" contains $APPDIR" + never + "choose another --name"},
        {"$ROOTDIR in the output",
         {"--output", in.output + "$ROOTDIR"},
         "The image folder \"" + in.output + "$ROOTDIR/Hello\" contains $ROOTDIR" + never +
             "choose another --output"},
        {"$BINDIR in a jar name",
         {"--lib-dir", macroLibs},
         "The jar \"tools/$BINDIR.jar\" contains $BINDIR" + never + "rename it"},
        {"version block too long",
         {"--copyright", "@" + longTexts},
         "The texts of the exe's version block are too long: they would take 80580 bytes, and "
         "the block holds at most 65535. Shorten the longest, LegalCopyright (40000 "
         "characters)"},
        {"cut PNG",
         {"--icon", cutPng},
         "The icon file " + q + cutPng + q +
             " cannot be used: its PNG image is cut short. Give an .ico file, or a PNG image of "
             "at most 256 x 256 pixels or a square one of at most 1024 x 1024"},
        {"--log-output with the console launcher",
         {},
         "--log-output is for the windowed launcher, whose output has no console; the console "
         "launcher's output is its caller's: leave out --log-output or --console",
         {"--log-output", "--console"}},
        {"--console with a windowed launcher",
         {"--launcher", windowed},
         "The launcher " + q + windowed + q +
             " is a windowed program (GUI subsystem), but --console asks for a console "
             "launcher: give a console launcher, or leave out --console",
         {"--console"}},
        {"a folder link loop in the libraries",
         {"--lib-dir", loopLibs},
         "The folder \"" + loopLibs + "/sub/loop\" leads back to \"" + loopLibs +
             "\", which holds it, through a link, so the folder tree never ends: remove the "
             "link, or give a folder without such a loop"},
        {"a link to nothing in the libraries",
         {"--lib-dir", deadLibs},
         "The folder \"" + deadLibs + "\" holds entries that are neither files nor folders: \"" +
             deadLibs +
             "/gone.jar\" (a link to nothing). Only files and folders are copied: remove it, or "
             "give a folder without such entries"},
        {"what is neither a file nor a folder in a content folder",
         {"--content", specialContent},
         "The folder \"" + specialContent +
             "\" holds entries that are neither files nor folders: \"" + specialContent +
             "/docs/gone.txt\" (a link to nothing), \"" + specialContent + "/fifo\" (a FIFO), \"" +
             specialContent +
             "/zero\" (a link to a device). Only files and folders are copied: remove them, or "
             "give a folder without such entries"},
        {"a FIFO and a link to nothing in the runtime",
         {"--runtime", specialRuntime},
         "The folder \"" + specialRuntime +
             "\" holds entries that are neither files nor folders: \"" + specialRuntime +
             "/bin/gone.dll\" (a link to nothing), \"" + specialRuntime +
             "/release\" (a FIFO). Only files and folders are copied: remove them, or give a "
             "folder without such entries"},
        {"a FIFO for the icon",
         {"--icon", specialContent + "/fifo"},
         "The icon file \"" + specialContent +
             "/fifo\" does not exist or is not a file: check --icon"},
        {"a FIFO for a file type's icon", {}, notAFile("/fifo.ico"), fileType("/fifo.ico")},
        {"a link to nothing for a file type's icon",
         {},
         notAFile("/gone.ico"),
         fileType("/gone.ico")},
        {"a link to a folder for a file type's icon",
         {},
         notAFile("/folder.ico"),
         fileType("/folder.ico")},
        {"a link to a device for a file type's icon",
         {},
         notAFile("/zero.ico"),
         fileType("/zero.ico")},
        {"a PNG image for a file type's icon",
         {},
         unusable("/png.ico",
                  "it is a PNG image, and the shell reads a file type's icon only from an .ico "
                  "file"),
         fileType("/png.ico")},
        {"text for a file type's icon",
         {},
         unusable("/text.ico", "it is not an .ico file"),
         fileType("/text.ico")},
        {"a cut .ico file for a file type's icon",
         {},
         unusable("/cut.ico", "its image directory is cut short"),
         fileType("/cut.ico")},
        {"a link to a device for the main jar",
         {"--jar", specialContent + "/zero"},
         "The main jar \"" + specialContent +
             "/zero\" does not exist or is not a file: check --jar"},
        {"missing argument file",
         {},
         "The argument file " + q + in.dir + "/none.txt" + q +
             " does not exist or is not a file: check @" + in.dir + "/none.txt",
         {"@" + in.dir + "/none.txt"}},
    };
    const auto before = snapshot(in.dir);
    for (const Case& c : cases) {
        const Result r = pack(with(replacing(in.args(), c.args), c.flags), in.dir);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err, c.message + "\n") << c.name;
        EXPECT_FALSE(fs::exists(in.output)) << c.name;
        EXPECT_FALSE(fs::exists(in.output + "$ROOTDIR")) << c.name;
        EXPECT_TRUE(snapshot(in.dir) == before) << c.name << ": something changed";
    }
}

TEST(HostRefusals, NamesAndPathsWindowsCannotHoldWhereTheImageIsInstalledAreRefused) {
    const Inputs in;
    const std::string device = "it is the name of a device";
    const std::string character = "it contains one of the characters < > : \" / \\ | ? *";
    const std::string end = "it ends with a dot or a blank";
    // Each case's files below its own content folder, or below its runtime when it is one.
    const std::string longName = std::string(190, 'n') + ".txt";
    const struct {
        const char* name;
        std::vector<std::string> files;
        bool runtime;
        std::string message; // what follows the first source in it; its folder stands as @
    } cases[] = {
        {"a device with an extension",
         {"aux.txt"},
         false,
         "@/aux.txt\" (app\\aux.txt) cannot be in the image: the name \"aux.txt\" cannot be a "
         "file's on Windows: " +
             device + ". Rename it"},
        {"a device as a folder",
         {"docs/con/read me.txt"},
         false,
         "@/docs/con/read me.txt\" (app\\docs\\con\\read me.txt) cannot be in the image: the "
         "name \"con\" cannot be a file's on Windows: " +
             device + ". Rename it"},
        {"a colon",
         {"a:b"},
         false,
         "@/a:b\" (app\\a:b) cannot be in the image: the name \"a:b\" cannot be a file's on "
         "Windows: " +
             character + ". Rename it"},
        {"a trailing dot",
         {"trail."},
         false,
         "@/trail.\" (app\\trail.) cannot be in the image: the name \"trail.\" cannot be a "
         "file's on Windows: " +
             end + ". Rename it"},
        {"a trailing blank",
         {"trail "},
         false,
         "@/trail \" (app\\trail ) cannot be in the image: the name \"trail \" cannot be a "
         "file's on Windows: " +
             end + ". Rename it"},
        {"a question mark",
         {"what?"},
         false,
         "@/what?\" (app\\what?) cannot be in the image: the name \"what?\" cannot be a file's on "
         "Windows: " +
             character + ". Rename it"},
        {"a backslash",
         {"back\\slash"},
         false,
         "@/back\\slash\" (app\\back\\slash) cannot be in the image: the name "
         "\"back\\slash\" cannot be a file's on Windows: " +
             character + ". Rename it"},
        {"a device in the runtime",
         {"bin/jli.dll", "lib/nul"},
         true,
         "@/lib/nul\" (runtime\\lib\\nul) cannot be in the image: the name \"nul\" cannot be a "
         "file's on Windows: " +
             device + ". Rename it"},
        {"folders that differ in case",
         {"Docs/a.txt", "docs/b.txt"},
         false,
         "The image would hold app\\Docs and app\\docs, which differ only in case, and Windows "
         "takes them for one: \"@/Docs/a.txt\" (app\\Docs\\a.txt) and \"@/docs/b.txt\" "
         "(app\\docs\\b.txt). Rename one of them"},
        {"files of the runtime that differ in case",
         {"bin/jli.dll", "lib/Tz.dat", "lib/tz.dat"},
         true,
         "The image would hold runtime\\lib\\Tz.dat and runtime\\lib\\tz.dat, which differ only "
         "in case, and Windows takes them for one: \"@/lib/Tz.dat\" (runtime\\lib\\Tz.dat) and "
         "\"@/lib/tz.dat\" (runtime\\lib\\tz.dat). Rename one of them"},
        // Short enough where it is made, too long where it is installed.
        {"a path too long below the per-user folder",
         {"deep/" + longName},
         false,
         "@/deep/" + longName + "\" (app\\deep\\" + longName +
             ") would have a path of 278 characters where the image is installed, in "
             "%LOCALAPPDATA%\\Programs\\Hello (C:\\Users\\NAME\\AppData\\Local, NAME 36 "
             "characters), more than the 259 that Windows programs can open. Shorten its path, or "
             "choose a shorter --name"},
    };
    const auto before = snapshot(in.dir);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        const std::string folder = in.dir + "/case" + std::to_string(i);
        for (const std::string& file : c.files) {
            if (file == "bin/jli.dll") {
                fs::create_directories(folder + "/bin");
                fs::copy_file(in.runtime + "/bin/jli.dll", folder + "/bin/jli.dll");
            } else {
                put(folder + "/" + file, "x");
            }
        }
        const auto inputs = snapshot(in.dir);
        const Result r = pack(c.runtime ? replacing(in.args(), {"--runtime", folder})
                                        : with(in.args(), {"--content", folder}),
                              in.dir);
        std::string message = c.message;
        for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@')) {
            message.replace(at, 1, folder);
        }
        const bool file = message.compare(0, 4, "The ") != 0;
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err, (file ? "The file \"" : "") + message + "\n") << c.name;
        EXPECT_FALSE(fs::exists(in.output)) << c.name;
        EXPECT_TRUE(snapshot(in.dir) == inputs) << c.name << ": something changed";
    }
    EXPECT_LT(std::string(in.image + "/app/deep/" + longName).size(), 259u)
        << "the long path fits where the image is made";

    // All at once: each is named, in the order of their names.
    const std::string all = in.dir + "/all";
    std::vector<std::pair<std::string, std::string>> named;
    for (size_t i = 0; i < 7; ++i) {
        put(all + "/" + cases[i].files[0], "x");
        named.push_back(
            {cases[i].files[0], all + cases[i].message.substr(1, cases[i].message.size() - 12)});
    }
    std::sort(named.begin(), named.end());
    std::string message;
    for (const auto& one : named) {
        message += (message.empty() ? "" : ". ") + std::string("The file \"") + one.second;
    }
    const Result r = pack(with(in.args(), {"--content", all}), in.dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, message + ". Rename them\n");
}

TEST(HostRefusals, ReplacingAnImageNeverGoesThroughItsLinks) {
    const Inputs in;
    ASSERT_EQ(pack(in.args(), in.dir).exitCode, 0);
    const std::string shared = in.dir + "/shared";
    put(shared + "/jre/bin/jli.dll", "shared runtime");
    put(shared + "/tool.jar", "shared jar");
    fs::remove_all(in.image + "/runtime");
    fs::create_directory_symlink(shared + "/jre", in.image + "/runtime");
    fs::create_symlink(shared + "/tool.jar", in.image + "/app/tool.jar");
    const auto sharedBefore = snapshot(shared);
    const auto inputs = snapshot(in.in);
    const Result r = pack(with(in.args(), {"--force"}), in.dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(snapshot(shared) == sharedBefore) << "files outside the output changed";
    EXPECT_TRUE(snapshot(in.in) == inputs) << "an input changed";
    EXPECT_FALSE(fs::is_symlink(in.image + "/runtime"));
    EXPECT_EQ(readAll(in.image + "/runtime/bin/jli.dll"), readAll(in.runtime + "/bin/jli.dll"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(in.image + "/app/tool.jar")));
    for (const auto& entry : fs::directory_iterator(in.output)) {
        EXPECT_EQ(entry.path().filename(), "Hello") << "left beside the image";
    }
}

TEST(HostRefusals, WhatReachesOutsideTheOutputIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        // Prepares the folder and gives the arguments and the message.
        std::function<std::vector<std::string>(const Inputs&, std::string&)> prepare;
    } cases[] = {
        {"an image folder that is a link",
         [](const Inputs& in, std::string& message) {
             put(in.dir + "/elsewhere/keep.txt", "keep");
             fs::create_directories(in.output);
             fs::create_directory_symlink(in.dir + "/elsewhere", in.image);
             message = "The image folder \"" + in.image + "\" is a link to \"" +
                       fs::canonical(in.dir + "/elsewhere").string() +
                       "\": replacing it would change what it points to. Remove the "
                       "link, or choose another --output or --name";
             return with(in.args(), {"--force"});
         }},
        {"--link-runtime into the image being replaced",
         [](const Inputs& in, std::string& message) {
             EXPECT_EQ(pack(in.args(), in.dir).exitCode, 0);
             const std::string old = in.image + "/runtime";
             message = "The image folder \"" + in.image +
                       "\" would lie inside or around the folder of --runtime, \"" + old +
                       "\": choose an --output outside it";
             return with(replacing(in.args(), {"--runtime", old}), {"--link-runtime", "--force"});
         }},
        {"an output through a link into the library folder",
         [](const Inputs& in, std::string& message) {
             fs::create_directory_symlink(in.libs, in.dir + "/via");
             message = "The image folder \"" + in.dir +
                       "/via/Hello\" would lie inside or around the folder of --lib-dir, \"" +
                       in.libs + "\" (through links they are \"" + fs::canonical(in.libs).string() +
                       "/Hello\" and \"" + fs::canonical(in.libs).string() +
                       "\"): choose an --output outside it";
             return replacing(in.args(), {"--output", in.dir + "/via", "--lib-dir", in.libs,
                                          "--main-class", "a.B"});
         }},
        {"inputs clashing in app/mods",
         [](const Inputs& in, std::string& message) {
             put(in.in + "/libs2/mods/x.jar", "x");
             message = "Two inputs would share app\\mods in the image: \"" + in.in +
                       "/libs2/mods/x.jar\" (--lib-dir) and \"" + in.mods +
                       "\" (--module-path). Rename one of them";
             return std::vector<std::string>{"--name",    "Hello",          "--runtime",
                                             in.runtime,  "--output",       in.output,
                                             "--lib-dir", in.in + "/libs2", "--module-path",
                                             in.mods,     "--module",       "app/app.Main"};
         }},
    };
    for (const Case& c : cases) {
        const Inputs in;
        std::string message;
        const std::vector<std::string> args = c.prepare(in, message);
        const auto before = snapshot(in.dir);
        const Result r = pack(args, in.dir);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err, message + "\n") << c.name;
        EXPECT_TRUE(snapshot(in.dir) == before) << c.name << ": something changed";
    }
}

TEST(HostRefusals, AFailedRunRemovesTheFoldersItMadeOnTheWayToTheOutput) {
    const Inputs in;
    // A runtime file that cannot be read, even by root: a link to nothing.
    fs::create_symlink(in.dir + "/nothing", in.runtime + "/lib/gone.txt");
    put(in.dir + "/existing/other.txt", "the user's");
    for (const std::string& output : {in.dir + "/made/by/the run", in.dir + "/existing/made"}) {
        const Result r = pack(replacing(in.args(), {"--output", output}), in.dir);
        EXPECT_EQ(r.exitCode, 1) << output;
        EXPECT_TRUE(contains(r.err, "gone.txt")) << r.err;
    }
    EXPECT_FALSE(fs::exists(in.dir + "/made"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(in.dir + "/existing")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"other.txt"});
}

TEST(HostPackLayouts, BuildLayoutsGetExactlyTheExpectedClassPathAndMainClass) {
    const Inputs in;
    const std::string plain = in.in + "/plain.jar";
    makeJar(plain, "", {"plain.Main"});
    // The main jar with a second class that --main-class may start.
    makeJar(in.jar, "Main-Class: echo.Main\n", {"echo.Other"});
    const std::string maven = in.dir + "/maven/target";
    makeJar(maven + "/app.jar",
            "Main-Class: org.example.App\nClass-Path: lib/dep-1.0.jar lib/my%20dep.jar conf/\n");
    put(maven + "/lib/dep-1.0.jar", "dep");
    put(maven + "/lib/my dep.jar", "my dep");
    put(maven + "/lib/unnamed.jar", "not on the Class-Path");
    put(maven + "/conf/app.properties", "k=v");
    const std::string gradle = in.dir + "/gradle/build/install/app/lib";
    makeJar(gradle + "/app.jar", "Main-Class: org.example.App\n");
    put(gradle + "/guava.jar", "guava");
    put(gradle + "/zstd.jar", "zstd");
    const std::string jedit = in.dir + "/jedit";
    makeJar(jedit + "/jedit.jar", "Main-Class: org.gjt.sp.jedit.jEdit\n");
    put(jedit + "/keymaps/jEdit_keys.props", "keys");
    put(jedit + "/modes/java.xml", "<mode/>");
    // Empty folders the application may expect, one of them filled by the other content folder.
    fs::create_directories(jedit + "/settings/macros");
    fs::create_directories(jedit + "/native");
    const std::string extra = in.dir + "/extra";
    put(extra + "/native/lib.so", "native");
    const std::string argFile = in.in + "/pack args.txt";
    put(argFile, "\xEF\xBB\xBF# Hello's packaging\r\n--name\r\nHello\r\n\r\n  --jar  \r\n" +
                     in.jar + "\r\n--lib-dir\r\n" + in.libs +
                     "\r\n\t# the runtime\r\n--runtime\r\n" + in.runtime + "\r\n--output\r\n" +
                     in.output + "\r\n--java-option\r\n-Dgreeting=h\xC3\xA9llo world\r\n");
    const auto base = [&](const std::string& jar) { return replacing(in.args(), {"--jar", jar}); };
    const std::vector<std::string> helloLibs = {
        "app.mainclass=echo.Main", "app.classpath=$APPDIR\\hello.jar",
        "app.classpath=$APPDIR\\a.jar", "app.classpath=$APPDIR\\sub dir\\b.jar"};
    const Layout cases[] = {
        {"manifest Main-Class", base(in.jar), {"app.mainjar=$APPDIR\\hello.jar"}, {"hello.jar"}},
        {"--lib-dir",
         with(base(in.jar), {"--lib-dir", in.libs}),
         helloLibs,
         {"a.jar", "hello.jar", "sub dir/b.jar"}},
        {"no manifest",
         with(base(plain), {"--main-class", "plain.Main"}),
         {"app.mainclass=plain.Main", "app.classpath=$APPDIR\\plain.jar"},
         {"plain.jar"}},
        {"Class-Path",
         base(maven + "/app.jar"),
         {"app.mainjar=$APPDIR\\app.jar"},
         {"app.jar", "conf/app.properties", "lib/dep-1.0.jar", "lib/my dep.jar"}},
        {"Gradle layout",
         with(base(gradle + "/app.jar"), {"--lib-dir", gradle}),
         {"app.mainclass=org.example.App", "app.classpath=$APPDIR\\app.jar",
          "app.classpath=$APPDIR\\guava.jar", "app.classpath=$APPDIR\\zstd.jar"},
         {"app.jar", "guava.jar", "zstd.jar"}},
        {"content folders",
         with(base(jedit + "/jedit.jar"), {"--content", jedit, "--content", extra}),
         {"app.mainjar=$APPDIR\\jedit.jar"},
         {"jedit.jar", "keymaps/jEdit_keys.props", "modes/java.xml", "native/lib.so"}},
        {"options a user can set and the output log",
         with(base(in.jar), {"--user-java-options", "--log-output"}),
         {"app.mainjar=$APPDIR\\hello.jar", "app.user-java-options=true", "app.log-output=true"},
         {"hello.jar"}},
        {"argument file", {"@" + argFile}, helloLibs, {"a.jar", "hello.jar", "sub dir/b.jar"}},
        {"argument file and more arguments",
         {"@" + argFile, "--main-class", "echo.Other"},
         {"app.mainclass=echo.Other", helloLibs[1], helloLibs[2], helloLibs[3]},
         {"a.jar", "hello.jar", "sub dir/b.jar"}},
    };
    for (const Layout& c : cases) {
        const std::string cfg = expectLayout(in, c);
        if (contains(c.name, "argument file")) {
            EXPECT_TRUE(contains(cfg, "-Dgreeting=h\xC3\xA9llo world\r\n")) << cfg;
        }
        if (std::string(c.name) == "content folders") {
            EXPECT_EQ(readAll(in.image + "/app/native/lib.so"), "native");
            EXPECT_TRUE(fs::is_directory(in.image + "/app/settings/macros"));
        }
    }
}

// A file is the same file whatever path leads to it: a link, "..", a manifest's Class-Path or
// another option. It is copied once, where the input that needs its place puts it, and is on the
// class path once; two files that only the case of their names tells apart collide in the image.
TEST(HostPackLayouts, AFileReachedOnTwoRoadsIsCopiedOnceAndOnTheClassPathOnce) {
    const Inputs in;
    const std::string maven = in.dir + "/maven/target";
    makeJar(maven + "/app.jar",
            "Main-Class: org.example.App\nClass-Path: lib/dep.jar lib/other.jar\n");
    put(maven + "/lib/dep.jar", "dep");
    put(maven + "/lib/other.jar", "other");
    put(maven + "/lib/extra.jar", "not on the Class-Path");
    fs::create_symlink("extra.jar", maven + "/lib/extra-latest.jar");
    fs::create_directory_symlink(maven + "/lib", in.dir + "/deps");
    const std::string dist = in.dir + "/dist";
    makeJar(dist + "/app/app.jar", "Main-Class: org.example.App\n");
    put(dist + "/guava.jar", "guava");
    fs::create_symlink(dist + "/app/app.jar", in.dir + "/app-current.jar");
    fs::create_directory_symlink(dist, in.dir + "/distlink");
    const std::string jedit = in.dir + "/jedit";
    makeJar(jedit + "/jedit.jar", "Main-Class: org.gjt.sp.jedit.jEdit\n");
    put(jedit + "/modes/java.xml", "<mode/>");
    fs::create_directory_symlink(jedit, in.dir + "/jeditlink");
    const auto base = [&](const std::string& jar) { return replacing(in.args(), {"--jar", jar}); };
    const std::vector<std::string> mavenCfg = {
        "app.mainclass=org.example.App", "app.classpath=$APPDIR\\app.jar",
        "app.classpath=$APPDIR\\lib\\dep.jar", "app.classpath=$APPDIR\\extra-latest.jar",
        "app.classpath=$APPDIR\\lib\\other.jar"};
    const std::vector<std::string> mavenFiles = {"app.jar", "extra-latest.jar", "lib/dep.jar",
                                                 "lib/other.jar"};
    const std::vector<std::string> distCfg = {"app.mainclass=org.example.App",
                                              "app.classpath=$APPDIR\\app\\app.jar",
                                              "app.classpath=$APPDIR\\guava.jar"};
    const std::vector<std::string> distFiles = {"app/app.jar", "guava.jar"};
    const Layout cases[] = {
        {"Class-Path and --lib-dir", with(base(maven + "/app.jar"), {"--lib-dir", maven + "/lib"}),
         mavenCfg, mavenFiles},
        {"Class-Path and --lib-dir through a link",
         with(base(maven + "/app.jar"), {"--lib-dir", in.dir + "/deps"}), mavenCfg, mavenFiles},
        {"main jar in --lib-dir through ..",
         with(base(dist + "/app/../app/app.jar"), {"--lib-dir", dist}), distCfg, distFiles},
        {"main jar a link into --lib-dir",
         with(base(in.dir + "/app-current.jar"), {"--lib-dir", dist}), distCfg, distFiles},
        {"--lib-dir through a link",
         with(base(dist + "/app/app.jar"), {"--lib-dir", in.dir + "/distlink"}), distCfg,
         distFiles},
        {"--lib-dir through ..",
         with(base(dist + "/app/app.jar"), {"--lib-dir", dist + "/app/../"}), distCfg, distFiles},
        {"main jar in --content through a link",
         with(base(jedit + "/jedit.jar"), {"--content", in.dir + "/jeditlink"}),
         {"app.mainjar=$APPDIR\\jedit.jar"},
         {"jedit.jar", "modes/java.xml"}},
    };
    for (const Layout& c : cases) {
        expectLayout(in, c);
    }
    EXPECT_EQ(readAll(in.image + "/app/jedit.jar"), readAll(jedit + "/jedit.jar"));

    put(in.in + "/cased/Dep.jar", "one");
    put(in.in + "/cased/dep.jar", "another");
    const Result r = pack(with(in.args(), {"--lib-dir", in.in + "/cased", "--force"}), in.dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Two inputs would be app\\dep.jar in the image: \"" + in.in +
                         "/cased/Dep.jar\" (--lib-dir) and \"" + in.in +
                         "/cased/dep.jar\" (--lib-dir). Rename one of them\n");
}
