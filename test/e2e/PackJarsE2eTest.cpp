// Images made from jars as builds produce them: the main class from the manifest, libraries on
// the class path with it, the manifest's Class-Path copied along, the usual build layouts,
// folders of application files and options from a file; each starts through its launcher with
// exactly the expected class path and main class.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileTree.h"
#include "FileUtils.h"
#include "Links.h"
#include "PackHarness.h"
#include "WinHeaders.h"
#include "ZipFixture.h"

namespace {

// The manifest of a jar that names its own main class, for jars that can be packaged without
// --main-class.
const char executable[] = "Manifest-Version: 1.0\r\nMain-Class: hello.Main\r\n\r\n";

// The standard inputs with the options every case shares.
tstring_array base(const PackInputs& in, const tstring& jar) {
    // Neither --lib-dir nor --main-class is among them, because these two decide whether the image
    // starts with -jar or with a class path. Cases add them through with.
    return {L"--name", L"Hello", L"--jar", jar, L"--runtime", in.runtime, L"--output", in.output};
}

// The JVM arguments after the program path, with the image folder written as IMAGE.
std::vector<std::string> launched(const PackInputs& in) {
    // The app folder is on the PATH for this start.
    std::vector<std::string> args = launchedArgs(in, true);
    // launchedArgs has already reported the failure, and erasing the first element of an empty
    // vector would be undefined.
    if (args.empty()) {
        return args;
    }
    args.erase(args.begin());
    const std::string image = utf8(in.image);
    for (std::string& arg : args) {
        // One class path argument names the image folder once for each jar, so the search repeats
        // until none is left. It ends because IMAGE does not itself contain the folder's path.
        for (size_t pos; (pos = arg.find(image)) != std::string::npos;) {
            arg.replace(pos, image.size(), "IMAGE");
        }
    }
    return args;
}

// The whole list is compared in order: class path first, main class last. Java options would stand
// between the class path and the app-path property, which is why the argument file cases write
// their lists out in full.
std::vector<std::string> classPathStart(const std::string& classPath, const char* mainClass) {
    return {"-classpath", classPath, "-Dtarnwick.app-path=IMAGE\\Hello.exe", mainClass};
}

// With -jar the JVM takes both the main class and the Class-Path from the manifest, so neither
// appears among the arguments.
std::vector<std::string> jarStart(const char* jar) {
    return {"-Dtarnwick.app-path=IMAGE\\Hello.exe", "-jar", std::string("IMAGE\\app\\") + jar};
}

// A build layout given to the packaging command and what its image must start with.
struct Layout {
    const char* name;
    tstring_array args;
    std::vector<std::string> expected; // the JVM arguments, as launched gives them
    tstring_array files;               // in app\, besides Hello.cfg
};

// Packages the layout into the image of in, replacing it, and checks what the image holds and
// what the runtime receives when it starts.
void expectLayout(const PackInputs& in, const Layout& c) {
    // The cases of a test share one image folder, so from the second case on an image is already
    // there. Because --force replaces it, the file list checked below also shows that nothing of
    // the previous case is left over.
    const RunResult made = pack(with(c.args, {L"--force"}));
    EXPECT_EQ(made.exitCode, 0u) << c.name << made.stderrText;
    // Warnings go to stderr even when the run succeeds, so an empty stderr means that the layout
    // was taken without any.
    EXPECT_EQ(made.stderrText, "") << c.name;
    // Without an image the start would only add failures that hide the first one.
    if (made.exitCode != 0) {
        return;
    }
    EXPECT_EQ(launched(in), c.expected) << c.name;
    tstring_array files = c.files;
    // Each image has these two files, so the cases list only what is their own. Sorting afterwards
    // lets a case give its files in any order.
    files.push_back(L"Hello.cfg");
    files.push_back(L".tarnwick-image");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FileTree::listFiles(in.image + L"\\app"), files) << c.name;
}

} // namespace

