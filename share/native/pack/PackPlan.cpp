#include "PackPlan.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CfgWriter.h"
#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImageLayout.h"
#include "ImagePaths.h"
#include "Installer.h"
#include "JarManifest.h"
#include "PeHeaders.h"
#include "PeResources.h"
#include "RuntimeRelease.h"
#include "ShellTypes.h"
#include "SysInfo.h"
#include "VersionBlock.h"
#include "WxsWriter.h"
#include "ZipReader.h"

namespace {

using tstrings::quoted;

bool isInsideOrSame(const tstring& path, const tstring& folder) {
    const tstring p = tstrings::toLower(FileUtils::stripTrailingSeparators(path));
    const tstring f = tstrings::toLower(FileUtils::stripTrailingSeparators(folder));
    // The separator after the folder keeps siblings apart: C:\app2\x starts with C:\app but not
    // with C:\app\, so it is not inside.
    return p == f || tstrings::startsWith(p, f + FileUtils::preferredSeparator);
}

// Either folder may be the outer one, so both directions are tested: C:\out and C:\out\lib overlap
// whichever comes first.
bool overlaps(const tstring& a, const tstring& b) {
    return isInsideOrSame(a, b) || isInsideOrSame(b, a);
}

// Copying a folder that holds the image would copy the image into itself, and an image inside
// an input changes that input; an output reached through a link into the folder is inside it
// all the same.
void checkOutsideImage(const tstring& imageDir, const tstring& folder, const tstring& input) {
    // Kept apart from the resolved test so that the message names the resolved paths only when the
    // paths as given do not show the clash.
    const bool plain = overlaps(imageDir, folder);
    const tstring resolvedImage = FileTree::resolvedPath(imageDir);
    const tstring resolvedFolder = FileTree::resolvedPath(folder);
    if (plain || overlaps(resolvedImage, resolvedFolder)) {
        tstrings::Builder message;
        message << "The image folder " << quoted(imageDir)
                << " would lie inside or around the folder of " << input << ", " << quoted(folder);
        if (!plain) {
            message << " (through links they are " << quoted(resolvedImage) << " and "
                    << quoted(resolvedFolder) << ")";
        }
        THROW_ERROR(message << ": choose an --output outside it");
    }
}

// An empty path means that the option was not given. It stays empty, so later empty() tests still
// see that.
tstring absolute(const tstring& path) {
    return path.empty() ? path : FileUtils::toAbsolutePath(path);
}

void requireFile(const tstring& path, const wchar_t* option, const char* what) {
    if (!FileTree::isFile(path)) {
        THROW_ERROR(tstrings::Builder() << "The " << what << " " << quoted(path)
                                        << " does not exist or is not a file: check " << option);
    }
}

void requireFolder(const tstring& path, const wchar_t* option, const char* what) {
    if (!FileTree::isDirectory(path)) {
        THROW_ERROR(tstrings::Builder() << "The " << what << " " << quoted(path)
                                        << " does not exist or is not a folder: check " << option);
    }
}

// Takes bin\jli.dll as the mark of a Java runtime. The folder, the file and the file's headers are
// tested in that order, so the message names the first thing that is wrong.
void checkRuntime(const tstring& runtime) {
    requireFolder(runtime, L"--runtime", "runtime folder");
    const tstring jli = FileUtils::PathBuilder(runtime) << L"bin" << L"jli.dll";
    if (!FileTree::isFile(jli)) {
        THROW_ERROR(tstrings::Builder()
                    << "The runtime folder " << quoted(runtime)
                    << " has no bin\\jli.dll: give --runtime a Java runtime image "
                       "(a JDK, or a runtime made with jlink)");
    }
    // A runtime for another processor has the same file names and passes the tests above; only the
    // headers tell it apart.
    const PeHeaders headers = readPeHeaders(FileTree::readBytes(jli));
    if (!headers.valid || !headers.isDll || headers.machine != PeHeaders::machineAmd64) {
        THROW_ERROR(tstrings::Builder() << "The runtime's " << quoted(jli)
                                        << " is not a 64-bit x86 Windows library: give --runtime a "
                                           "Java runtime for 64-bit Windows");
    }
}

// Looks beside the running program, not in the current folder. The result still goes through
// checkLauncher, which reports it when it is missing.
tstring defaultLauncher(bool console) {
    const tstring dir = FileUtils::dirName(SysInfo::getProcessModulePath());
    return FileUtils::joinPath(dir, console ? L"launcher-console.exe" : L"launcher.exe");
}

// Whether the launcher is a console program; a windowed one given for --console is refused.
bool checkLauncher(const tstring& launcher, bool console) {
    requireFile(launcher, L"--launcher", "launcher");
    const PeHeaders headers = readPeHeaders(FileTree::readBytes(launcher));
    if (!headers.valid || headers.isDll || headers.machine != PeHeaders::machineAmd64) {
        THROW_ERROR(tstrings::Builder() << "The launcher " << quoted(launcher)
                                        << " is not a 64-bit Windows executable: check --launcher");
    }
    // The launcher's own subsystem decides the result, not the option: a console launcher given
    // without --console is accepted and returns true. The reverse, --console with a windowed
    // launcher, is refused below.
    const bool consoleExe = headers.subsystem == PeHeaders::subsystemWindowsConsole;
    if (!consoleExe && headers.subsystem != PeHeaders::subsystemWindowsGui) {
        THROW_ERROR(tstrings::Builder()
                    << "The launcher " << quoted(launcher)
                    << " is neither a windowed nor a console program (its subsystem is "
                    << static_cast<uint32_t>(headers.subsystem) << "): check --launcher");
    }
    if (console && !consoleExe) {
        THROW_ERROR(tstrings::Builder()
                    << "The launcher " << quoted(launcher)
                    << " is a windowed program (GUI subsystem), but --console asks for a console "
                       "launcher: give a console launcher, or leave out --console");
    }
    return consoleExe;
}

// The drive or share an absolute path starts with ("C:\\", "\\\\server\\share\\"), or an
// empty text for any other form.
tstring rootOf(const tstring& path) {
    // C:\out\app gives its first three characters, C:\. C:out has no separator after the colon, is
    // no absolute path, and ends in the empty result.
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
        return path.substr(0, 3);
    }
    if (tstrings::startsWith(path, L"\\\\") && !tstrings::startsWith(path, L"\\\\?\\") &&
        !tstrings::startsWith(path, L"\\\\.\\")) {
        // In \\server\share\dir the search skips the two leading separators and finds the one at
        // index 8; the next, at index 14, ends the share, so 15 characters are returned.
        // \\server\share has no such end and gets a separator added, while \\server alone names no
        // share and gives an empty text.
        const size_t server = path.find(L'\\', 2);
        if (server == tstring::npos) {
            return tstring();
        }
        const size_t share = path.find(L'\\', server + 1);
        return share == tstring::npos ? path + L"\\" : path.substr(0, share + 1);
    }
    return tstring();
}

