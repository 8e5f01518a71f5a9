/*
 * Inspects a finished application image on disk and gives back a list of findings, each a refusal
 * or a warning with a proposed remedy, without running anything from the image. One pass lists the
 * tree, then looks at names, Windows binaries, the exe, signatures and finally the launcher's
 * configuration with the runtime and jars it leads to. Later steps use what earlier ones gathered,
 * so their order matters. Signatures are judged by running osslsigncode into a scratch file and
 * reading what it printed. The remaining functions turn a finding into a line of text and start a
 * check.
 */
#include "ImageCheck.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "CleanWindows.h"
#include "ErrorHandling.h"
#include "FileNames.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImagePaths.h"
#include "JarManifest.h"
#include "ModuleInfo.h"
#include "PeHeaders.h"
#include "PeLinks.h"
#include "PeResources.h"
#include "Process.h"
#include "RuntimeRelease.h"
#include "Signing.h"
#include "SysInfo.h"
#include "Toolbox.h"
#include "ZipReader.h"

namespace {

using tstrings::quoted;

tstring lower(const tstring& text) {
    return tstrings::toLower(text);
}

// Judged by the extension alone, in any case, so a library under another extension is not looked
// at by the PE checks.
bool isPeName(const tstring& path) {
    const tstring name = lower(path);
    return tstrings::endsWith(name, L".dll") || tstrings::endsWith(name, L".exe");
}

// Zip entries are read whole; no class or module declaration comes near this.
const size_t maxEntrySize = 64 * 1024 * 1024;

// The source keeps a reference to the bytes, not a copy, so they must outlive it; jarEntry holds
// them in a local until the entry is read. An offset at or past the end reads as empty, since
// substr would throw for one beyond the size.
ZipSource zipOfBytes(const std::string& bytes) {
    ZipSource zip;
    zip.size = bytes.size();
    zip.read = [&bytes](uint64_t offset, size_t size) {
        return offset >= bytes.size() ? std::string() : bytes.substr(offset, size);
    };
    return zip;
}

// Holds the state of one check. run() fills the listing and the set of files first, and the check
// methods then add to shared tables and to the findings, so an object is meant for a single run.
class Checker {
public:
    // The parameter hides the member of the same name, hence this->imageDir for the stripped path.
    // It can be read here only because imageDir is declared before shownAs and members are
    // initialised in order of declaration.
    Checker(const tstring& imageDir, const ImageExpectations& expected, const tstring& shownAs)
        : imageDir(FileUtils::stripTrailingSeparators(imageDir)), expected(expected),
          shownAs(shownAs.empty() ? FileUtils::baseName(this->imageDir) : shownAs) {
        name = expected.name.empty() ? FileUtils::baseName(this->imageDir) : expected.name;
    }

    std::vector<Finding> run() {
        try {
            // Without a listing no later check has anything to work on, so a failure here is the
            // one refusal returned.
            listing = FileTree::listTree(imageDir);
        } catch (const TwErrorBase& e) {
            add(true, tstring(), tstrings::fromUtf8(e.bareMessage()),
                L"make every folder of the image a plain folder");
            return findings;
        }
        for (const tstring& file : listing.files) {
            const tstring relative = lower(imagePath(file));
            // The keys are in lower case because Windows ignores case in names while the machine
            // making the image may not; lookups must lower their text too, as has() and resolves()
            // do.
            files.insert(relative);
            // The runtime's jli.dll loads its JVM (bin\server\jvm.dll) by its path before
            // the runtime's other libraries, which then find it loaded by its name.
            const tstring bin = L"runtime\\bin\\";
            // Accepts exactly one folder between bin and jvm.dll. For runtime\bin\server\jvm.dll
            // the next backslash after the 12-character prefix is at 18, and the length 26 less
            // the 8 characters of "\jvm.dll" is 18 too. With jvm.dll directly in bin no backslash
            // is found, and a deeper one gives an earlier position.
            if (tstrings::startsWith(relative, bin) && tstrings::endsWith(relative, L"\\jvm.dll") &&
                relative.find(L'\\', bin.size()) == relative.size() - 8) {
                jvmLoaded = true;
            }
        }
        checkNames();
        // Must run before checkSignatures, which reads signedFiles, and before checkConfiguration,
        // whose runtime check reads peExports; both tables are filled here.
        checkPeFiles();
        checkExe();
        checkSignatures();
        checkConfiguration();
        return findings;
    }

private:
    // An empty relative path makes the finding about the image as a whole, which is also how
    // callers report something that lies outside it. A refusal marks what must stop the image, the
    // rest are warnings.
    void add(bool refusal, const tstring& relative, const tstring& problem, const tstring& fix) {
        Finding finding;
        finding.refusal = refusal;
        finding.file = relative.empty() ? shownAs : shownAs + L"\\" + imagePath(relative);
        finding.problem = problem;
        finding.fix = fix;
        findings.push_back(finding);
    }