// A case that gives only a main jar whose manifest names the class expects a start with -jar, even
// with --content. Adding --lib-dir or --main-class changes the expected start to -classpath with
// the main class written out. All cases go through expectLayout one after another on the same
// image folder.
TEST(PackJarsE2e, BuildLayoutsStartWithExactlyTheExpectedClassPathAndMainClass) {
    const PackInputs in;
    // Each jar holds the main class its case starts, so that the image can start.
    const std::string classBytes = std::string("\xCA\xFE\xBA\xBE", 4) + "class";
    // This jar has no manifest entry at all, so the main class can come only from the option.
    const tstring plain = in.dir / L"in\\plain.jar";
    writeFile(plain, zipArchive({{"plain/Main.class", classBytes}}));
    const tstring other = in.dir / L"in\\other.jar";
    writeFile(other,
              zipArchive({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nCreated-By: hand\n"},
                          {"other/Main.class", classBytes}}));
    // Replaces the jar the PackInputs constructor wrote. It now holds two classes, so the case
    // that puts --main-class before the manifest has a second one to start.
    writeFile(in.jar, zipArchive({{"META-INF/MANIFEST.MF",
                                   "Manifest-Version: 1.0\r\nMain-Class: hello.Main\r\n\r\n"},
                                  {"hello/Main.class", classBytes},
                                  {"hello/Other.class", classBytes}}));
    // Maven: the jar names its dependencies beside it; one folder entry, one escaped blank.
    const tstring maven = in.dir / L"maven\\target";
    // The Class-Path is wrapped as manifests allow: the first blank of a new line marks the
    // continuation and is dropped, the second separates the entries. The result is
    // lib/dep-1.0.jar, lib/my%20dep.jar and conf/, and %20 stands for the blank in the file's
    // name.
    writeJar(maven + L"\\app.jar", "Main-Class: org.example.App\r\nClass-Path: lib/dep-1.0.jar "
                                   "lib/my%20dep.jar\r\n  conf/\r\n\r\n");
    writeFile(maven + L"\\lib\\dep-1.0.jar", "dep");
    writeFile(maven + L"\\lib\\my dep.jar", "my dep");
    // It lies beside the named jars but must not appear in the image: only what the Class-Path
    // names is copied.
    writeFile(maven + L"\\lib\\unnamed.jar", "not on the Class-Path");
    // The entry conf/ names a folder, so what lies in it has to arrive under the same name in the
    // image.
    writeFile(maven + L"\\conf\\app.properties", "k=v");
    // Gradle's installDist: the main jar among its libraries.
    const tstring gradle = in.dir / L"gradle\\build\\install\\app\\lib";
    // The main jar is also found in --lib-dir here. It must be copied once and come first on the
    // class path, ahead of the libraries.
    writeJar(gradle + L"\\app.jar", "Main-Class: org.example.App\n");
    writeFile(gradle + L"\\guava.jar", "guava");
    writeFile(gradle + L"\\zstd.jar", "zstd");
    // jEdit: resources beside the jar, the jar among them.
    const tstring jedit = in.dir / L"jedit";
    // The folder is given with --content while its jar is given with --jar, so the jar is reached
    // twice and must arrive once.
    writeJar(jedit + L"\\jedit.jar", "Main-Class: org.gjt.sp.jedit.jEdit\n");
    writeFile(jedit + L"\\keymaps\\jEdit_keys.props", "keys");
    writeFile(jedit + L"\\modes\\java.xml", "<mode/>");
    writeFile(jedit + L"\\properties\\jedit_gui.props", "gui");
    const tstring extra = in.dir / L"extra";
    // A real binary gives the byte comparison after the loop more to go wrong than a short text
    // would.
    copyFile(binDir() + L"\\jvm.dll", extra + L"\\native\\lib.dll");
    // An argument file as a repository keeps it: a byte-order mark, comments, blank lines,
    // CR LF line ends, blanks around lines and a value with blanks inside.
    const tstring argFile = in.dir / L"in\\pack args.txt";
    // The value after --java-option has a blank and no quotes, yet must arrive as one argument,
    // since a whole line is one argument. \xC3\xA9 is é in UTF-8. No main class is given, so
    // hello.Main has to come from the jar's manifest.
    writeFile(argFile, "\xEF\xBB\xBF# Hello's packaging\r\n--name\r\nHello\r\n\r\n  --jar  \r\n" +
                           utf8(in.jar) + "\r\n--lib-dir\r\n" + utf8(in.libs) +
                           "\r\n\t# the Windows runtime\r\n--runtime\r\n" + utf8(in.runtime) +
                           "\r\n--output\r\n" + utf8(in.output) +
                           "\r\n--java-option\r\n-Dgreeting=h\xC3\xA9llo world\r\n");
    // The runtime takes its arguments in the ANSI code page.
    char greeting[64] = {};
    // The expected bytes are worked out on the machine that runs the test, because é differs
    // between code pages; in 1252 it is the single byte E9. The length of -1 converts the
    // terminator as well, so greeting can be used as a C string.
    WideCharToMultiByte(CP_ACP, 0, L"-Dgreeting=h\u00e9llo world", -1, greeting, sizeof(greeting),
                        nullptr, nullptr);

    // The main jar leads, then the libraries follow in order with their folders kept. notes.txt
    // from the same folder is not on the list because it is no jar.
    const std::string helloLibs =
        "IMAGE\\app\\hello.jar;IMAGE\\app\\a.jar;IMAGE\\app\\sub dir\\b.jar";
    const Layout cases[] = {
        {"manifest", base(in, in.jar), jarStart("hello.jar"), {L"hello.jar"}},
        {"manifest and libraries",
         with(base(in, in.jar), {L"--lib-dir", in.libs}),
         classPathStart(helloLibs, "hello.Main"),
         {L"a.jar", L"hello.jar", L"sub dir\\b.jar"}},
        {"manifest without Main-Class",
         with(base(in, other), {L"--main-class", L"other.Main"}),
         classPathStart("IMAGE\\app\\other.jar", "other.Main"),
         {L"other.jar"}},
        {"no manifest",
         with(base(in, plain), {L"--main-class", L"plain.Main"}),
         classPathStart("IMAGE\\app\\plain.jar", "plain.Main"),
         {L"plain.jar"}},
        {"--main-class before the manifest's",
         with(base(in, in.jar), {L"--main-class", L"hello.Other"}),
         classPathStart("IMAGE\\app\\hello.jar", "hello.Other"),
         {L"hello.jar"}},
        {"Class-Path",
         base(in, maven + L"\\app.jar"),
         jarStart("app.jar"),
         {L"app.jar", L"conf\\app.properties", L"lib\\dep-1.0.jar", L"lib\\my dep.jar"}},
        {"Gradle layout",
         with(base(in, gradle + L"\\app.jar"), {L"--lib-dir", gradle}),
         classPathStart("IMAGE\\app\\app.jar;IMAGE\\app\\guava.jar;IMAGE\\app\\zstd.jar",
                        "org.example.App"),
         {L"app.jar", L"guava.jar", L"zstd.jar"}},
        {"content folders",
         with(base(in, jedit + L"\\jedit.jar"), {L"--content", jedit, L"--content", extra}),
         jarStart("jedit.jar"),
         {L"jedit.jar", L"keymaps\\jEdit_keys.props", L"modes\\java.xml", L"native\\lib.dll",
          L"properties\\jedit_gui.props"}},
        {"argument file",
         {L"@" + argFile},
         {"-classpath", helloLibs, greeting, "-Dtarnwick.app-path=IMAGE\\Hello.exe", "hello.Main"},
         {L"a.jar", L"hello.jar", L"sub dir\\b.jar"}},
        {"argument file and more arguments",
         {L"@" + argFile, L"--main-class", L"hello.Other"},
         {"-classpath", helloLibs, greeting, "-Dtarnwick.app-path=IMAGE\\Hello.exe", "hello.Other"},
         {L"a.jar", L"hello.jar", L"sub dir\\b.jar"}},
    };
    for (const Layout& c : cases) {
        expectLayout(in, c);
        if (std::string(c.name) == "content folders") {
            // The file list shows only that the name is there; this shows that the content came
            // through unchanged.
            EXPECT_EQ(readFile(in.image + L"\\app\\native\\lib.dll"),
                      readFile(binDir() + L"\\jvm.dll"));
        }
    }
}

