#include "AppLauncher.h"

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"

namespace {

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

tstring findJvmLib(const CfgFile& cfg, const tstring& fallbackRuntimeDir,
                   const tstring_array& jvmLibCandidates) {
    const CfgFile::PropertyTable& appOptions = cfg.sectionProperties(SectionName::Application);
    const auto runtime = appOptions.find(PropertyName::runtime);
    tstring runtimeDir;
    if (runtime != appOptions.end()) {
        runtimeDir = CfgFile::lastValue(runtime);
    } else {
        runtimeDir = fallbackRuntimeDir;
        TRACE_LOG("Property " << quoted(PropertyName::runtime.name()) << " not found in "
                              << quoted(SectionName::Application.name())
                              << " section of launcher config file."
                              << " Using Java runtime from " << quoted(runtimeDir) << " directory");
    }
    for (const tstring& candidate : jvmLibCandidates) {
        const tstring path = FileUtils::joinPath(runtimeDir, candidate);
        if (FileUtils::pathExists(path)) {
            return path;
        }
    }
    THROW_ERROR(tstrings::Builder()
                << "Failed to find JVM in " << quoted(runtimeDir) << " directory.");
}

} // namespace

AppLauncher::AppLauncher()
    : commandArgs(SysInfo::getCommandArgs()), executablePath(SysInfo::getProcessModulePath()) {}

bool AppLauncher::searchPathHasApplicationDir() const {
    const tstring searchPath =
        tstrings::toLower(SysInfo::getEnvVariable(SysInfo::noThrow, searchPathVarName, tstring()));
    const tstring wanted = tstrings::toLower(applicationDir);
    for (const tstring& piece : tstrings::split(searchPath, L";")) {
        if (piece == wanted) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<Jvm> AppLauncher::createJvmLauncher() const {
    const tstring cfgPath = FileUtils::joinPath(
        applicationDir, FileUtils::stripSuffix(FileUtils::baseName(executablePath)) + L".cfg");
    TRACE_LOG("Launcher config file path: " << quoted(cfgPath));

    CfgFile::MacroTable macros;
    // The paths reach the runtime in the ANSI code page.
    macros[L"$APPDIR"] = FileUtils::acpPath(applicationDir);
    macros[L"$BINDIR"] = FileUtils::acpPath(FileUtils::dirName(executablePath));
    macros[L"$ROOTDIR"] = FileUtils::acpPath(rootDir);

    CfgFile cfg = CfgFile::load(cfgPath).withMacrosExpanded(macros);
    if (!commandArgs.empty()) {
        cfg.replaceValues(SectionName::ArgOptions, PropertyName::arguments, commandArgs);
    }

    std::unique_ptr<Jvm> jvm(new Jvm());
    if (!searchPathHasApplicationDir()) {
        jvm->appendEnv(searchPathVarName,
                       SysInfo::getEnvVariable(SysInfo::noThrow, searchPathVarName, tstring()) +
                           L";" + applicationDir);
    }
    jvm->setJvmLibPath(findJvmLib(cfg, fallbackRuntimeDir, jvmLibCandidates));
    jvm->appendArg(FileUtils::acpPath(executablePath));
    jvm->initFromConfigFile(cfg);
    return jvm;
}