    // The file on this machine of a path relative to the image, in either form.
    tstring path(const tstring& relative) const {
        tstring hostRelative = relative;
        std::replace(hostRelative.begin(), hostRelative.end(), L'\\',
                     FileUtils::preferredSeparator);
        return FileUtils::joinPath(imageDir, hostRelative);
    }

    // Knows files only, not folders, so a caller that accepts a folder has to ask the disk as
    // well.
    bool has(const tstring& relative) const { return files.count(lower(imagePath(relative))) != 0; }

    // Names Windows cannot hold, two names for one entry on Windows, and paths too long once
    // installed.
    void checkNames() {
        // Maps each lowered path to the first spelling met. Together with the set of reported
        // parts it makes a folder shared by many files be examined once, not once for every file
        // in it.
        std::map<tstring, tstring> byLowerCase;
        std::set<tstring> reported;
        tstring_array all = listing.files;
        all.insert(all.end(), listing.emptyFolders.begin(), listing.emptyFolders.end());
        for (const tstring& entry : all) {
            const tstring relative = imagePath(entry);
            // Every folder on the way counts as a name of its own.
            for (size_t end = relative.find(L'\\');; end = relative.find(L'\\', end + 1)) {
                const tstring part = relative.substr(0, end);
                const tstring base = FileUtils::baseName(part);
                if (reported.insert(part).second) {
                    const std::string problem = problemWithFileName(base);
                    if (!problem.empty()) {
                        add(true, part,
                            L"Windows cannot hold the name " + quoted(base) + L": " +
                                tstrings::fromUtf8(problem),
                            L"rename it in the input that brings it");
                    }
                    // emplace leaves an existing entry alone, so the first spelling stays as the
                    // one later ones are compared with. With App\a.txt and app\b.txt, "App" is
                    // stored under "app", and the part "app" then meets it and is refused.
                    const auto other = byLowerCase.emplace(lower(part), part);
                    if (!other.second && other.first->second != part) {
                        add(true, part,
                            L"differs only in case from " +
                                quoted(shownAs + L"\\" + other.first->second) +
                                L", and on Windows both names are one file",
                            L"rename one of them in the inputs");
                    }
                }
                if (end == tstring::npos) {
                    break;
                }
            }
            // A per-user install's folder is the longer one.
            const size_t installed = installFolder(name, false).size() + 1 + relative.size();
            if (installed > longestWindowsPath) {
                add(false, relative,
                    L"installed per user, in " + installFolderText(name, false) +
                        L", its path has " + std::to_wstring(installed) +
                        L" characters, more than the " + std::to_wstring(longestWindowsPath) +
                        L" that Windows programs can open",
                    L"shorten its path in the inputs or the application's name");
            }
        }
    }

    // Where a PE file's imports are found: its own folder, the runtime's bin folder, the app
    // folder (on PATH at every start) and the system.
    bool resolves(const tstring& folder, const std::string& dll) const {
        const tstring wanted = lower(tstrings::fromUtf8(dll));
        const tstring inFolder = folder.empty() ? wanted : folder + L"\\" + wanted;
        return cleanWindowsHas(dll) || files.count(inFolder) || files.count(L"app\\" + wanted) ||
               files.count(L"runtime\\bin\\" + wanted) || (jvmLoaded && wanted == L"jvm.dll");
    }