// Each case must fail with exactly one message and without an output folder, so the inputs have to
// be checked before the first file is written. As nothing may be left behind, the cases share
// their inputs and need no --force.
TEST(PackJarsE2e, JarsThatCannotStartAreRefusedBeforeAnythingIsMade) {
    const PackInputs in;
    const tstring plain = in.dir / L"in\\plain.jar";
    writeJar(plain, "");
    const tstring noMain = in.dir / L"in\\nomain.jar";
    writeJar(noMain, "Manifest-Version: 1.0\r\n\r\n");
    const tstring text = in.dir / L"in\\text.jar";
    // Plain text under a .jar name: the line looks like a manifest, but there is no zip archive
    // around it.
    writeFile(text, "Main-Class: hello.Main\n");
    const tstring damaged = in.dir / L"in\\damaged.jar";
    std::string bytes = jarWithManifest(executable);
    // The end record closes the file: its last two bytes are the comment length, and the four
    // before them the offset, lowest byte first. The third byte from the end is thus the highest
    // of the offset, which becomes at least 0x7F000000.
    bytes[bytes.size() - 3] = '\x7F'; // the central directory's offset, far past the end
    writeFile(damaged, bytes);
    const tstring missing = in.dir / L"in\\missing.jar";
    // Of the two entries one exists, so the message has to pick out lib/gone.jar rather than blame
    // the whole Class-Path.
    writeJar(missing, "Main-Class: a.B\nClass-Path: lib/there.jar lib/gone.jar\n");
    writeFile(in.dir / L"in\\lib\\there.jar", "there");
    const tstring climbing = in.dir / L"in\\climbing.jar";
    writeJar(climbing, "Main-Class: a.B\nClass-Path: ../up.jar\n");
    writeFile(in.dir / L"up.jar", "up");
    const tstring top = in.dir / L"top.jar";
    // The entry ./ stands for the jar's own folder, which is the temporary folder with the output
    // inside it. Copying it would mean copying the image into itself.
    writeJar(top, "Main-Class: a.B\nClass-Path: ./\n");
    const tstring content = in.dir / L"content";
    // Lands on app\a.jar, the place the library folder's own a.jar takes. The two differ in
    // content, so neither can stand for the other.
    writeFile(content + L"\\a.jar", "not the library");
    const tstring cfgContent = in.dir / L"cfgcontent";
    // Hello.cfg is the name of the configuration that packaging writes for an application named
    // Hello, so this input would collide with a file that is in no input folder.
    writeFile(cfgContent + L"\\Hello.cfg", "[Application]\r\n");

    // Messages show paths in UTF-8 between quotes, so the expected texts are put together the same
    // way.
    const auto quoted = [](const tstring& path) { return "\"" + utf8(path) + "\""; };
    struct Case {
        const char* name;
        tstring_array args;
        std::string message;
    } cases[] = {
        {"no manifest", base(in, plain),
         "The main jar " + quoted(plain) +
             " has no manifest, so it names no main class: give the main class with --main-class"},
        {"no Main-Class", with(base(in, noMain), {L"--lib-dir", in.libs}),
         "The main jar " + quoted(noMain) +
             " has no Main-Class in its manifest, so it names no main class: give the main class "
             "with --main-class"},
        {"no zip", with(base(in, text), {L"--main-class", L"hello.Main"}),
         "The main jar " + quoted(text) +
             " cannot be read as a jar: it has no end record of a zip archive, so it is no jar or "
             "it is cut short. Check --jar"},
        {"damaged zip", base(in, damaged),
         "The main jar " + quoted(damaged) +
             " cannot be read as a jar: its central directory lies outside the file. Check --jar"},
        {"missing Class-Path entry", base(in, missing),
         "The main jar's manifest has \"lib/gone.jar\" on its Class-Path, but " +
             quoted(in.dir / L"in\\lib\\gone.jar") +
             " does not exist: put it there, or build the jar without it"},
        {"Class-Path outside app", base(in, climbing),
         "The main jar's manifest has \"../up.jar\" on its Class-Path, which would lie outside "
         "app\\ in the image: keep the files of the Class-Path beside or below the main jar"},
        {"Class-Path folder around the image", base(in, top),
         "The image folder " + quoted(in.image) +
             " would lie inside or around the folder of the main jar's Class-Path, " +
             quoted(in.dir.path()) + ": choose an --output outside it"},
        {"content on a library",
         with(base(in, in.jar), {L"--lib-dir", in.libs, L"--content", content}),
         "Two inputs would be app\\a.jar in the image: " + quoted(in.libs + L"\\a.jar") +
             " (--lib-dir) and " + quoted(content + L"\\a.jar") +
             " (--content). Rename one of them"},
        {"content on the configuration", with(base(in, in.jar), {L"--content", cfgContent}),
         "Two inputs would be app\\Hello.cfg in the image: the launcher config file and " +
             quoted(cfgContent + L"\\Hello.cfg") + " (--content). Rename one of them"},
        {"missing content", with(base(in, in.jar), {L"--content", content + L"x"}),
         "The content folder " + quoted(content + L"x") +
             " does not exist or is not a folder: check --content"},
        {"missing argument file",
         {L"@" + in.dir / L"none.txt"},
         "The argument file " + quoted(in.dir / L"none.txt") +
             " does not exist or is not a file: check @" + utf8(in.dir / L"none.txt")},
    };
    // The arguments go to pack as they are, because base holds only the shared options and each
    // case has added its own.
    for (const Case& c : cases) {
        const RunResult r = pack(c.args);
        EXPECT_EQ(r.exitCode, 1u) << c.name;
        EXPECT_EQ(r.stderrText, c.message + "\n") << c.name;
        EXPECT_FALSE(FileUtils::pathExists(in.output)) << c.name << ": an output folder was made";
    }
}