// Looks only at the drive or share, since the output folder itself need not exist yet. A path
// whose root rootOf cannot tell passes without a check here.
void checkOutputRoot(const tstring& output) {
    const tstring root = rootOf(output);
    if (root.empty() || FileTree::isDirectory(root)) {
        return;
    }
    // A root that is not empty has one of two forms, and index 1 tells them apart: a colon for a
    // drive, a backslash for a share.
    if (root[1] == L':') {
        THROW_ERROR(tstrings::Builder()
                    << "The output " << quoted(output) << " is on the drive " << root.substr(0, 2)
                    << ", which does not exist: give --output a folder on a drive that exists");
    }
    THROW_ERROR(tstrings::Builder()
                << "The output " << quoted(output) << " is on the share "
                << quoted(FileUtils::stripTrailingSeparators(root))
                << ", which cannot be reached: check the share's name and the network, or give "
                   "--output a folder elsewhere");
}

bool isJar(const tstring& path) {
    return tstrings::endsWith(tstrings::toLower(path), L".jar");
}

// A jar of the library folder and the file it is.
struct LibraryJar {
    tstring place; // relative to the library folder
    // Taken with links followed, so two names for one file carry equal ids; planMainJarPlace and
    // planLibraries match jars by it instead of by path.
    FileTree::FileId id;
};

// Callers pass the place the jar gets in app\, not the path it was read from, because that place
// is what the configuration names.
void checkJarPath(const tstring& relative) {
    refuseLauncherMacro("jar", relative, "rename it");
    // Windows separates class path entries with ';', so a;b.jar would be read as the two entries a
    // and b.jar.
    if (relative.find(L';') != tstring::npos) {
        THROW_ERROR(tstrings::Builder() << "The jar " << quoted(relative)
                                        << " has ';' in its name, which a class path cannot carry: "
                                           "rename it");
    }
}

// The path with "." and ".." folded in; no value when it climbs out of where it starts.
std::optional<tstring> foldedRelative(const tstring& path) {
    // Works on the text alone: lib\..\conf\x gives conf\x, while lib\..\..\x meets a ".." with
    // nothing left to drop and gives no value. A path that folds away entirely, such as lib\..,
    // gives an empty text, which is still a value and stands for the starting folder.
    tstring_array parts;
    // The bound is inclusive, and a separator that is not found becomes the path's length, so the
    // last part is handled like the others; pos is then size + 1 and ends the loop. An empty path
    // makes one pass with an empty part.
    for (size_t pos = 0; pos <= path.size();) {
        const size_t end = std::min(path.find(FileUtils::preferredSeparator, pos), path.size());
        const tstring part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part == L"..") {
            if (parts.empty()) {
                return std::nullopt;
            }
            parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
    }
    tstring folded;
    for (const tstring& part : parts) {
        folded = FileUtils::joinPath(folded, part);
    }
    return folded;
}

// Every file and empty folder below the folder, at the same relative place below place in app\.
std::vector<AppFile> treeFiles(const tstring& folder, const tstring& place, const tstring& input) {
    // The input names the option that brings the files and stays with each of them for later
    // messages. An empty place puts the tree directly in app\, as makePlan does for --content.
    std::vector<AppFile> files;
    const FileTree::Listing listing = FileTree::listTree(folder);
    for (const tstring& file : listing.files) {
        files.push_back(
            {FileUtils::joinPath(place, file), FileUtils::joinPath(folder, file), input});
    }
    // A file implies its parent folders by its path, but an empty folder has no file to imply it,
    // so it gets an entry of its own with the last flag set.
    for (const tstring& empty : listing.emptyFolders) {
        files.push_back(
            {FileUtils::joinPath(place, empty), FileUtils::joinPath(folder, empty), input, true});
    }
    return files;
}