    void checkPeFiles() {
        for (const tstring& entry : listing.files) {
            const tstring relative = imagePath(entry);
            if (!isPeName(relative)) {
                continue;
            }
            // What the start itself loads: the exe, and the runtime's libraries.
            const bool needed = lower(relative) == lower(name + L".exe") ||
                                tstrings::startsWith(lower(relative), L"runtime\\");
            const std::string bytes = FileTree::readBytes(path(entry));
            std::string problem;
            const PeLinks links = readPeLinks(bytes, problem);
            if (!problem.empty()) {
                add(needed, relative,
                    L"cannot be read as a Windows program or library: " +
                        tstrings::fromUtf8(problem),
                    L"replace it with a sound copy");
                // With no machine type there is nothing further to judge, and the file gets no
                // entry in signedFiles or peExports. When the type was read before the problem
                // arose, the remaining checks still use the links that were found.
                if (links.machine == 0) {
                    continue;
                }
            }
            // The key keeps the image's own spelling, because the signature check shows it and
            // builds the path on disk from it, where case can matter.
            signedFiles[relative] = readPeHeaders(bytes).signatureSize != 0;
            if (links.machine != PeHeaders::machineAmd64) {
                add(needed, relative,
                    L"is built for " + machineName(links.machine) +
                        L", not for 64-bit x86 Windows (x64): a 64-bit process cannot load it",
                    L"replace it with its x64 build");
            }
            // A file at the root has no backslash and gets an empty folder, the form resolves()
            // expects for it.
            const tstring folder = relative.find(L'\\') == tstring::npos
                                       ? tstring()
                                       : lower(FileUtils::dirName(relative));
            for (const std::string& dll : links.imports) {
                if (!resolves(folder, dll)) {
                    add(needed, relative,
                        L"imports " + tstrings::fromUtf8(dll) +
                            L", which neither its folder, runtime\\bin, app\\ nor a clean "
                            L"Windows 10 or 11 has, so it cannot be loaded",
                        L"ship " + tstrings::fromUtf8(dll) + L" beside it or in runtime\\bin");
                }
            }
            // Windows looks for a delay-loaded library only at the first call into it, so a
            // missing one does not keep the file from loading and is a warning even for the exe
            // and the runtime.
            for (const std::string& dll : links.delayImports) {
                if (!resolves(folder, dll)) {
                    add(false, relative,
                        L"loads " + tstrings::fromUtf8(dll) +
                            L" when first used (a delay-load import), which neither its folder, "
                            L"runtime\\bin, app\\ nor a clean Windows 10 or 11 has",
                        L"ship " + tstrings::fromUtf8(dll) +
                            L" beside it, unless what needs it is never used");
                }
            }
            // Lowered, unlike the keys of signedFiles, because checkRuntime looks up jli.dll by a
            // path whose case comes from the configuration.
            peExports[lower(relative)] = links.exports;
        }
    }

    static tstring machineName(uint16_t machine) {
        switch (machine) {
        case 0x14c:
            return L"32-bit x86 (i386)";
        case 0xaa64:
            return L"ARM64";
        case 0x1c4:
            return L"ARM";
        case 0x200:
            return L"Itanium";
        // The number is shown in decimal: 0x1c2 would read as 450.
        default:
            return L"the machine type " + std::to_wstring(machine);
        }
    }

    // A missing exe or one without valid headers ends the check early, since every later question
    // is put to those headers. The wrong kind of program is a refusal; the checksum, the version
    // block and the icon only give warnings, because the exe starts without them.
    void checkExe() {
        const tstring exe = name + L".exe";
        if (!has(exe)) {
            add(true, exe, L"is missing: the image has no exe named after it",
                L"make the image again with tarnwick-pack");
            return;
        }
        const std::string bytes = FileTree::readBytes(path(exe));
        const PeHeaders headers = readPeHeaders(bytes);
        if (!headers.valid) {
            return; // said with the PE files
        }
        if (headers.isDll) {
            add(true, exe, L"is a library, not a program",
                L"make the image again with tarnwick-pack");
        }
        // The subsystem in the header tells Windows whether to give the program a console. It is
        // compared with the launcher asked for only when expected.known is set; otherwise either
        // kind passes.
        const bool console = headers.subsystem == PeHeaders::subsystemWindowsConsole;
        if (!console && headers.subsystem != PeHeaders::subsystemWindowsGui) {
            add(true, exe,
                L"is neither a windowed nor a console program (its subsystem is " +
                    std::to_wstring(headers.subsystem) + L")",
                L"make the image again from launcher.exe or launcher-console.exe");
        } else if (expected.known && console != expected.console) {
            add(true, exe,
                tstring(L"is a ") + (console ? L"console" : L"windowed") + L" program, but the " +
                    (expected.console ? L"console" : L"windowed") + L" launcher was asked for",
                L"give --launcher the launcher of that kind");
        }
        if (headers.checksum != computeChecksum(bytes, headers.checksumOffset)) {
            add(false, exe, L"does not carry its true PE checksum",
                L"make the image again with tarnwick-pack, which writes it");
        }
        try {
            bool version = false;
            bool icon = false;
            // One walk over the resources answers both questions. If reading them throws, neither
            // warning below is given, and the handler speaks of the resources as a whole.
            for (const Resource& resource : readResources(bytes, path(exe))) {
                version = version || resource.type.is(ResourceType::version);
                icon = icon || resource.type.is(ResourceType::groupIcon);
            }
            if (!version) {
                add(false, exe, L"has no version block: Windows shows no version or vendor for it",
                    L"make the image again with tarnwick-pack, which stamps it");
            }
            if (!icon) {
                add(false, exe, L"has no icon: Windows shows its default one",
                    L"give tarnwick-pack an --icon");
            }
        } catch (const TwErrorBase& e) {
            // A signed exe carries its signature after the last section.
            if (headers.signatureSize == 0) {
                add(false, exe,
                    L"has resources that cannot be read: " + tstrings::fromUtf8(e.bareMessage()),
                    L"make the image again with tarnwick-pack");
            }
        }
    }