// The run succeeds although parts of the manifest have no effect in the image. Each such part gets
// its own warning, and the test fixes both their wording and their order.
TEST(PackJarsE2e, WhatTheImageCannotCarryIsWarnedAbout) {
    const PackInputs in;
    const tstring jar = in.dir / L"in\\modular.jar";
    // Both Class-Path entries are absolute, one as a path and one as a file URL, so neither can be
    // given a place below app\. They need not exist for the run to succeed.
    writeJar(jar, "Main-Class: a.B\nClass-Path: /opt/shared.jar file:/C:/x/y.jar\n"
                  "Add-Opens: java.base/java.lang\n");
    // --lib-dir makes the image start from a class path, and that is what turns Add-Opens into
    // something to warn about.
    const RunResult made = pack(with(base(in, jar), {L"--lib-dir", in.libs}));
    ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
    // Starts with the quote that closes the entry's name, so the same tail serves both warnings.
    const std::string absolute = "\" on its Class-Path, a path or URL outside the image: the "
                                 "image does not carry it, and the application finds it only "
                                 "where that path exists on the user's machine\n";
    EXPECT_EQ(made.stderrText,
              "Warning: The main jar's manifest has \"Add-Opens: java.base/java.lang\", which the "
              "JVM honours only for a jar started with -jar; the image starts the application "
              "from its class path, so give the same with --java-option\n"
              "Warning: The main jar's manifest has \"/opt/shared.jar" +
                  absolute + "Warning: The main jar's manifest has \"file:/C:/x/y.jar" + absolute);
    // The two absolute entries are not added to the class path; only the main jar and the
    // libraries are on it.
    EXPECT_EQ(launched(in),
              classPathStart("IMAGE\\app\\modular.jar;IMAGE\\app\\a.jar;IMAGE\\app\\sub dir\\b.jar",
                             "a.B"));
}