void append(std::vector<AppFile>& files, const std::vector<AppFile>& more) {
    files.insert(files.end(), more.begin(), more.end());
}

// What a folder holds, for a message: its first few names.
tstring someNamesIn(const tstring& folder) {
    const tstring_array names = FileTree::entryNames(folder);
    if (names.empty()) {
        return L"nothing";
    }
    // With 7 names the text lists five and ends in "and 2 more"; with five or fewer that ending is
    // left out.
    const size_t shown = std::min<size_t>(names.size(), 5);
    tstrings::Builder text;
    for (size_t i = 0; i < shown; ++i) {
        text << (i == 0 ? "" : ", ") << quoted(names[i]);
    }
    if (names.size() > shown) {
        text << " and " << static_cast<uint64_t>(names.size() - shown) << " more";
    }
    return text.text();
}

// Decides whether the image folder may be made or replaced, and records a replacement in the plan.
// Without --force anything that exists there is refused; with it, only a real folder that holds
// the image marker passes.
void checkImageFolder(PackPlan& plan) {
    // Tested before anything else, so a link is refused even with --force and even when it leads
    // to an image with the marker.
    if (FileTree::isLink(plan.imageDir)) {
        THROW_ERROR(tstrings::Builder()
                    << "The image folder " << quoted(plan.imageDir) << " is a link to "
                    << quoted(FileTree::resolvedPath(plan.imageDir))
                    << ": replacing it would change what it points to. Remove the link, or "
                       "choose another --output or --name");
    }
    if (FileTree::exists(plan.imageDir)) {
        if (!plan.options.force) {
            THROW_ERROR(tstrings::Builder()
                        << "The image folder " << quoted(plan.imageDir)
                        << " exists already: give --force to replace it, or choose "
                           "another --output or --name");
        }
        // Only what this command made may go: a project folder of the same name may not.
        if (!FileTree::isDirectory(plan.imageDir)) {
            THROW_ERROR(tstrings::Builder()
                        << "The image folder " << quoted(plan.imageDir)
                        << " exists and is not a folder, so --force does not replace it: remove "
                           "it yourself if it may go, or choose another --output or --name");
        }
        if (!holdsImageMarker(plan.imageDir)) {
            THROW_ERROR(tstrings::Builder()
                        << "The folder " << quoted(plan.imageDir)
                        << " exists and is no image made by tarnwick-pack (it has no app\\"
                        << imageMarkerName << "), so --force does not replace it; it holds "
                        << someNamesIn(plan.imageDir)
                        << ". Remove it yourself if it may go, or choose another --output or "
                           "--name");
        }
        plan.replacing = true;
        // Keeps the identity of the folder that passed the tests above, not just its path.
        plan.replacedId = FileTree::fileId(plan.imageDir);
    }
    if (FileTree::isFile(plan.options.output)) {
        THROW_ERROR(tstrings::Builder() << "The output " << quoted(plan.options.output)
                                        << " is a file: give --output a folder");
    }
}

// With --force an existing installer is replaced only when it is one: a file (no link) that
// starts as every Windows Installer database does, a compound file.
void checkInstallerTarget(const PackPlan& plan) {
    const tstring installer = installerPath(plan.options);
    // Judges only when an installer is asked for, --force is given and something lies at its path;
    // otherwise it returns without looking further.
    if (!plan.options.msi || !plan.options.force || !FileTree::exists(installer)) {
        return;
    }
    const std::string compoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // A link does not count as a file here, even when it leads to a real installer.
    const bool file = !FileTree::isLink(installer) && FileTree::isFile(installer);
    // The size first: a special file planted there is never read.
    if (!file || FileTree::fileSize(installer) < compoundFile.size() ||
        FileTree::readBytes(installer).compare(0, compoundFile.size(), compoundFile) != 0) {
        THROW_ERROR(tstrings::Builder()
                    << "The installer path " << quoted(installer) << " holds "
                    << (FileTree::isLink(installer)        ? "a link"
                        : FileTree::isDirectory(installer) ? "a folder"
                                                           : "a file that is no installer")
                    << ", so --force does not replace it: remove it yourself if it may go, or "
                       "choose another --output, --name or --version");
    }
}

// What the run makes and may replace, as given and with links followed.
struct MadePath {
    tstring path;
    // Resolved once by checkInputsOutsideOutputs, since the same few outputs are compared with
    // each input.
    tstring resolved;
    const char* what;
};

