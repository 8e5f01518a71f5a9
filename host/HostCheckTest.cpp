// tarnwick-pack --check finds what would keep an image from starting on a clean Windows: a
// table of broken images, each a good one with one change, and the good images clean.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "HostSupport.h"

namespace fs = std::filesystem;

namespace {

// Makes the missing folders above the file first, so a case can name a path such as
// app/native/net.dll in one step; folders that exist already are no error.
void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    writeAll(path, bytes);
}

struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// Joins the words into one shell line, each quoted so that a space in a path does not split it.
// Standard input is empty, so a command that asks a question does not hang. The streams go to the
// same two files in dir on each call, so two runs must not overlap in one folder.
Result run(const std::vector<std::string>& words, const std::string& dir) {
    std::string command;
    for (const std::string& word : words) {
        command += shellQuoted(word) + " ";
    }
    const std::string out = dir + "/.out";
    const std::string err = dir + "/.err";
    const int status = std::system(
        (command + ">" + shellQuoted(out) + " 2>" + shellQuoted(err) + " </dev/null").c_str());
    // The members are filled from left to right, so both files are read before the lines below
    // remove them. The code is -1 when the shell did not end by exiting, which no test takes for
    // success.
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

Result check(const std::string& path, const std::string& dir) {
    return run({hostPack(), "--check", path}, dir);
}

// The bytes with the first occurrence of a text replaced by another of the same length.
void patch(const std::string& path, const std::string& from, const std::string& to) {
    // Equal lengths keep the later offsets in a library where its headers say they are: msvcrt.dll
    // and nobody.dll have 10 characters each, as have JLI_Launch and JLI_Lunch_.
    std::string bytes = readAll(path);
    const size_t at = bytes.find(from);
    // A failed assertion leaves only this function, with the file unchanged; the caller goes on,
    // and its test counts as failed.
    ASSERT_NE(at, std::string::npos) << from << " is not in " << path;
    bytes.replace(at, from.size(), to);
    writeAll(path, bytes);
}

// A copy of the library whose header says it is for 32-bit x86.
void put32Bit(const std::string& from, const std::string& to) {
    std::string bytes = readAll(from);
    // Offset 60 of the DOS header says where the PE header starts, lowest byte first; two of its
    // four bytes are enough for a start below 65536. Without the casts a byte such as 0x80 could
    // be taken as -128 and spoil the sum.
    const size_t pe =
        static_cast<unsigned char>(bytes[60]) | (static_cast<unsigned char>(bytes[61]) << 8);
    // The machine type follows the four signature bytes: 4c 01 is 0x014c, i386, stored low byte
    // first.
    bytes[pe + 4] = '\x4c';
    bytes[pe + 5] = '\x01';
    put(to, bytes);
}

// The inputs of the good images, made once per test in its scratch folder.
struct Inputs {
    // Declared first because in is built from scratch.dir: members are initialised in the order of
    // their declaration, and only then does the constructor body copy files.
    Scratch scratch;
    std::string bin = required("TARNWICK_BIN");
    std::string jar = required("TARNWICK_JAR");
    std::string in = scratch.dir + "/in";
    Inputs() {
        // The stand-in runtime as the end-to-end tests lay it out: its splash screen library
        // imports the JVM, which is loaded from bin\server before it.
        fs::create_directories(in + "/jre/bin/server");
        fs::copy_file(bin + "/jli.dll", in + "/jre/bin/jli.dll");
        fs::copy_file(bin + "/jvm.dll", in + "/jre/bin/server/jvm.dll");
        fs::copy_file(bin + "/splashscreen.dll", in + "/jre/bin/splashscreen.dll");
        fs::copy_file(jar, in + "/app.jar");
    }
    std::vector<std::string> base(const std::string& output) const {
        return {hostPack(),  "--name",    "Echo",     "--jar", in + "/app.jar",
                "--runtime", in + "/jre", "--output", output};
    }
    // Adds the further options to the base ones and returns the image folder, which takes its name
    // from --name. A failed run is reported but does not stop the test, so the path comes back
    // either way.
    std::string make(const std::string& output, const std::vector<std::string>& more) const {
        std::vector<std::string> words = base(output);
        words.insert(words.end(), more.begin(), more.end());
        const Result made = run(words, scratch.dir);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return output + "/Echo";
    }
};

} // namespace