    void checkSignatures() {
        // Starts from what is expected, so an exe still to be signed already counts. An image with
        // no signature at all gives no findings here, but one signed file is enough to make each
        // unsigned one worth a warning.
        bool anySigned = expected.signedExe;
        for (const auto& file : signedFiles) {
            anySigned = anySigned || file.second;
        }
        if (!anySigned) {
            return;
        }
        // A run checks its image before it signs the exe.
        const tstring exe = lower(name + L".exe");
        // Looked up once for all files. An empty result turns each signed file into a warning that
        // its signature could not be checked, not into a refusal.
        const tstring tool = Process::findProgram(L"osslsigncode");
        for (const auto& file : signedFiles) {
            if (expected.known && expected.signedExe && lower(file.first) == exe) {
                continue;
            }
            if (!file.second) {
                add(false, file.first,
                    L"is not signed, though the image is: Windows may warn about or block it",
                    L"sign it too (osslsigncode sign), or ship it signed by its maker");
            } else if (tool.empty()) {
                add(false, file.first, L"is signed, and its signature cannot be checked here",
                    L"install osslsigncode (apt-get install osslsigncode) and check again");
            } else {
                verify(tool, file.first);
            }
        }
    }

    // A digest that no longer matches means a changed file. A chain this machine cannot
    // verify is not a finding: Windows checks it against its own roots, which are not here.
    void verify(const tstring& tool, const tstring& relative) {
        // With no scratch file given, the tool's output goes beside the image folder, not into it,
        // so the image itself is left unchanged. The process id keeps two checks running at once
        // apart: process 4312 uses .tw-4312-check.
        const tstring output =
            !expected.scratchFile.empty()
                ? expected.scratchFile
                : FileUtils::joinPath(
                      FileUtils::dirName(imageDir),
                      (tstrings::Builder() << ".tw-" << SysInfo::processId() << checkScratchSuffix)
                          .text());
        // Runs however the method is left, including by an exception from starting the tool. It
        // also removes a scratch file named by the caller, so that path must not hold anything
        // worth keeping.
        const AtEndOfScope remove([&]() { FileTree::removeTree(output); });
        uint32_t code = 0;
        switch (verifySignature(tool, path(relative), output, code)) {
        case Signature::Valid:
        case Signature::Unverified:
            break;
        case Signature::Unreadable:
            add(false, relative,
                L"has a signature that osslsigncode cannot read (exit code " +
                    std::to_wstring(code) + L")",
                L"sign it again, and check it with osslsigncode verify -in on the file");
            break;
        // The only signature result that is a refusal, because the mismatch was read from the
        // tool's own output. An unreadable signature may be due to the tool and stays a warning.
        case Signature::Changed:
            add(true, relative,
                L"has a signature that no longer matches its bytes: it was changed after signing",
                L"sign it again");
            break;
        }
    }

    // Expanded as the launcher expands it, with this machine's paths.
    tstring expanded(const tstring& value) const {
        // Only the separators are left to change here, as the macros were replaced when the
        // configuration was loaded. Both kinds of slash become this machine's, so the result can
        // be opened on the disk.
        tstring result = value;
        std::replace(result.begin(), result.end(), L'\\', FileUtils::preferredSeparator);
        std::replace(result.begin(), result.end(), L'/', FileUtils::preferredSeparator);
        return result;
    }

    // The path relative to the image, when it lies inside it.
    std::optional<tstring> insideImage(const tstring& hostPath) const {
        // The separator belongs to the prefix so that a neighbour is not taken for the image: with
        // /out/App, the path /out/App2/x.jar is outside. The image folder itself, given without a
        // trailing separator, counts as outside too.
        const tstring prefix = imageDir + FileUtils::preferredSeparator;
        // The comparison ignores case, but the returned path is cut from the original text and so
        // keeps its spelling for messages.
        if (lower(hostPath).compare(0, prefix.size(), lower(prefix)) != 0) {
            return std::nullopt;
        }
        return imagePath(hostPath.substr(prefix.size()));
    }