// No input may lie in or be the image folder or the installer, as given or with links
// followed: the run would replace it, or put it into what it makes.
void checkInputOutside(const std::vector<MadePath>& made, const tstring& input,
                       const tstring& what) {
    // Refuses an input at or below an output. The opposite case, an input folder around the image,
    // is left to checkOutsideImage.
    const tstring resolvedInput = FileTree::resolvedPath(input);
    for (const MadePath& output : made) {
        const bool plain = isInsideOrSame(input, output.path);
        if (!plain && !isInsideOrSame(resolvedInput, output.resolved)) {
            continue;
        }
        tstrings::Builder message;
        // The input is known to lie in the output by now, so if the output also lies in the input,
        // the two are the same path and the message says "be". For the image C:\out\App and the
        // jar C:\out\App\a.jar it says "hold".
        message << "The " << output.what << " " << quoted(output.path) << " would "
                << (isInsideOrSame(output.resolved, resolvedInput) ? "be " : "hold ") << what
                << ", " << quoted(input);
        if (!plain) {
            message << " (through links they are " << quoted(output.resolved) << " and "
                    << quoted(resolvedInput) << ")";
        }
        THROW_ERROR(message << ", which the run would replace: choose another --output or "
                               "--name, or keep the inputs outside it");
    }
}

// Every file the run reads, and every folder it reads from, lies outside what it makes.
void checkInputsOutsideOutputs(const PackPlan& plan) {
    const PackOptions& o = plan.options;
    std::vector<MadePath> made = {
        {plan.imageDir, FileTree::resolvedPath(plan.imageDir), "image folder"}};
    if (o.msi) {
        const tstring installer = installerPath(o);
        made.push_back({installer, FileTree::resolvedPath(installer), "installer"});
    }
    // Pairs each path with its option, so the message can name the option. The launcher comes from
    // the plan and not from the options, which covers the default launcher too.
    const std::pair<const wchar_t*, const tstring*> inputs[] = {
        {L"--jar", &o.jar},
        {L"--lib-dir", &o.libDir},
        {L"--module-path", &o.modulePath},
        {L"--runtime", &o.runtime},
        {L"--icon", &o.icon},
        {L"--splash", &o.splash},
        {L"--launcher", &plan.launcher},
        {L"--sign-cert", &o.signCert},
        {L"--sign-key", &o.signKey},
        {L"--sign-pkcs12", &o.signPkcs12},
    };
    for (const auto& input : inputs) {
        // An option that was not given is empty and skipped. The signing files are still as the
        // user typed them, since makePlan does not convert them, so absolute is needed here.
        if (!input.second->empty()) {
            checkInputOutside(made, absolute(*input.second),
                              L"the file or folder of " + tstring(input.first));
        }
    }
    for (const tstring& content : o.content) {
        checkInputOutside(made, content, L"the folder of --content");
    }
    for (const tstring& file : o.argumentFiles) {
        checkInputOutside(made, absolute(file), L"the argument file @" + file);
    }
    // Single files are tested too, because a file that is itself a link may lead into an output
    // although its folder lies outside. The configuration and the marker have an empty source and
    // nothing to test.
    for (const AppFile& file : plan.appFiles.files()) {
        if (!file.source.empty()) {
            checkInputOutside(made, file.source, L"a file of " + file.input);
        }
    }
}

// Programs that know no longer paths open at most this many characters on Windows.
const size_t longestPath = 259;

// Finds the longest path the finished image would hold and tests that one alone, since no other
// can be longer. The runtime tree must be listed before this runs; with --link-runtime it is empty
// and adds nothing.
void checkPathLengths(const PackPlan& plan) {
    tstring longest = FileUtils::joinPath(plan.imageDir, plan.options.name + L".exe");
    const auto consider = [&longest](const tstring& path) {
        if (path.size() > longest.size()) {
            longest = path;
        }
    };
    const tstring appDir = FileUtils::joinPath(plan.imageDir, L"app");
    for (const AppFile& file : plan.appFiles.files()) {
        consider(FileUtils::joinPath(appDir, file.place));
    }
    const tstring runtimeDir = FileUtils::joinPath(plan.imageDir, L"runtime");
    for (const tstring_array* paths : {&plan.runtimeTree.files, &plan.runtimeTree.emptyFolders}) {
        for (const tstring& path : *paths) {
            consider(FileUtils::joinPath(runtimeDir, path));
        }
    }
    // The limit itself is allowed: 259 characters pass and 260 are refused. The usual Windows
    // limit of 260 counts the closing null as well.
    if (longest.size() > longestPath) {
        THROW_ERROR(tstrings::Builder() << "The image would hold a path of " << longest.size()
                                        << " characters, more than the " << longestPath
                                        << " that Windows programs can open: " << quoted(longest)
                                        << ". Choose a shorter --output or --name");
    }
}

// Every file and folder the image will hold, by its path in the image.
std::vector<ImageEntry> imageEntries(const PackPlan& plan) {
    // The launcher comes first, under the application's name instead of its own. Generated files
    // keep their empty source, and a linked runtime adds no entries because its tree was not
    // listed.
    std::vector<ImageEntry> entries = {{plan.options.name + L".exe", plan.launcher}};
    const tstring app = L"app";
    for (const AppFile& file : plan.appFiles.files()) {
        entries.push_back({FileUtils::joinPath(app, file.place), file.source, file.emptyFolder});
    }
    const tstring& runtime = plan.options.runtime;
    const tstring runtimeDir = L"runtime";
    for (const tstring& file : plan.runtimeTree.files) {
        entries.push_back(
            {FileUtils::joinPath(runtimeDir, file), FileUtils::joinPath(runtime, file)});
    }
    for (const tstring& folder : plan.runtimeTree.emptyFolders) {
        entries.push_back(
            {FileUtils::joinPath(runtimeDir, folder), FileUtils::joinPath(runtime, folder), true});
    }
    return entries;
}