// Guards against false alarms: four images, each packed with other options, must give exit code 0
// and exactly the sentence that there are no findings.
TEST(HostCheck, TheGoodImagesHaveNoFindings) {
    const Inputs inputs;
    const std::string& in = inputs.in;
    // The sample's runtime: the demo runtime and its release file.
    const std::string demo = inputs.bin + "/../hostjava";
    put(in + "/demo/bin/jli.dll", readAll(demo + "/jli.dll"));
    put(in + "/demo/release", readAll(demo + "/release"));
    fs::create_directories(in + "/libs/sub");
    fs::copy_file(inputs.jar, in + "/libs/sub/echo-copy.jar");
    put(in + "/content/conf/app.properties", "a=1\n");
    put(in + "/content/native/helper.dll", readAll(inputs.bin + "/jvm.dll"));
    fs::create_directories(in + "/content/logs");
    // A module of its own, compiled here.
    put(in + "/src/module-info.java", "module greet.app { }\n");
    put(in + "/src/greet/app/Main.java",
        "package greet.app; public class Main { public static void main(String[] a) {} }\n");
    fs::create_directories(in + "/mods");
    // The && needs a shell of its own, since run quotes each word. The paths are quoted here for
    // that inner shell, and run quotes the whole script again for the outer one. With -C the
    // classes land at the root of the jar, where module-info.class has to be.
    const Result compiled = run(
        {"sh", "-c",
         "javac -d " + shellQuoted(in + "/classes") + " " +
             shellQuoted(in + "/src/module-info.java") + " " +
             shellQuoted(in + "/src/greet/app/Main.java") + " && jar --create --file " +
             shellQuoted(in + "/mods/greet.jar") + " -C " + shellQuoted(in + "/classes") + " ."},
        inputs.scratch.dir);
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;

    const std::string jar = in + "/app.jar";
    const std::string jre = in + "/jre";
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"the sample, on the demo runtime",
         {"--jar", jar, "--runtime", in + "/demo", "--icon", inputs.bin + "/fixtures/icon48.png"}},
        {"--lib-dir",
         {"--jar", jar, "--runtime", jre, "--lib-dir", in + "/libs", "--main-class", "echo.Main"}},
        {"--content with a library",
         {"--jar", jar, "--runtime", jre, "--content", in + "/content", "--console"}},
        {"--module-path",
         {"--runtime", jre, "--module-path", in + "/mods", "--module", "greet.app/greet.app.Main"}},
    };
    for (const auto& c : cases) {
        // c is a reference into the array, so the pointer difference is the row's index: the
        // images go to out-0 to out-3, and no two share a folder.
        const std::string output = inputs.scratch.dir + "/out-" + std::to_string(&c - cases);
        std::vector<std::string> words = {hostPack(), "--name", "Echo", "--output", output};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const Result made = run(words, inputs.scratch.dir);
        ASSERT_EQ(made.exitCode, 0) << c.name << ": " << made.err;
        const Result r = check(output + "/Echo", inputs.scratch.dir);
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "The image \"" + output +
                             "/Echo\" has no findings: it should start on "
                             "a clean 64-bit Windows 10 or 11\n")
            << c.name;
    }
}

