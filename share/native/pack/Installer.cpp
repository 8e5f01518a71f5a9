#include "Installer.h"

#include <cstdint>
#include <string>

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "MsiSource.h"
#include "Process.h"
#include "RunFolder.h"
#include "SysInfo.h"
#include "Toolbox.h"

namespace {

tstring requiredTool(const wchar_t* name, const char* purpose) {
    const tstring path = Process::findProgram(name);
    if (path.empty()) {
        THROW_ERROR(tstrings::Builder()
                    << name << " is not on PATH, and " << purpose
                    << " needs it: on Debian install the package " << name << " (apt-get install "
                    << name << "), elsewhere put " << name << " on PATH");
    }
    return path;
}

void runTool(const tstring& tool, const tstring_array& args, const tstring& what,
             const char* why = "its messages above say why") {
    const uint32_t code = Process::run(tool, args);
    if (code != 0) {
        THROW_ERROR(tstrings::Builder()
                    << tool << " could not " << what << " (exit code " << code << "); " << why);
    }
}

tstring withSlashes(const tstring& path) {
    tstring result = path;
    for (wchar_t& c : result) {
        c = c == L'\\' ? L'/' : c;
    }
    return result;
}

// A sentinel no environment variable can hold: it tells an unset variable from an empty one.
const tstring unset(1, L'\0');

tstring signingPassword() {
    const tstring password = SysInfo::getEnvVariable(SysInfo::noThrow, signPasswordVariable, unset);
    if (password == unset) {
        THROW_ERROR(tstrings::Builder()
                    << "--sign-pkcs12 reads the PKCS#12 file's password from the environment "
                       "variable "
                    << signPasswordVariable << ", which is not set: set it (export "
                    << signPasswordVariable << "=...) before running tarnwick-pack");
    }
    return password;
}

} // namespace

const wchar_t signPasswordVariable[] = L"TARNWICK_SIGN_PASSWORD";

InstallerTools findInstallerTools(const PackOptions& options) {
    InstallerTools tools;
    if (options.msi) {
        tools.wixl = requiredTool(L"wixl", "--msi");
    }
    if (!options.signCert.empty()) {
        tools.osslsigncode = requiredTool(L"osslsigncode", "--sign-cert");
    }
    if (!options.signPkcs12.empty()) {
        tools.osslsigncode = requiredTool(L"osslsigncode", "--sign-pkcs12");
        if (!FileTree::isFile(options.signPkcs12)) {
            THROW_ERROR(tstrings::Builder() << "The PKCS#12 file \"" << options.signPkcs12
                                            << "\" of --sign-pkcs12 does not exist or is not a "
                                               "file");
        }
        signingPassword();
    }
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
    bool signedInPlace = false;
    const AtEndOfScope restore([&]() {
        if (signedInPlace) {
            FileTree::removeTree(original);
        } else {
            FileTree::removeTree(file);
            FileTree::rename(original, file);
        }
    });
    tstring_array args = {L"sign", L"-h", L"sha256", L"-n", options.name};
    if (!options.timestampUrl.empty()) {
        args.insert(args.end(), {L"-ts", options.timestampUrl});
    }
    args.insert(args.end(), {L"-in", original, L"-out", file});
    if (options.signPkcs12.empty()) {
        args.insert(args.end(), {L"-certs", options.signCert, L"-key", options.signKey});
        runTool(tools.osslsigncode, args, L"sign " + what);
        signedInPlace = true;
        return;
    }
    // The password never appears on a command line, where other users could read it.
    const tstring passwordFile = run.scratchPath(L"password");
    FileTree::writeNewPrivateFile(passwordFile, tstrings::toUtf8(signingPassword()));
    const AtEndOfScope removePassword([&]() { FileTree::removeTree(passwordFile); });
    args.insert(args.end(), {L"-pkcs12", options.signPkcs12, L"-readpass", passwordFile});
    runTool(tools.osslsigncode, args,
            L"sign " + what + L" with the PKCS#12 file \"" + options.signPkcs12 + L"\"",
            "check that TARNWICK_SIGN_PASSWORD holds the file's password and that the file holds "
            "a certificate and its private key; its messages above say more");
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
    // The source lies beside the image in the run's folder, and wixl takes paths from its folder.
    FileTree::writeBytes(
        source, msiSource(product, FileUtils::baseName(run.imageDir()), files, emptyFolders));
    runTool(tools.wixl, {L"-a", L"x64", L"-o", made, source}, L"make the installer");
    signFile(options, tools, run, made, L"the installer", report);
}