// The other tests write their jars themselves; here the archives come from the JDK's tool, with
// the layout and line wrapping it chooses.
TEST(PackJarsE2e, JarsMadeByTheJdksJarTool) {
    // The java folder lies next to the folder of the binaries, so it is found from their parent.
    const tstring java = FileUtils::dirName(binDir()) + L"\\java";
    ASSERT_TRUE(FileUtils::pathExists(java + L"\\classpath.jar")) << "the build makes the jars";
    const PackInputs in;
    const tstring dir = in.dir / L"tool";
    // A Class-Path is resolved from the folder of its jar, so the jar is copied to a place where
    // the test can put a lib folder beside it.
    copyFile(java + L"\\classpath.jar", dir + L"\\classpath.jar");
    writeFile(dir + L"\\lib\\first-library-with-a-rather-long-name-1.0.0.jar", "1");
    writeFile(dir + L"\\lib\\second-library-with-a-rather-long-name-2.0.0.jar", "2");
    // The order counts: both cases replace the same image, and the checks after the loop read
    // files that only classpath.jar brings along, so it has to be last. Its two libraries are not
    // in the expected class path, because the JVM finds them through the jar's manifest.
    struct Case {
        tstring jar;
        std::vector<std::string> expected;
    } cases[] = {
        {java + L"\\echo.jar",
         classPathStart("IMAGE\\app\\echo.jar;IMAGE\\app\\a.jar;IMAGE\\app\\sub dir\\b.jar",
                        "echo.Main")},
        {dir + L"\\classpath.jar",
         classPathStart("IMAGE\\app\\classpath.jar;IMAGE\\app\\a.jar;IMAGE\\app\\sub dir\\b.jar",
                        "echo.Main")},
    };
    for (const Case& c : cases) {
        const RunResult made = pack(with(base(in, c.jar), {L"--lib-dir", in.libs, L"--force"}));
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        EXPECT_EQ(launched(in), c.expected) << utf8(c.jar);
    }
    // The jar tool wraps the long Class-Path at 72 bytes; both files arrive.
    EXPECT_EQ(readFile(in.image + L"\\app\\lib\\second-library-with-a-rather-long-name-2.0.0.jar"),
              "2");
    EXPECT_EQ(readFile(in.image + L"\\app\\lib\\first-library-with-a-rather-long-name-1.0.0.jar"),
              "1");
}