// First shows the good images to be clean, then makes each row's change in a fresh copy and
// expects exactly one finding. Without the first part a finding could come from the good image
// rather than from the change.
TEST(HostCheck, EachChangeToAGoodImageIsFoundOnALineOfItsOwn) {
    const Inputs inputs;
    const std::string& dir = inputs.scratch.dir;
    // The good images: a plain one, one whose exe and runtime are signed, one with its
    // installer; each clean.
    const std::string plain = dir + "/plain";
    inputs.make(plain, {});
    const std::string signedImage = dir + "/signed";
    // A self-signed certificate whose key has no passphrase (-nodes), so that signing asks for
    // nothing.
    ASSERT_EQ(
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=Tarnwick check test", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"},
            dir)
            .exitCode,
        0);
    const std::vector<std::string> sign = {"--sign-cert", dir + "/cert.pem", "--sign-key",
                                           dir + "/key.pem"};
    inputs.make(signedImage, sign);
    for (const char* library : {"jli.dll", "server/jvm.dll", "splashscreen.dll"}) {
        const std::string file = signedImage + "/Echo/runtime/bin/" + library;
        // The signed library is written to a second file and then renamed over the first, so input
        // and output are never the same file.
        ASSERT_EQ(run({"osslsigncode", "sign", "-h", "sha256", "-certs", dir + "/cert.pem", "-key",
                       dir + "/key.pem", "-in", file, "-out", file + ".signed"},
                      dir)
                      .exitCode,
                  0);
        fs::rename(file + ".signed", file);
    }
    const std::string withInstaller = dir + "/installer";
    inputs.make(withInstaller, {"--msi"});
    for (const std::string& good :
         {plain + "/Echo", signedImage + "/Echo", withInstaller + "/Echo-1.0.msi"}) {
        const Result r = check(good, dir);
        ASSERT_EQ(r.exitCode, 0) << good << ": " << r.out << r.err;
    }

    const std::string jvm = inputs.bin + "/jvm.dll";
    const struct {
        const char* name;
        std::function<void(const std::string& image)> change;
        std::string line;             // the finding
        std::string base = {};        // empty: the plain image
        const char* checked = "Echo"; // in the base's copy
    } cases[] = {
        {"a library importing a DLL nobody ships",
         [&](const std::string& image) {
             put(image + "/app/native/net.dll", readAll(jvm));
             patch(image + "/app/native/net.dll", "msvcrt.dll", "nobody.dll");
         },
         "Echo\\app\\native\\net.dll: imports nobody.dll, which neither its folder, runtime\\bin, "
         "app\\ nor a clean Windows 10 or 11 has, so it cannot be loaded. Ship nobody.dll beside "
         "it or in runtime\\bin"},
        {"a 32-bit library in runtime\\bin",
         [&](const std::string& image) { put32Bit(jvm, image + "/runtime/bin/awt.dll"); },
         "Echo\\runtime\\bin\\awt.dll: is built for 32-bit x86 (i386), not for 64-bit x86 Windows "
         "(x64): a 64-bit process cannot load it. Replace it with its x64 build"},
        {"a runtime without its JVM",
         [&](const std::string& image) { fs::remove(image + "/runtime/bin/server/jvm.dll"); },
         "Echo\\runtime\\bin\\splashscreen.dll: imports jvm.dll, which neither its folder, "
         "runtime\\bin, app\\ nor a clean Windows 10 or 11 has, so it cannot be loaded. Ship "
         "jvm.dll beside it or in runtime\\bin"},
        {"a release file naming no version",
         [&](const std::string& image) { put(image + "/runtime/release", "IMPLEMENTOR=x\n"); },
         "Echo\\runtime\\release: names no version the launcher can read (JAVA_VERSION is "
         "missing), so the launcher takes the runtime for one without a class-data archive. Give "
         "tarnwick-pack the runtime image with its own release file"},
        {"jli.dll without JLI_Launch",
         [&](const std::string& image) {
             patch(image + "/runtime/bin/jli.dll", "JLI_Launch", "JLI_Lunch_");
         },
         "Echo\\runtime\\bin\\jli.dll: does not export JLI_Launch, which the launcher calls to "
         "start "
         "the JVM. Give tarnwick-pack the runtime's own jli.dll"},
        {"a configuration naming a missing jar",
         [&](const std::string& image) {
             // app.jar stays on the class path and holds the main class, so gone.jar is the only
             // thing to find. The finding shows $APPDIR as Echo\app.
             writeAll(image + "/app/Echo.cfg",
                      "[Application]\napp.mainclass=echo.Main\napp.classpath=$APPDIR\\app.jar;"
                      "$APPDIR\\gone.jar\n");
         },
         "Echo\\app\\Echo.cfg: app.classpath names \"Echo\\app\\gone.jar\", which is not in the "
         "image. Put it there, or make the image again"},
        {"a main class in no jar",
         [&](const std::string& image) {
             writeAll(image + "/app/Echo.cfg",
                      "[Application]\napp.mainclass=echo.Gone\napp.classpath=$APPDIR\\app.jar\n");
         },
         "Echo\\app\\Echo.cfg: the main class echo.Gone is in no jar or folder of the class path. "
         "Give the right --main-class, or the jar that holds it"},
        {"a path too long once installed",
         [&](const std::string& image) {
             put(image + "/app/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/f.txt",
                 "f");
         },
         "Echo\\app\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') +
             "\\f.txt: installed per user, in %LOCALAPPDATA%\\Programs\\Echo "
             "(C:\\Users\\NAME\\AppData\\Local, "
             "NAME 36 characters), its path has 285 characters, more than the 259 that Windows "
             "programs can open. Shorten its "
             "path in the inputs or the application's name"},
        {"aux.txt", [&](const std::string& image) { put(image + "/app/aux.txt", "a"); },
         "Echo\\app\\aux.txt: Windows cannot hold the name \"aux.txt\": it is the name of a "
         "device. "
         "Rename it in the input that brings it"},
        {"two names that differ only in case",
         [&](const std::string& image) {
             // This needs a host file system that tells upper from lower case, or both files land
             // in one folder. The files have different names, so only the two folders clash.
             put(image + "/app/Conf/a.txt", "a");
             put(image + "/app/conf/b.txt", "b");
         },
         "Echo\\app\\conf: differs only in case from \"Echo\\app\\Conf\", and on Windows both "
         "names are one file. Rename one of them in the inputs"},
    };
    for (const auto& c : cases) {
        const std::string out = dir + "/case-" + std::to_string(&c - cases);
        fs::create_directories(out);
        // Copies the contents of the folder around the good image, so the image becomes out/Echo.
        // A copy for each row keeps one change from showing up in the next.
        fs::copy(c.base.empty() ? plain : c.base, out, fs::copy_options::recursive);
        c.change(out + "/Echo");
        const std::string checked = out + "/" + c.checked;
        const Result r = check(checked, dir);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        // The whole of standard output is compared, so a second finding caused by the same change
        // fails the row too; the summary goes to standard error.
        EXPECT_EQ(r.out, c.line + "\n") << c.name;
        EXPECT_EQ(r.err, "The " + std::string(c.base == withInstaller ? "installer" : "image") +
                             " \"" + checked +
                             "\" has 1 finding, each a line above: it may not start on a clean "
                             "Windows\n")
            << c.name;
    }
}
