/*
 * Turns a finished application image into a Windows installer by running wixl, msibuild and
 * osslsigncode as separate programs, and signs single files. findInstallerTools goes first: it
 * looks up the programs that signFile and makeInstaller later take from InstallerTools.
 * makeInstaller lists the image, writes the source text for wixl, patches the tables of the
 * result, then makes it reproducible, signs it and checks it, in that order. Failures are raised
 * as errors, and intermediate files lie in the run's scratch paths.
 */
#include "Installer.h"

#include <cstdint>
#include <string>

#include "CheckCommand.h"
#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "MsiSource.h"
#include "Process.h"
#include "ReproducibleMsi.h"
#include "RunFolder.h"
#include "Sha1.h"
#include "Toolbox.h"

namespace {

// The package defaults to the program's own name, as for wixl; msibuild comes in msitools, so its
// caller passes that name.
tstring requiredTool(const wchar_t* name, const char* purpose, const wchar_t* package = nullptr) {
    const tstring path = Process::findProgram(name);
    if (path.empty()) {
        const wchar_t* debian = package ? package : name;
        THROW_ERROR(tstrings::Builder()
                    << name << " is not on PATH, and " << purpose
                    << " needs it: on Debian install the package " << debian << " (apt-get install "
                    << debian << "), elsewhere put " << name << " on PATH");
    }
    return path;
}

// Any exit code but 0 becomes an error, so a caller that goes on can count on the tool having
// reported success.
void runTool(const tstring& tool, const tstring_array& args, const tstring& what,
             const char* why = "its messages above say why") {
    Process::Launch launch;
    launch.withoutVariables = secretVariables();
    const uint32_t code = Process::run(tool, args, launch);
    if (code != 0) {
        THROW_ERROR(tstrings::Builder()
                    << tool << " could not " << what << " (exit code " << code << "); " << why);
    }
}

// The result goes into both the installer source and the content digest, so neither depends on
// which separator the listing used.
tstring withSlashes(const tstring& path) {
    tstring result = path;
    for (wchar_t& c : result) {
        c = c == L'\\' ? L'/' : c;
    }
    return result;
}

// What the image's files hold, by path: another byte anywhere, another digest.
std::string contentDigest(const tstring& imageDir, const tstring_array& files) {
    Sha1 digest;
    for (const tstring& file : files) {
        const std::string bytes = FileTree::readBytes(FileUtils::joinPath(imageDir, file));
        // Path and size, each closed by a NUL, mark where a file begins and ends: "a" holding
        // "xyz" adds a, NUL, 3, NUL, xyz. Without them, bytes moved from one file to the next
        // could leave the digest unchanged. The order of the list counts too.
        digest.update(tstrings::toUtf8(file) + '\0' + std::to_string(bytes.size()) + '\0');
        digest.update(bytes);
    }
    const Sha1Digest result = digest.finish();
    return hexOf(result.data(), result.size());
}

} // namespace

InstallerTools findInstallerTools(const PackOptions& options) {
    InstallerTools tools;
    if (options.msi) {
        tools.wixl = requiredTool(L"wixl", "--msi");
        tools.msibuild = requiredTool(L"msibuild", "--msi", L"msitools");
        // The value is dropped here; makeInstaller asks for it again. An error it raises thus
        // comes before any work is done.
        installerTime();
    }
    // Outside the --msi branch, because signing does not depend on an installer being made.
    tools.osslsigncode = prepareSigning(options);
    return tools;
}

void signFile(const PackOptions& options, const InstallerTools& tools, const RunFolder& run,
              const tstring& file, const tstring& what, PackReport& report) {
    if (!signing(options)) {
        return;
    }
    report.phase(L"Signing " + what);
    const tstring original = run.scratchPath(L"unsigned");
    FileTree::rename(file, original);
    // Set once signCopy has returned. If it throws, the guard below sees false and puts the
    // unsigned file back.
    bool signedInPlace = false;
    const AtEndOfScope restore([&]() {
        if (signedInPlace) {
            FileTree::removeTree(original);
        } else {
            // A failed signing may have left a partial file under this name, which has to go
            // before the original can take it again.
            FileTree::removeTree(file);
            FileTree::rename(original, file);
        }
    });
    signCopy(options, tools.osslsigncode, original, file, run.scratchPath(L"check"), what);
    signedInPlace = true;
}

tstring installerPath(const PackOptions& options) {
    return FileUtils::joinPath(options.output, options.name + L"-" + options.version + L".msi");
}

void makeInstaller(const PackOptions& options, const InstallerTools& tools, const RunFolder& run,
                   PackReport& report) {
    if (!options.msi) {
        return;
    }
    report.phase(L"Making the installer");
    const tstring source = run.scratchPath(L"installer.wxs");
    const tstring made = run.installerFile();
    const tstring upgrades = run.scratchPath(L"Upgrade.idt");
    const FileTree::Listing image = FileTree::listTree(run.imageDir());
    tstring_array files;
    for (const tstring& file : image.files) {
        files.push_back(withSlashes(file));
    }
    tstring_array emptyFolders;
    for (const tstring& folder : image.emptyFolders) {
        emptyFolders.push_back(withSlashes(folder));
    }
    MsiProduct product;
    product.name = options.name;
    product.version = options.version;
    product.vendor = options.vendor;
    product.description = options.description;
    product.upgradeCode = options.upgradeCode;
    product.perMachine = options.perMachine;
    product.contentDigest = contentDigest(run.imageDir(), files);
    for (const tstring& value : options.fileTypes) {
        product.fileTypes.push_back(parseFileType(value));
    }
    for (const tstring& value : options.urlSchemes) {
        product.urlSchemes.push_back(parseUrlScheme(value));
    }
    // The source lies beside the image in the run's folder, and wixl takes paths from its folder.
    FileTree::writeBytes(
        source, msiSource(product, FileUtils::baseName(run.imageDir()), files, emptyFolders));
    runTool(tools.wixl, {L"-a", L"x64", L"-o", made, source}, L"make the installer");
    // wixl cannot write an Upgrade table that also replaces the same version.
    FileTree::writeBytes(upgrades, msiUpgradeTable(product));
    runTool(tools.msibuild, {made, L"-i", upgrades}, L"write the installer's Upgrade table");
    const std::vector<std::string> conditions = msiConditionQueries(product);
    if (!conditions.empty()) {
        tstring_array args = {made};
        for (const std::string& query : conditions) {
            args.push_back(L"-q");
            args.push_back(tstrings::fromUtf8(query));
        }
        runTool(tools.msibuild, args, L"write the conditions of the file types' default handlers");
    }
    // Has to come after the last msibuild call and before signing: a signature covers the file's
    // bytes, so a later change would break it.
    makeReproducible(made, installerTime());
    signFile(options, tools, run, made, L"the installer", report);
    checkMadeInstaller(options, made, run.imageDir(), run, report);
}