    // Whether the path the configuration names exists; one outside the image is only warned
    // about where it is missing here.
    bool requirePath(const tstring& value, const tstring& property, bool refusal) {
        const tstring hostPath = expanded(value);
        const std::optional<tstring> relative = insideImage(hostPath);
        // Files of the image are found in the listing whatever their case, while folders, which
        // has() does not know, are looked for on the disk.
        if (relative ? (has(*relative) || FileTree::isDirectory(hostPath))
                     : FileTree::exists(hostPath)) {
            return true;
        }
        if (relative) {
            add(refusal, cfgRelative(),
                property + L" names " + quoted(shownAs + L"\\" + *relative) +
                    L", which is not in the image",
                L"put it there, or make the image again");
        } else {
            // The refusal argument has no effect here: a path outside the image may well exist on
            // the user's machine, so its absence gives a warning whatever the caller asked for.
            add(false, cfgRelative(),
                property + L" names " + quoted(value) +
                    L", outside the image and not on this machine: the application finds it "
                    L"only where that path exists",
                L"check that every user's machine has it");
        }
        return false;
    }

    tstring cfgRelative() const { return L"app\\" + name + L".cfg"; }

    void checkConfiguration() {
        const tstring cfgPath = path(FileUtils::PathBuilder(L"app") << name + L".cfg");
        if (!has(cfgRelative())) {
            add(true, cfgRelative(), L"is missing: the launcher cannot start without it",
                L"make the image again with tarnwick-pack");
            // Without a configuration the runtime can still be examined in its default place, so
            // one check reports both troubles. No splash screen is assumed, as none is named.
            checkRuntime(path(L"runtime"), false);
            return;
        }
        CfgFile cfg;
        try {
            CfgFile::MacroTable macros;
            // These stand for the folders the launcher would put in, so $APPDIR\main.jar becomes
            // the real file under the image's app folder. The exe lies at the top of the image,
            // which makes $BINDIR and $ROOTDIR the same.
            macros[L"$APPDIR"] = path(L"app");
            macros[L"$BINDIR"] = imageDir;
            macros[L"$ROOTDIR"] = imageDir;
            cfg = CfgFile::load(cfgPath).withMacrosExpanded(macros);
        } catch (const TwErrorBase& e) {
            add(true, cfgRelative(),
                L"cannot be read by the launcher: " + tstrings::fromUtf8(e.bareMessage()),
                L"make the image again with tarnwick-pack");
            return;
        }
        const CfgFile::PropertyTable& app = cfg.sectionProperties(SectionName::Application);
        const auto values = [&app](const CfgFile::PropertyKey& key) {
            const auto found = app.find(key);
            return found == app.end() ? tstring_array() : found->second;
        };
        // When a property is repeated its last value counts. An absent property and an empty one
        // look the same to the caller, both giving an empty text.
        const auto last = [&values](const CfgFile::PropertyKey& key) {
            const tstring_array all = values(key);
            return all.empty() ? tstring() : all.back();
        };
        const tstring runtime = last(PropertyName::runtime);
        // The configuration may name a runtime elsewhere, even outside the image; without one it
        // is the image's own runtime folder.
        const tstring runtimeDir = runtime.empty() ? path(L"runtime") : expanded(runtime);
        checkRuntime(runtimeDir, !last(PropertyName::splash).empty());
        // With a class-data archive the run has warned about the version already.
        checkRelease(runtimeDir, !last(PropertyName::mainmodule).empty(),
                     !(expected.known && !last(PropertyName::classDataArchive).empty()));

        // The entries of a path property (lists between ';') that exist; each missing one is a
        // finding.
        const auto pathEntries = [this, &values](const CfgFile::PropertyKey& key) {
            // Missing entries are reported and left out, so the class search that follows sees
            // only paths that exist. A value of "a.jar;;b.jar" gives two entries, the empty one
            // between them being skipped.
            tstring_array entries;
            for (const tstring& value : values(key)) {
                for (const tstring& entry : tstrings::split(value, L";")) {
                    if (!entry.empty() && requirePath(entry, key.name(), true)) {
                        entries.push_back(expanded(entry));
                    }
                }
            }
            return entries;
        };
        tstring_array classPath = pathEntries(PropertyName::classpath);
        const tstring_array modulePath = pathEntries(PropertyName::modulepath);
        const tstring splash = last(PropertyName::splash);
        if (!splash.empty()) {
            requirePath(splash, PropertyName::splash.name(), false);
        }
        const tstring mainJar = last(PropertyName::mainjar);
        const tstring mainClass = last(PropertyName::mainclass);
        const tstring mainModule = last(PropertyName::mainmodule);
        // A main module comes before a main class, and a main class before a main jar. A jar on
        // its own must name the class in its manifest, while beside a main class it is just the
        // first place to look.
        if (!mainModule.empty()) {
            checkMainModule(mainModule, modulePath);
        } else if (!mainClass.empty()) {
            if (!mainJar.empty() && requirePath(mainJar, PropertyName::mainjar.name(), true)) {
                // The main jar goes in front of the class path. When it is missing, requirePath
                // has already refused it, and the class is still looked for in the other entries.
                classPath.insert(classPath.begin(), expanded(mainJar));
            }
            checkClass(mainClass, classPath, L"the class path");
        } else if (!mainJar.empty()) {
            if (requirePath(mainJar, PropertyName::mainjar.name(), true)) {
                checkExecutableJar(expanded(mainJar));
            }
        } else {
            add(true, cfgRelative(), L"names no main jar, main class or main module",
                L"make the image again with tarnwick-pack");
        }
    }