// Names that wixl cannot carry into the installer, refused before anything is made.
void checkInstallerNames(const PackPlan& plan) {
    // The input is passed only for the message. wxsProblemWith answers with a reason as text, and
    // an empty answer means that the path can be carried.
    const auto check = [](const tstring& path, const tstring& input) {
        const std::string problem = wxsProblemWith(path);
        if (!problem.empty()) {
            THROW_ERROR(tstrings::Builder() << "The file " << quoted(path) << " (of " << input
                                            << ") cannot go into the installer: " << problem
                                            << ". Rename it, or leave out --msi");
        }
    };
    for (const AppFile& file : plan.appFiles.files()) {
        check(FileUtils::joinPath(L"app", file.place), file.input);
    }
    for (const tstring_array* paths : {&plan.runtimeTree.files, &plan.runtimeTree.emptyFolders}) {
        for (const tstring& path : *paths) {
            check(FileUtils::joinPath(L"runtime", path), L"--runtime");
        }
    }
}

// Turns a ZipError into a message that names --jar; other exceptions pass through unchanged. The
// case of a jar with no manifest is left to planMainClass, which tells it by manifest.present.
JarManifest mainJarManifest(const tstring& jar) {
    try {
        return readJarManifest(jar);
    } catch (const ZipError& e) {
        THROW_ERROR(tstrings::Builder()
                    << "The main jar " << quoted(jar) << " cannot be read as a jar: " << e.what()
                    << ". Check --jar");
    }
}

// The launcher takes the runtime's version from its release file, and without a version of 13
// or later it uses no class-data archive at all.
void warnWithoutArchiveVersion(PackPlan& plan, const tstring& runtime) {
    const tstring release = FileUtils::joinPath(runtime, L"release");
    std::string text;
    // Remembers a failed read: the text is empty then and would otherwise be reported as a release
    // file without JAVA_VERSION. The failure costs a warning and does not end the run.
    bool read = true;
    try {
        text = FileTree::readBytes(release);
    } catch (const std::runtime_error&) {
        read = false;
    }
    const tstring version = RuntimeRelease::javaVersion(text);
    const tstring unused = L"--class-data-archive has no effect with this runtime: ";
    if (!read) {
        plan.warnings.push_back(unused + quoted(release) +
                                L" cannot be read, and the launcher takes the runtime's "
                                L"version from it: give a runtime image with its release file");
    } else if (RuntimeRelease::featureVersion(version) < 13) {
        // Feature version 11, for example, is below 13 and warns, while 13 and later add nothing.
        // The text tells a missing JAVA_VERSION from one that is too old.
        plan.warnings.push_back(
            unused + L"its release file names " +
            (version.empty() ? L"no JAVA_VERSION" : L"JAVA_VERSION " + quoted(version)) +
            L", and an archive needs a runtime of version 13 or later");
    }
}

// Without --main-class an executable jar starts with -jar, where the JVM takes no class path:
// with libraries its main class starts on the class path, the main jar first.
void planMainClass(PackPlan& plan, const JarManifest& manifest) {
    // Reads plan.libJars, so planLibraries must have run. It is an error only when --main-class,
    // the module and the manifest all name nothing to start.
    const PackOptions& o = plan.options;
    if (o.mainClass.empty() && o.module.empty() && manifest.mainClass.empty()) {
        THROW_ERROR(tstrings::Builder()
                    << "The main jar " << quoted(o.jar)
                    << (manifest.present ? " has no Main-Class in its manifest"
                                         : " has no manifest")
                    << ", so it names no main class: give the main class with --main-class");
    }
    plan.mainClass = o.mainClass;
    // With libraries the manifest's class is taken over, and the test above has made sure that it
    // is not empty. Without libraries mainClass stays empty, which tells makeCfg to start the jar
    // itself.
    if (o.mainClass.empty() && o.module.empty() && !plan.libJars.empty()) {
        plan.mainClass = manifest.mainClass;
    }
    // True for each start other than -jar, the only one in which these attributes take effect, so
    // each of them is reported as lost.
    if (!plan.mainClass.empty() || !o.module.empty()) {
        for (const tstring& attribute : manifest.jarModeOnly) {
            plan.warnings.push_back(
                L"The main jar's manifest has \"" + attribute +
                L"\", which the JVM honours only for a jar started with -jar; the image "
                L"starts the application from its class path, so give the same with "
                L"--java-option");
        }
    }
}