// Here a real JVM has to load a class from the library, so the class path is tested by what it
// does and not by how it is spelled. The library is reached through --lib-dir, through the
// manifest's Class-Path and through both together.
TEST(PackJarsE2e, AnApplicationWithALibraryStartsOnARealJvm) {
    const tstring java = FileUtils::dirName(binDir()) + L"\\java";
    ASSERT_TRUE(FileUtils::pathExists(java + L"\\withlib.jar")) << "the build makes the jars";
    // Wine maps drive Z: to the root of the host by default, so this is the host's own
    // /usr/bin/java.
    ASSERT_TRUE(FileUtils::pathExists(L"Z:\\usr\\bin\\java")) << "the host has no /usr/bin/java";
    const PackInputs in;
    const tstring runtime = in.dir / L"hostjre";
    // This runtime consists of a single file, the jli.dll from the hostjava folder; the standard
    // runtime of PackInputs is not used.
    copyFile(FileUtils::dirName(binDir()) + L"\\hostjava\\jli.dll", runtime + L"\\bin\\jli.dll");
    struct Case {
        const char* name;
        tstring_array args;
    } cases[] = {
        {"libraries", {L"--jar", java + L"\\withlib.jar", L"--lib-dir", java + L"\\lib"}},
        {"Class-Path", {L"--jar", java + L"\\withlib-cp.jar"}},
        {"Class-Path and libraries",
         {L"--jar", java + L"\\withlib-cp.jar", L"--lib-dir", java + L"\\lib"}},
    };
    for (const Case& c : cases) {
        // --console gives the image a console launcher, and the application's output is read from
        // stdout below. --force replaces the image of the case before.
        const RunResult made =
            pack(with(c.args, {L"--name", L"Hello", L"--runtime", runtime, L"--output", in.output,
                               L"--console", L"--force"}));
        ASSERT_EQ(made.exitCode, 0u) << c.name << made.stderrText;
        // Each image is started twice, with its app folder on the PATH and without it, and must
        // behave the same both times.
        for (const bool inProcess : {true, false}) {
            RunOptions options;
            options.remove(L"TARNWICK_DEBUG");
            options.set(L"PATH",
                        inProcess ? systemPath() + L";" + in.image + L"\\app" : systemPath());
            options.timeoutMs = 120000;
            const RunResult r = runProcess(in.exe(), options);
            EXPECT_EQ(r.exitCode, 0u) << c.name << inProcess << r.stderrText;
            // The greeting comes from the library, so the line appears only if its class was
            // found. Comparing the whole text also catches any extra output.
            EXPECT_EQ(r.stdoutText, "greeting=[hello from the library]\n")
                << c.name << inProcess << r.stderrText;
        }
    }
}

