/*
 * Turns an application's jars, modules and Java runtime into an image folder with its own exe.
 * Control runs from runPackCommand() to packageApplication(), which has makePlan() check and
 * resolve the inputs into a Plan before anything is written. build() then fills a temporary folder
 * beside the final place from that Plan, two renames at most swap it in, and summarize() reports
 * on the result. The configuration text names files by where build() will put them, so makeCfg()
 * and build() must agree on folders and names.
 */
#include "Packager.h"

#include <cstdio>

#include "CfgWriter.h"
#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "IconFile.h"
#include "Log.h"
#include "PackReport.h"
#include "PeHeaders.h"
#include "SysInfo.h"
#include "Toolbox.h"
#include "VersionBlock.h"
#include "WinHeaders.h"
#include "WinResources.h"

namespace {

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

// Both paths must be absolute already. Case is ignored, and the separator added to the folder
// keeps C:\app2 from counting as inside C:\app, while C:\App\lib does.
bool isInsideOrSame(const tstring& path, const tstring& folder) {
    const tstring p = tstrings::toLower(FileUtils::stripTrailingSeparators(path));
    const tstring f = tstrings::toLower(FileUtils::stripTrailingSeparators(folder));
    return p == f || tstrings::startsWith(p, f + L"\\");
}

// An empty path means the option was not given, and must stay empty for the later empty() tests to
// work.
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

void checkRuntime(const tstring& runtime) {
    requireFolder(runtime, L"--runtime", "runtime folder");
    const tstring jli = FileUtils::PathBuilder(runtime) << L"bin" << L"jli.dll";
    if (!FileTree::isFile(jli)) {
        THROW_ERROR(tstrings::Builder()
                    << "The runtime folder " << quoted(runtime)
                    << " has no bin\\jli.dll: give --runtime a Java runtime image "
                       "(a JDK, or a runtime made with jlink)");
    }
    // A runtime for another processor has the same file names, so the library's header has to
    // tell; the one accepted machine type is the one checkLauncher() demands of the launcher.
    const PeHeaders headers = readPeHeaders(FileTree::readBytes(jli));
    if (!headers.valid || !headers.isDll || headers.machine != PeHeaders::machineAmd64) {
        THROW_ERROR(tstrings::Builder() << "The runtime's " << quoted(jli)
                                        << " is not a 64-bit x86 Windows library: give --runtime a "
                                           "Java runtime for 64-bit Windows");
    }
}

// Looks beside the running packager's exe, so the current folder does not matter.
tstring defaultLauncher(bool console) {
    const tstring dir = FileUtils::dirName(SysInfo::getProcessModulePath());
    return FileUtils::joinPath(dir, console ? L"launcher-console.exe" : L"launcher.exe");
}

void checkLauncher(const tstring& launcher) {
    requireFile(launcher, L"--launcher", "launcher");
    const PeHeaders headers = readPeHeaders(FileTree::readBytes(launcher));
    if (!headers.valid || headers.isDll || headers.machine != PeHeaders::machineAmd64) {
        THROW_ERROR(tstrings::Builder() << "The launcher " << quoted(launcher)
                                        << " is not a 64-bit Windows executable: check --launcher");
    }
    // Tested while planning, because build() stamps its copy of the launcher only as the last
    // step, after the whole runtime may have been copied.
    if (headers.signatureSize != 0) {
        THROW_ERROR(tstrings::Builder()
                    << "The launcher " << quoted(launcher)
                    << " carries a digital signature, which stamping the icon and version would "
                       "break: package with an unsigned launcher and sign the application's exe "
                       "after packaging");
    }
}

bool isJar(const tstring& path) {
    return tstrings::endsWith(tstrings::toLower(path), L".jar");
}

// Everything the image is made of, checked and resolved before anything is written.
struct Plan {
    // The given options with their paths made absolute; an option not given stays empty.
    PackOptions options;
    tstring launcher;
    // The final place, output\name. build() does not write here but to the folder it is handed.
    tstring imageDir;
    tstring_array libJars; // relative to the library folder
    // Empty when no icon was given; then only the version is announced as stamped.
    std::vector<IconImage> icons;
    std::string cfg;
    std::string version;
};

// Takes the path as it will stand below app\, so a ';' in a subfolder's name is refused too.
void checkJarPath(const tstring& relative) {
    if (relative.find(L';') != tstring::npos) {
        THROW_ERROR(tstrings::Builder() << "The jar " << quoted(relative)
                                        << " has ';' in its name, which a class path cannot carry: "
                                           "rename it");
    }
}

// Needs plan.libJars complete. With neither a main class nor a module, o.jar must be set, as its
// name becomes the main jar.
std::string makeCfg(const Plan& plan) {
    const PackOptions& o = plan.options;
    tstring_array jars;
    if (!o.jar.empty()) {
        jars.push_back(FileUtils::baseName(o.jar));
    }
    // The main jar goes in first, so its classes come before the libraries' on the class path:
    // app.jar with a.jar and b.jar gives three entries in that order.
    jars.insert(jars.end(), plan.libJars.begin(), plan.libJars.end());

    CfgWriter cfg;
    cfg.section(SectionName::Application);
    const bool mainJarStarts = o.mainClass.empty() && o.module.empty();
    if (mainJarStarts) {
        cfg.property(PropertyName::mainjar, L"$APPDIR\\" + FileUtils::baseName(o.jar));
    } else {
        if (!o.mainClass.empty()) {
            cfg.property(PropertyName::mainclass, o.mainClass);
        }
        // One property for each jar, relative to $APPDIR, so the image can be moved, as
        // packageApplication() itself does after building it.
        for (const tstring& jar : jars) {
            cfg.property(PropertyName::classpath, L"$APPDIR\\" + jar);
        }
    }
    if (!o.module.empty()) {
        cfg.property(PropertyName::mainmodule, o.module);
        // The folder name must stay the one build() copies the module folder to.
        cfg.property(PropertyName::modulepath, L"$APPDIR\\mods");
    }
    // A linked runtime is named by its absolute path and stays outside the image. Otherwise no
    // property is written and build() copies the runtime into runtime\.
    if (o.linkRuntime) {
        cfg.property(PropertyName::runtime, o.runtime);
    }
    if (!o.splash.empty()) {
        cfg.property(PropertyName::splash, L"$APPDIR\\" + FileUtils::baseName(o.splash));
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

// Resolves first, then checks, then derives the texts. Everything here only reads, so an error
// leaves the disk as it was.
Plan makePlan(const PackOptions& given) {
    Plan plan;
    // A reference into the plan: the changes below land in plan.options and leave the caller's
    // options alone.
    PackOptions& o = plan.options;
    o = given;
    o.jar = absolute(o.jar);
    o.libDir = absolute(o.libDir);
    o.modulePath = absolute(o.modulePath);
    o.runtime = FileUtils::stripTrailingSeparators(absolute(o.runtime));
    o.output = FileUtils::stripTrailingSeparators(absolute(o.output));
    o.icon = absolute(o.icon);
    o.splash = absolute(o.splash);
    plan.launcher = o.launcher.empty() ? defaultLauncher(o.console) : absolute(o.launcher);
    plan.imageDir = FileUtils::joinPath(o.output, o.name);

    checkLauncher(plan.launcher);
    if (!o.jar.empty()) {
        requireFile(o.jar, L"--jar", "main jar");
        checkJarPath(FileUtils::baseName(o.jar));
    }
    if (!o.libDir.empty()) {
        requireFolder(o.libDir, L"--lib-dir", "library folder");
        for (const tstring& file : FileTree::listFiles(o.libDir)) {
            // Other files in the library folder are passed over silently and never reach the
            // image.
            if (!isJar(file)) {
                continue;
            }
            checkJarPath(file);
            // Both jars would land on the same file in app\, and Windows ignores case: App.jar and
            // app.jar clash. A library in a subfolder, such as sub\app.jar, has its own place and
            // passes.
            if (!o.jar.empty() &&
                tstrings::toLower(file) == tstrings::toLower(FileUtils::baseName(o.jar))) {
                THROW_ERROR(tstrings::Builder()
                            << "The library folder " << quoted(o.libDir)
                            << " has a jar named like the "
                            << "main jar, " << quoted(file) << ": rename one of them");
            }
            plan.libJars.push_back(file);
        }
    }
    if (!o.modulePath.empty()) {
        requireFolder(o.modulePath, L"--module-path", "module folder");
    }
    checkRuntime(o.runtime);
    if (!o.icon.empty()) {
        requireFile(o.icon, L"--icon", "icon file");
        plan.icons = readIconImages(FileTree::readBytes(o.icon), o.icon);
    }
    if (!o.splash.empty()) {
        requireFile(o.splash, L"--splash", "splash screen image");
    }

    const std::pair<const wchar_t*, const tstring*> inputFolders[] = {
        {L"--runtime", o.linkRuntime ? nullptr : &o.runtime},
        {L"--lib-dir", &o.libDir},
        {L"--module-path", &o.modulePath},
    };
    for (const auto& input : inputFolders) {
        if (input.second && !input.second->empty() &&
            (isInsideOrSame(plan.imageDir, *input.second) ||
             isInsideOrSame(*input.second, plan.imageDir))) {
            THROW_ERROR(tstrings::Builder()
                        << "The image folder " << quoted(plan.imageDir)
                        << " would lie inside or around the folder of " << input.first << ", "
                        << quoted(*input.second) << ": choose an --output outside it");
        }
    }
    // A plain file of that name counts as well. Here it is only refused or allowed; the old image
    // is moved aside after the new one is built.
    if (FileUtils::pathExists(plan.imageDir) && !o.force) {
        THROW_ERROR(tstrings::Builder() << "The image folder " << quoted(plan.imageDir)
                                        << " exists already: give --force to replace it, or choose "
                                           "another --output or --name");
    }
    // An output that does not exist yet is fine, as it is created before the build.
    if (FileTree::isFile(o.output)) {
        THROW_ERROR(tstrings::Builder()
                    << "The output " << quoted(o.output) << " is a file: give --output a folder");
    }

    // Must follow the loop over the library folder, since makeCfg() reads the jars collected
    // there.
    plan.cfg = makeCfg(plan);
    const tstring exeName = o.name + L".exe";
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
    return plan;
}

// From 1048576 bytes on the size is in MiB: 1572864 gives 1.5 MiB, while 512 gives 0.5 KiB and 0
// gives 0.0 KiB.
tstring sizeText(uint64_t bytes) {
    wchar_t buffer[64];
    if (bytes >= 1024 * 1024) {
        swprintf(buffer, 64, L"%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else {
        swprintf(buffer, 64, L"%.1f KiB", static_cast<double>(bytes) / 1024.0);
    }
    return buffer;
}

// The folder is the temporary one, so nothing written here may hold its path; the configuration
// uses $APPDIR instead.
void build(const Plan& plan, const tstring& dir, PackReport& report) {
    const PackOptions& o = plan.options;
    const tstring appDir = FileUtils::joinPath(dir, L"app");
    const tstring exe = FileUtils::joinPath(dir, o.name + L".exe");

    report.phase(L"Copying the " + tstring(o.console ? L"console" : L"windowed") + L" launcher " +
                 quoted(plan.launcher));
    FileTree::copyFile(plan.launcher, exe);

    report.phase(L"Copying the application into app\\");
    FileTree::makeDirs(appDir);
    if (!o.jar.empty()) {
        FileTree::copyFile(o.jar, FileUtils::joinPath(appDir, FileUtils::baseName(o.jar)));
    }
    for (const tstring& jar : plan.libJars) {
        // The relative path is kept, so a library in a subfolder lands in the same subfolder of
        // app\, as its class path entry says.
        FileTree::copyFile(FileUtils::joinPath(o.libDir, jar), FileUtils::joinPath(appDir, jar));
    }
    if (!o.modulePath.empty()) {
        FileTree::copyTree(o.modulePath, FileUtils::joinPath(appDir, L"mods"));
    }
    if (!o.splash.empty()) {
        FileTree::copyFile(o.splash, FileUtils::joinPath(appDir, FileUtils::baseName(o.splash)));
    }

    report.phase(L"Writing app\\" + o.name + L".cfg");
    FileTree::writeBytes(FileUtils::joinPath(appDir, o.name + L".cfg"), plan.cfg);

    if (o.linkRuntime) {
        report.phase(L"Naming the runtime " + quoted(o.runtime) + L" in the configuration");
    } else {
        report.phase(L"Copying the runtime " + quoted(o.runtime) + L" into runtime\\");
        // The callback feeds the running count during what is usually the longest copy, and the
        // total returned ends it.
        const size_t files = FileTree::copyTree(o.runtime, FileUtils::joinPath(dir, L"runtime"),
                                                [&report](size_t copied) { report.count(copied); });
        report.endCount(files);
    }

    report.phase(L"Stamping the " + tstring(plan.icons.empty() ? L"" : L"icon and ") + L"version " +
                 o.version + L" into " + o.name + L".exe");
    // Changes the copy in the image; the launcher it came from stays untouched.
    stampResources(exe, plan.icons, plan.version);
}

// Reads the finished image from its final place, so it can only run after the rename.
void summarize(const Plan& plan, PackReport& report) {
    uint64_t bytes = 0;
    const tstring_array files = FileTree::listFiles(plan.imageDir);
    for (const tstring& file : files) {
        bytes += FileTree::fileSize(FileUtils::joinPath(plan.imageDir, file));
    }
    const tstring exe = FileUtils::joinPath(plan.imageDir, plan.options.name + L".exe");
    report.line(L"Made the image " + plan.imageDir + L" (" + sizeText(bytes) + L" in " +
                std::to_wstring(files.size()) + L" files)");
    report.line(L"  " + plan.options.name + L".exe: " +
                (plan.options.console ? L"console launcher (console subsystem)"
                                      : L"windowed launcher (GUI subsystem)"));
    report.line(L"  Start it with: " + quoted(exe));
}

} // namespace

void packageApplication(const PackOptions& given) {
    TRACE_FUNCTION();
    PackReport report;
    report.phase(L"Checking the inputs");
    checkPackOptions(given);
    const Plan plan = makePlan(given);

    const tstring& output = plan.options.output;
    // Asked before makeDirs() creates the folder; later the answer would be yes each time and the
    // clean-up could not tell whose folder it is.
    const bool outputExisted = FileTree::isDirectory(output);
    // The process id keeps two runs with the same output and name from sharing their temporary
    // folders.
    const tstring suffix = std::to_wstring(GetCurrentProcessId());
    // Lies in the output folder, next to the final place, so moving the image in is a rename and
    // not a second copy.
    const tstring temp = FileUtils::joinPath(output, L"." + plan.options.name + L".new-" + suffix);
    const tstring old = FileUtils::joinPath(output, L"." + plan.options.name + L".old-" + suffix);
    bool done = false;
    // A failure leaves nothing behind: neither the half-made image nor an output folder this
    // run created.
    const AtEndOfScope cleanUp([&]() {
        if (done) {
            return;
        }
        FileTree::removeTree(temp);
        if (!outputExisted && FileTree::isDirectory(output)) {
            // Removes an empty folder only, so anything else that has been put there meanwhile
            // stays.
            RemoveDirectoryW(output.c_str());
        }
    });
    FileTree::makeDirs(output);
    // Ids are reused, so an earlier run that was cut off may have left a folder of this very name.
    FileTree::removeTree(temp);
    build(plan, temp, report);

    report.phase(L"Moving the image into place");
    const bool replacing = FileUtils::pathExists(plan.imageDir);
    if (replacing) {
        // The old image is renamed rather than deleted, so it can be put back if the next rename
        // fails.
        FileTree::rename(plan.imageDir, old);
    }
    try {
        FileTree::rename(temp, plan.imageDir);
    } catch (...) {
        if (replacing) {
            // A failure to put the old image back is only logged, so that the error rethrown below
            // is still the one that stopped the move.
            TRY_AND_LOG(FileTree::rename(old, plan.imageDir));
        }
        throw;
    }
    // The new image is in place from here on, so trouble in deleting the old one or in the summary
    // must not start the clean-up.
    done = true;
    if (replacing) {
        FileTree::removeTree(old);
    }
    summarize(plan, report);
}

void runPackCommand() {
    const PackOptions options = parsePackOptions(SysInfo::getCommandArgs());
    // Tested before any input is checked, so help works without the other options being complete.
    if (options.help) {
        PackReport().line(tstrings::fromUtf8(packUsage));
        return;
    }
    packageApplication(options);
}