    // The launcher takes the runtime's version from its release file, when it has one.
    void checkRelease(const tstring& runtimeDir, bool mainModule, bool warnUnread) {
        const tstring release = FileUtils::joinPath(runtimeDir, L"release");
        // A runtime without a release file is accepted silently here, as the version is the only
        // thing this method judges.
        if (!FileTree::isFile(release)) {
            return;
        }
        const std::optional<tstring> relative = insideImage(release);
        const tstring version = RuntimeRelease::javaVersion(FileTree::readBytes(release));
        const int feature = RuntimeRelease::featureVersion(version);
        if (feature == 0 && warnUnread) {
            add(false, relative ? *relative : tstring(),
                L"names no version the launcher can read (JAVA_VERSION " +
                    (version.empty() ? tstring(L"is missing") : quoted(version)) +
                    L"), so the launcher takes the runtime for one without a class-data archive",
                L"give tarnwick-pack the runtime image with its own release file");
        } else if (feature < 9 && mainModule) {
            add(true, relative ? *relative : tstring(),
                L"names the runtime version " + version +
                    L", which has no modules, but the configuration starts a main module",
                L"give tarnwick-pack a runtime of version 9 or later");
        }
    }

    void checkRuntime(const tstring& runtimeDir, bool splash) {
        const std::optional<tstring> relative = insideImage(runtimeDir);
        const tstring shownRuntime = relative ? shownAs + L"\\" + *relative : runtimeDir;
        const tstring jli = FileUtils::PathBuilder(runtimeDir) << L"bin" << L"jli.dll";
        // Without jli.dll the launcher has nothing to load, so the questions about its exports and
        // about the JVM behind it are not put.
        if (!FileTree::isFile(jli)) {
            add(true, relative ? *relative : tstring(),
                L"the runtime " + quoted(shownRuntime) + L" has no bin\\jli.dll",
                L"give tarnwick-pack a Java runtime for 64-bit Windows");
            return;
        }
        const tstring jliShown = relative ? *relative + L"\\bin\\jli.dll" : tstring();
        std::vector<std::string> exports;
        if (relative) {
            // Inside the image the exports were gathered by checkPeFiles, and a file it could not
            // read has no entry and counts as exporting nothing. Outside the image nothing was
            // gathered, so the library is read here.
            exports = peExports[lower(jliShown)];
        } else {
            std::string problem;
            exports = readPeLinks(FileTree::readBytes(jli), problem).exports;
        }
        if (std::find(exports.begin(), exports.end(), "JLI_Launch") == exports.end()) {
            add(true, jliShown,
                L"does not export JLI_Launch, which the launcher calls to start the JVM",
                L"give tarnwick-pack the runtime's own jli.dll");
        }
        // A runtime's jli.dll loads the JVM that lib\jvm.cfg names first.
        const tstring jvmCfg = FileUtils::PathBuilder(runtimeDir) << L"lib" << L"jvm.cfg";
        tstring vm;
        if (FileTree::isFile(jvmCfg)) {
            for (const tstring& line :
                 tstrings::split(tstrings::fromUtf8(FileTree::readBytes(jvmCfg)), L"\n")) {
                if (tstrings::startsWith(line, L"-") && line.find(L"KNOWN") != tstring::npos) {
                    // For the line "-server KNOWN" the first blank is at 7, so 7 - 1 = 6
                    // characters after the dash give "server", and bin\server\jvm.dll is required.
                    // Lines for other kinds, such as "-client IGNORE", are passed over.
                    vm = line.substr(1, line.find_first_of(L" \t") - 1);
                    break;
                }
            }
        }
        // The launcher loads the server JVM itself for a splash screen.
        tstring_array needed;
        // With no jvm.cfg, or no usable line in it, the name stays empty and no JVM is required on
        // its account.
        if (!vm.empty()) {
            needed.push_back(L"bin\\" + vm + L"\\jvm.dll");
        }
        if (splash) {
            needed.push_back(L"bin\\server\\jvm.dll");
            needed.push_back(L"bin\\splashscreen.dll");
        }
        for (const tstring& library : needed) {
            // The names in the list are written with backslashes, so they go through expanded()
            // before the disk is asked.
            if (!FileTree::isFile(expanded(FileUtils::joinPath(runtimeDir, library)))) {
                add(true, relative ? *relative + L"\\" + library : tstring(),
                    L"is missing from the runtime " + quoted(shownRuntime) +
                        L", and the start needs it",
                    L"give tarnwick-pack a complete Java runtime");
            }
        }
    }