// One file reached on two roads (the manifest's Class-Path and --lib-dir, a link, "..", a
// content folder) is copied once, where the road that needs its place puts it, and the runtime
// gets it once on the class path.
TEST(PackJarsE2e, AFileReachedOnTwoRoadsIsCopiedOnceAndOnTheClassPathOnce) {
    const PackInputs in;
    // Declared after in, so it is destroyed first, while the temporary folder still exists.
    const HostLinksRemoved cleanUp{in.dir.path()};
    const tstring maven = in.dir / L"maven\\target";
    writeJar(maven + L"\\app.jar",
             "Main-Class: org.example.App\r\nClass-Path: lib/dep.jar lib/other.jar\r\n\r\n");
    writeFile(maven + L"\\lib\\dep.jar", "dep");
    writeFile(maven + L"\\lib\\other.jar", "other");
    writeFile(maven + L"\\lib\\extra.jar", "not on the Class-Path");
    // One file under two names in the same folder. The name that sorts first is kept, because '-'
    // comes before '.', so the image has extra-latest.jar and no extra.jar.
    makeLink(maven + L"\\lib\\extra-latest.jar", maven + L"\\lib\\extra.jar");
    // The same library folder under a second path; comparing path texts alone would not show that
    // dep.jar and other.jar are already named by the Class-Path.
    makeLink(in.dir / L"deps", maven + L"\\lib");
    const tstring dist = in.dir / L"dist";
    // The jar lies one level down in the folder given as --lib-dir. It keeps that place in the
    // image, which gives app\app\app.jar: the first app is the image's folder, the second comes
    // from the tree.
    writeJar(dist + L"\\app\\app.jar", executable);
    writeFile(dist + L"\\guava.jar", "guava");
    // Link name and target name differ. The image must use the name and place the jar has inside
    // --lib-dir, so app-current.jar does not appear in it.
    makeLink(in.dir / L"app-current.jar", dist + L"\\app\\app.jar");
    makeLink(in.dir / L"distlink", dist);
    const tstring jedit = in.dir / L"jedit";
    writeJar(jedit + L"\\jedit.jar", executable);
    writeFile(jedit + L"\\modes\\java.xml", "<mode/>");
    // Here the main jar is named by its real path and the content folder through the link, and
    // jedit.jar must still not count as two inputs for one place.
    makeLink(in.dir / L"jeditlink", jedit);

    // dep.jar and other.jar stay below lib\, where the manifest looks for them. extra-latest.jar
    // comes only from --lib-dir, so it goes directly into app\, at its sorted place between the
    // two.
    const auto mavenStart =
        classPathStart("IMAGE\\app\\app.jar;IMAGE\\app\\lib\\dep.jar;IMAGE\\app\\"
                       "extra-latest.jar;IMAGE\\app\\lib\\other.jar",
                       "org.example.App");
    const tstring_array mavenFiles = {L"app.jar", L"extra-latest.jar", L"lib\\dep.jar",
                                      L"lib\\other.jar"};
    // The main class comes from the manifest written above. guava.jar lies at the top of the
    // library folder and so directly in app\.
    const auto distStart =
        classPathStart("IMAGE\\app\\app\\app.jar;IMAGE\\app\\guava.jar", "hello.Main");
    const tstring_array distFiles = {L"app\\app.jar", L"guava.jar"};
    // Several cases share one expected result on purpose: whether a file is reached directly,
    // through a link or through .., the image has to come out the same.
    const Layout cases[] = {
        {"Class-Path and --lib-dir",
         with(base(in, maven + L"\\app.jar"), {L"--lib-dir", maven + L"\\lib"}), mavenStart,
         mavenFiles},
        {"Class-Path and --lib-dir through a link",
         with(base(in, maven + L"\\app.jar"), {L"--lib-dir", in.dir / L"deps"}), mavenStart,
         mavenFiles},
        {"main jar in --lib-dir through ..",
         with(base(in, dist + L"\\app\\..\\app\\app.jar"), {L"--lib-dir", dist}), distStart,
         distFiles},
        {"main jar a link into --lib-dir",
         with(base(in, in.dir / L"app-current.jar"), {L"--lib-dir", dist}), distStart, distFiles},
        {"--lib-dir through a link",
         with(base(in, dist + L"\\app\\app.jar"), {L"--lib-dir", in.dir / L"distlink"}), distStart,
         distFiles},
        {"main jar in --content through a link",
         with(base(in, jedit + L"\\jedit.jar"), {L"--content", in.dir / L"jeditlink"}),
         jarStart("jedit.jar"),
         {L"jedit.jar", L"modes\\java.xml"}},
    };
    for (const Layout& c : cases) {
        expectLayout(in, c);
    }
}