// The JVM resolves the main jar's Class-Path beside it: those files keep their place.
std::vector<AppFile> classPathFiles(const PackPlan& plan, const JarManifest& manifest,
                                    tstring_array& warnings) {
    // The files are returned and not added to the plan, because planLibraries must know their
    // places first to avoid copying a library twice. mainJarPlace and classPathBase must be set
    // before the call.
    std::vector<AppFile> files;
    for (const ClassPathEntry& entry : manifest.classPath) {
        const tstring said =
            L"The main jar's manifest has " + quoted(entry.text) + L" on its Class-Path";
        // An empty relative path marks an entry the image cannot carry. It costs a warning, and
        // the remaining entries are still handled.
        if (entry.relative.empty()) {
            warnings.push_back(said + L", a path or URL outside the image: the image does not "
                                      L"carry it, and the application finds it only where that "
                                      L"path exists on the user's machine");
            continue;
        }
        const std::optional<tstring> place = foldedRelative(
            FileUtils::joinPath(FileUtils::dirName(plan.mainJarPlace), entry.relative));
        if (!place) {
            THROW_ERROR(tstrings::Builder()
                        << said << ", which would lie outside app\\ in the image: keep the "
                        << "files of the Class-Path beside or below the main jar");
        }
        // The place is reckoned from where the jar will lie in the image, the source from where it
        // lies on disk, so the file keeps the same position relative to the jar.
        const tstring source = FileUtils::stripTrailingSeparators(
            absolute(FileUtils::joinPath(plan.classPathBase, entry.relative)));
        // A folder brings its whole tree, so it is first checked against the image folder and only
        // then listed.
        if (FileTree::isDirectory(source)) {
            checkOutsideImage(plan.imageDir, source, L"the main jar's Class-Path");
            append(files, treeFiles(source, *place, L"Class-Path"));
        } else if (FileTree::isFile(source)) {
            files.push_back({*place, source, L"Class-Path"});
        } else {
            THROW_ERROR(tstrings::Builder()
                        << said << ", but " << quoted(source)
                        << " does not exist: put it there, or build the jar without it");
        }
    }
    return files;
}

std::vector<LibraryJar> libraryJars(const tstring& libDir) {
    std::vector<LibraryJar> jars;
    // No --lib-dir simply means no libraries. With one, files that are not jars are passed over
    // without a message.
    if (libDir.empty()) {
        return jars;
    }
    requireFolder(libDir, L"--lib-dir", "library folder");
    for (const tstring& file : FileTree::listFiles(libDir)) {
        if (isJar(file)) {
            // A link that leads nowhere is listed too, and has no file to be.
            const tstring path = FileUtils::joinPath(libDir, file);
            requireFile(path, L"--lib-dir", "library");
            jars.push_back({file, FileTree::targetId(path)});
        }
    }
    return jars;
}

// Build tools put the main jar among its libraries (reached there through whatever path): it
// keeps its place there, and of two names there for it the one it was given by.
void planMainJarPlace(PackPlan& plan, const std::vector<LibraryJar>& libraries) {
    const PackOptions& o = plan.options;
    const FileTree::FileId id = FileTree::targetId(o.jar);
    const tstring name = tstrings::toLower(FileUtils::baseName(o.jar));
    const LibraryJar* found = nullptr;
    for (const LibraryJar& jar : libraries) {
        // The first match is taken, and a later one replaces it only if its file name equals that
        // of --jar, ignoring case. When a.jar and app.jar are one file and --jar ends in App.jar,
        // app.jar is chosen in whichever order they are listed.
        if (jar.id == id && (!found || tstrings::toLower(FileUtils::baseName(jar.place)) == name)) {
            found = &jar;
        }
    }
    // mainJarPlace is relative to app\, classPathBase is a folder on disk. Both follow the name
    // found in the library folder, so Class-Path entries are looked for beside that name and not
    // beside the path given to --jar.
    plan.mainJarPlace = found ? found->place : FileUtils::baseName(o.jar);
    plan.classPathBase =
        FileUtils::dirName(found ? FileUtils::joinPath(o.libDir, found->place) : o.jar);
}

// Each library once on the class path: one that another input brings too (the main jar, the
// manifest's Class-Path, a content folder) is copied once, at that input's place, which the
// class path names; two names in the library folder for one file are one library.
void planLibraries(PackPlan& plan, const std::vector<LibraryJar>& libraries,
                   const std::vector<AppFile>& others) {
    // placed tells where another input puts a file in app\, and listed holds the files already on
    // the class path. The main jar enters both at once, so finding it in the library folder does
    // not list it a second time; makeCfg writes it itself.
    std::map<FileTree::FileId, tstring> placed;
    std::set<FileTree::FileId> listed;
    if (!plan.options.jar.empty()) {
        const FileTree::FileId mainJar = FileTree::targetId(plan.options.jar);
        placed[mainJar] = plan.mainJarPlace;
        listed.insert(mainJar);
    }
    if (!libraries.empty()) {
        // Only a jar goes on the class path; the rest of a large content folder is not looked at.
        for (const AppFile& file : others) {
            if (!file.emptyFolder && isJar(file.place)) {
                // emplace keeps an entry that is already there, so the main jar's place wins over
                // the others, and the Class-Path wins over a content folder because makePlan
                // passes it first.
                placed.emplace(FileTree::targetId(file.source), file.place);
            }
        }
    }
    for (const LibraryJar& jar : libraries) {
        // A second insert of the same id fails, so the first name listed for a file is kept and
        // the main jar is passed over.
        if (!listed.insert(jar.id).second) {
            continue;
        }
        const auto elsewhere = placed.find(jar.id);
        const tstring& place = elsewhere != placed.end() ? elsewhere->second : jar.place;
        checkJarPath(place);
        // Copied from the library folder only when no other input brings the file. If a content
        // folder brings the same file as libs\a.jar, the class path names libs\a.jar and no second
        // copy is planned.
        if (elsewhere == placed.end()) {
            plan.appFiles.add(jar.place, FileUtils::joinPath(plan.options.libDir, jar.place),
                              L"--lib-dir");
        }
        plan.libJars.push_back(place);
    }
}