    // The entry of the archive, or no value; a jar that cannot be read is a finding of its own.
    std::optional<std::string> jarEntry(const tstring& jar, const std::string& entry) {
        try {
            const std::string bytes = FileTree::readBytes(jar);
            return readZipEntry(zipOfBytes(bytes), entry, maxEntrySize);
        } catch (const ZipError& e) {
            const std::optional<tstring> relative = insideImage(jar);
            // The JVM passes over a class-path entry it cannot open.
            if (unreadable.insert(jar).second) {
                add(false, relative ? *relative : tstring(),
                    L"cannot be read as a jar: " + tstrings::fromUtf8(e.what()),
                    L"replace it with a sound copy");
            }
            return std::nullopt;
        }
    }

    // Whether the class lies in one of the jars or folders.
    bool classIn(const tstring& className, const tstring_array& entries) {
        // Builds the path a class has in a jar or folder: demo.app.Main becomes
        // demo/app/Main.class. Zip entries use forward slashes, while for a folder expanded()
        // changes them to this machine's separator.
        std::string file = tstrings::toUtf8(className);
        std::replace(file.begin(), file.end(), '.', '/');
        file += ".class";
        for (const tstring& entry : entries) {
            if (FileTree::isDirectory(entry) ? FileTree::isFile(expanded(FileUtils::joinPath(
                                                   entry, tstrings::fromUtf8(file))))
                                             : jarEntry(entry, file).has_value()) {
                return true;
            }
        }
        return false;
    }

    void checkClass(const tstring& className, const tstring_array& entries, const tstring& where) {
        if (!classIn(className, entries)) {
            add(true, cfgRelative(),
                L"the main class " + className + L" is in no jar or folder of " + where,
                L"give the right --main-class, or the jar that holds it");
        }
    }

    void checkExecutableJar(const tstring& jar) {
        JarManifest manifest;
        const std::optional<std::string> bytes = jarEntry(jar, manifestEntryName);
        if (!bytes) {
            // A jar already known as unreadable has its own finding, and saying that it lacks a
            // manifest would be misleading.
            if (!unreadable.count(jar)) {
                add(true, *insideImage(jar), L"has no manifest, so it names no main class",
                    L"give tarnwick-pack --main-class");
            }
            return;
        }
        manifest = parseJarManifest(*bytes);
        if (manifest.mainClass.empty()) {
            add(true, *insideImage(jar), L"has no Main-Class in its manifest",
                L"give tarnwick-pack --main-class");
            return;
        }
        // With java -jar the main jar and the Class-Path of its manifest make up the whole class
        // path, so the configuration's class path is not searched here. Entries are relative to
        // the jar's folder: lib/x.jar in app/main.jar means app/lib/x.jar.
        tstring_array entries{jar};
        for (const ClassPathEntry& entry : manifest.classPath) {
            if (!entry.relative.empty()) {
                entries.push_back(
                    expanded(FileUtils::joinPath(FileUtils::dirName(jar), entry.relative)));
            }
        }
        checkClass(manifest.mainClass, entries, L"the main jar and its Class-Path");
    }

    // The module's jar or folder on the module path, by its declaration or its automatic name.
    void checkMainModule(const tstring& mainModule, const tstring_array& modulePath) {
        // The value is a module, optionally followed by a class: "demo.app/demo.app.Main" gives
        // the module demo.app and the class demo.app.Main. Without a slash the whole text is the
        // module, and no class is looked for.
        const size_t slash = mainModule.find(L'/');
        const tstring module = mainModule.substr(0, slash);
        const tstring mainClass = slash == tstring::npos ? tstring() : mainModule.substr(slash + 1);
        tstring_array candidates;
        for (const tstring& entry : modulePath) {
            // A jar, or a folder with module-info.class at its top, is itself a module. Any other
            // folder is a collection of them, whose direct children become the candidates; deeper
            // levels are not searched.
            if (!FileTree::isDirectory(entry) ||
                FileTree::isFile(FileUtils::joinPath(entry, L"module-info.class"))) {
                candidates.push_back(entry);
                continue;
            }
            for (const tstring& child : FileTree::entryNames(entry)) {
                candidates.push_back(FileUtils::joinPath(entry, child));
            }
        }
        for (const tstring& candidate : candidates) {
            // The first candidate with the name decides, in the order of the module path. The main
            // class must then lie in that candidate, and finding it in another module would not
            // do.
            if (moduleName(candidate) == module) {
                if (!mainClass.empty()) {
                    checkClass(mainClass, {candidate}, L"the module " + module);
                }
                return;
            }
        }
        add(true, cfgRelative(), L"the main module " + module + L" is not on the module path",
            L"give tarnwick-pack --module-path the folder of its jar");
    }

    // An empty text stands for something that is no module, such as a plain folder or a file that
    // is not a jar, and never equals the name of a real main module. A declaration inside a jar
    // goes before the name derived from its file name.
    tstring moduleName(const tstring& candidate) {
        if (FileTree::isDirectory(candidate)) {
            const tstring declaration = FileUtils::joinPath(candidate, L"module-info.class");
            return FileTree::isFile(declaration)
                       ? tstrings::fromUtf8(declaredModuleName(FileTree::readBytes(declaration)))
                       : tstring();
        }
        if (!tstrings::endsWith(lower(candidate), L".jar")) {
            return tstring();
        }
        const std::optional<std::string> declaration = jarEntry(candidate, "module-info.class");
        return declaration ? tstrings::fromUtf8(declaredModuleName(*declaration))
                           : automaticModuleName(FileUtils::baseName(candidate));
    }

    // Kept without trailing separators, which insideImage relies on when it adds one to form its
    // prefix.
    const tstring imageDir;
    const ImageExpectations expected;
    const tstring shownAs;
    // The application's name, from which the names of the exe and the configuration and the
    // install folder are formed. Set in the constructor's body, falling back to the image folder's
    // own name.
    tstring name;
    FileTree::Listing listing;
    std::set<tstring> files; // lower case, relative, with backslashes
    bool jvmLoaded = false;  // the runtime has a JVM in a folder of bin
    // Whether each readable PE file carries a signature, by its path in the image's spelling.
    std::map<tstring, bool> signedFiles;
    // The exported names of each PE file, by its lowered path in the image.
    std::map<tstring, std::vector<std::string>> peExports;
    // Paths on this machine of the jars already reported as damaged.
    std::set<tstring> unreadable;
    std::vector<Finding> findings;
};

} // namespace

const wchar_t checkScratchSuffix[] = L"-check";

// Runs the tool with its output collected in the file, and without the environment variables that
// secretVariables() names. The tool's exit code is the result.
uint32_t runCheckTool(const tstring& tool, const tstring_array& args, const tstring& outputFile) {
    Process::Launch launch;
    launch.withoutVariables = secretVariables();
    return Process::runToFile(tool, args, outputFile, launch);
}

// Exit code 0 settles the matter; otherwise the tool's text is searched for the line with the
// calculated digest. No such line means the signature could not be read. The exit code is handed
// back through code so that the caller can quote it.
Signature verifySignature(const tstring& tool, const tstring& file, const tstring& outputFile,
                          uint32_t& code) {
    const AtEndOfScope remove([&]() { FileTree::removeTree(outputFile); });
    code = runCheckTool(tool, {L"verify", L"-in", file}, outputFile);
    if (code == 0) {
        return Signature::Valid;
    }
    const std::string said = FileTree::readBytes(outputFile);
    // osslsigncode 2.5 (Debian 12's) names an installer's digest "DigitalSignature", not "message
    // digest".
    size_t digest = said.find("Calculated message digest");
    if (digest == std::string::npos) {
        digest = said.find("Calculated DigitalSignature");
    }
    if (digest == std::string::npos) {
        return Signature::Unreadable;
    }
    // Only the digest's own line is judged, so a MISMATCH printed elsewhere does not count. If the
    // text ends without a line break, the length computed from npos is larger than what is left,
    // and substr stops at the end.
    const std::string line = said.substr(digest, said.find('\n', digest) - digest);
    return line.find("MISMATCH") != std::string::npos ? Signature::Changed : Signature::Unverified;
}

tstring findingLine(const Finding& finding) {
    tstring fix = finding.fix;
    // Fixes are written in lower case and become a sentence of their own here: "give tarnwick-pack
    // an --icon" is shown as "Give tarnwick-pack an --icon". A fix starting with anything but a to
    // z stays as it is.
    if (!fix.empty() && fix[0] >= L'a' && fix[0] <= L'z') {
        fix[0] = static_cast<wchar_t>(fix[0] - L'a' + L'A');
    }
    return finding.file + L": " + finding.problem + L". " + fix;
}

std::vector<Finding> checkImage(const tstring& imageDir, const ImageExpectations& expected,
                                const tstring& shownAs) {
    // A new Checker for each call, so findings and tables of one image never reach the next.
    return Checker(imageDir, expected, shownAs).run();
}