// A plain executable jar gets mainjar alone; a main class gets mainclass and one classpath entry
// for each jar; a module gets mainmodule and modulepath besides any jars. It reads settled values,
// so it runs after planLibraries and planMainClass.
std::string makeCfg(const PackPlan& plan) {
    const PackOptions& o = plan.options;
    tstring_array jars;
    if (!o.jar.empty()) {
        jars.push_back(plan.mainJarPlace);
    }
    // The JVM searches the class path in order, so with the main jar first its classes win over
    // classes of the same name in a library.
    jars.insert(jars.end(), plan.libJars.begin(), plan.libJars.end());

    CfgWriter cfg;
    cfg.section(SectionName::Application);
    // For a main jar with libraries and no module, planMainClass has filled in mainClass, so no
    // library is lost by taking this branch.
    if (plan.mainClass.empty() && o.module.empty()) {
        cfg.property(PropertyName::mainjar, L"$APPDIR\\" + imagePath(plan.mainJarPlace));
    } else {
        if (!plan.mainClass.empty()) {
            cfg.property(PropertyName::mainclass, plan.mainClass);
        }
        for (const tstring& jar : jars) {
            cfg.property(PropertyName::classpath, L"$APPDIR\\" + imagePath(jar));
        }
    }
    if (!o.module.empty()) {
        cfg.property(PropertyName::mainmodule, o.module);
        // The folder mods is where makePlan places the --module-path tree; the two names must stay
        // the same.
        cfg.property(PropertyName::modulepath, L"$APPDIR\\mods");
    }
    // A linked runtime is named by its absolute path on disk. A copied one lies in the image's own
    // runtime folder and gets no entry.
    if (o.linkRuntime) {
        cfg.property(PropertyName::runtime, o.runtime);
    }
    if (!o.splash.empty()) {
        // The bare file name is enough, because makePlan places the splash image directly in app\.
        cfg.property(PropertyName::splash, L"$APPDIR\\" + FileUtils::baseName(o.splash));
    }
    if (!o.classDataArchive.empty()) {
        cfg.property(PropertyName::classDataArchive, o.classDataArchive);
    }
    if (o.userJavaOptions) {
        cfg.property(PropertyName::userJavaOptions, L"true");
    }
    if (o.logOutput) {
        cfg.property(PropertyName::logOutput, L"true");
    }
    if (!o.javaOptions.empty()) {
        cfg.section(SectionName::JavaOptions);
        for (const tstring& option : o.javaOptions) {
            cfg.property(PropertyName::javaOptions, option);
        }
    }
    if (!o.defaultArgs.empty()) {
        cfg.section(SectionName::ArgOptions);
        for (const tstring& arg : o.defaultArgs) {
            cfg.property(PropertyName::arguments, arg);
        }
    }
    return cfg.text();
}

} // namespace

PackPlan makePlan(const PackOptions& given) {
    PackPlan plan;
    // Refers to the plan's own copy, so the helpers see the absolute paths through plan.options
    // while the caller's options stay as they were.
    PackOptions& o = plan.options;
    o = given;
    o.jar = absolute(o.jar);
    o.libDir = absolute(o.libDir);
    o.modulePath = absolute(o.modulePath);
    o.runtime = FileUtils::stripTrailingSeparators(absolute(o.runtime));
    o.output = FileUtils::stripTrailingSeparators(absolute(o.output));
    o.icon = absolute(o.icon);
    o.splash = absolute(o.splash);
    for (tstring& content : o.content) {
        content = FileUtils::stripTrailingSeparators(absolute(content));
    }
    // The chosen path goes into plan.launcher, which later steps read; o.launcher keeps what was
    // given.
    plan.launcher = o.launcher.empty() ? defaultLauncher(o.console) : absolute(o.launcher);
    plan.imageDir = FileUtils::joinPath(o.output, o.name);
    refuseLauncherMacro("image folder", plan.imageDir, "choose another --output");
    checkOutputRoot(o.output);

    plan.consoleLauncher = checkLauncher(plan.launcher, o.console);
    // These two files are generated, so they have an empty source, and checkInputsOutsideOutputs
    // skips them by that.
    plan.appFiles.add(o.name + L".cfg", tstring(), L"the launcher config file");
    plan.appFiles.add(imageMarkerName, tstring(), L"the image's marker");
    JarManifest manifest;
    if (!o.jar.empty()) {
        requireFile(o.jar, L"--jar", "main jar");
        manifest = mainJarManifest(o.jar);
    }
    // Listed before the main jar is placed, because the jar may be one of the libraries and then
    // takes its place from there.
    const std::vector<LibraryJar> libraries = libraryJars(o.libDir);
    std::vector<AppFile> classPath;
    // Held back so that these warnings follow those of planMainClass, which cannot run until the
    // libraries are planned.
    tstring_array classPathWarnings;
    if (!o.jar.empty()) {
        planMainJarPlace(plan, libraries);
        checkJarPath(plan.mainJarPlace);
        plan.appFiles.add(plan.mainJarPlace, o.jar, L"--jar");
        classPath = classPathFiles(plan, manifest, classPathWarnings);
    }
    // Listed now because planLibraries must know which jars the content folders bring; the files
    // join the plan only further down.
    std::vector<AppFile> contents;
    for (const tstring& content : o.content) {
        requireFolder(content, L"--content", "content folder");
        append(contents, treeFiles(content, tstring(), L"--content"));
    }
    // The Class-Path files come first, since planLibraries keeps the first place it meets for a
    // file.
    std::vector<AppFile> placedElsewhere = classPath;
    append(placedElsewhere, contents);
    planLibraries(plan, libraries, placedElsewhere);
    if (!o.jar.empty()) {
        planMainClass(plan, manifest);
        plan.warnings.insert(plan.warnings.end(), classPathWarnings.begin(),
                             classPathWarnings.end());
        addAll(plan.appFiles, classPath);
    }
    if (!o.modulePath.empty()) {
        requireFolder(o.modulePath, L"--module-path", "module folder");
        plan.appFiles.reserveFolder(L"mods", o.modulePath, L"--module-path");
        addAll(plan.appFiles, treeFiles(o.modulePath, L"mods", L"--module-path"));
    }
    checkRuntime(o.runtime);
    if (!o.classDataArchive.empty()) {
        warnWithoutArchiveVersion(plan, o.runtime);
    }
    // Only a linked runtime has its path written into the configuration, so a copied one needs no
    // such check.
    if (o.linkRuntime) {
        refuseLauncherMacro("runtime folder", o.runtime,
                            "the image names it in its configuration; link a runtime at another "
                            "path, or leave out --link-runtime");
    }
    if (!o.icon.empty()) {
        requireFile(o.icon, L"--icon", "icon file");
        // Read here but used at the end, when the launcher is stamped.
        plan.icons = readIconImages(FileTree::readBytes(o.icon), o.icon);
    }
    if (!o.splash.empty()) {
        requireFile(o.splash, L"--splash", "splash screen image");
        refuseLauncherMacro("splash screen image", FileUtils::baseName(o.splash), "rename it");
        plan.appFiles.add(FileUtils::baseName(o.splash), o.splash, L"--splash");
    }
    // A file type's own icon lies in app\, where the registry names it.
    for (const tstring& value : o.fileTypes) {
        const FileType type = parseFileType(value);
        if (!type.icon.empty()) {
            const tstring icon = absolute(type.icon);
            requireFile(icon, L"--file-type", "file type icon");
            checkFileTypeIcon(FileTree::readBytes(icon), icon);
            plan.appFiles.add(typeIconPlace(type), icon, L"--file-type");
        }
    }
    addAll(plan.appFiles, contents);

    // These folders are read as a whole, so they are tested in both directions: with --lib-dir
    // C:\proj and --output C:\proj\out, the image would lie inside an input and is refused.
    const std::pair<const wchar_t*, const tstring*> inputFolders[] = {
        {L"--runtime", &o.runtime},
        {L"--lib-dir", &o.libDir},
        {L"--module-path", &o.modulePath},
    };
    // Holds pointers into the options, so o and the elements of o.content must not change while
    // this list is in use.
    std::vector<std::pair<const wchar_t*, const tstring*>> folders(std::begin(inputFolders),
                                                                   std::end(inputFolders));
    for (const tstring& content : o.content) {
        folders.push_back({L"--content", &content});
    }
    for (const auto& input : folders) {
        if (input.second && !input.second->empty()) {
            checkOutsideImage(plan.imageDir, *input.second, input.first);
        }
    }
    // Must follow the last addition to appFiles, because it tests the source of each planned file.
    // It comes before checkImageFolder, so a clash with an input is reported before any advice to
    // give --force.
    checkInputsOutsideOutputs(plan);
    checkImageFolder(plan);
    checkInstallerTarget(plan);
    // Must come before the path length and name checks, which read runtimeTree. A linked runtime
    // leaves the tree empty, so its files do not count there.
    if (!o.linkRuntime) {
        plan.runtimeTree = FileTree::listTree(o.runtime);
    }
    checkPathLengths(plan);
    // perMachine has a meaning only for an installer, so it is passed on only together with msi.
    checkImagePaths(imageEntries(plan), o.name, o.msi && o.perMachine);
    if (o.msi) {
        checkInstallerNames(plan);
    }

    plan.cfg = makeCfg(plan);
    const tstring exeName = o.name + L".exe";
    // The version goes in twice, parsed and as the text given. An empty description falls back to
    // the application's name.
    plan.version =
        versionBlock(parseVersion(o.version),
                     {{L"CompanyName", o.vendor},
                      {L"FileDescription", o.description.empty() ? o.name : o.description},
                      {L"FileVersion", o.version},
                      {L"InternalName", o.name},
                      {L"LegalCopyright", o.copyright},
                      {L"OriginalFilename", exeName},
                      {L"ProductName", o.name},
                      {L"ProductVersion", o.version}});
    // Stamped here, so that a launcher that cannot be stamped is refused before anything is
    // made.
    plan.exe =
        stampResources(FileTree::readBytes(plan.launcher), plan.launcher, plan.icons, plan.version);
    return plan;
}
