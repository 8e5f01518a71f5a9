#include "AppLauncher.h"

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"
#include "UserOptions.h"

namespace {

using tstrings::quoted;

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

// Whether the path lies below the image root, named in its long or its short form.
bool inImage(const tstring& path, const tstring_array& roots) {
    const tstring lower = tstrings::toLower(path);
    for (const tstring& root : roots) {
        const tstring prefix = tstrings::toLower(FileUtils::stripTrailingSeparators(root));
        if (!prefix.empty() && lower.size() > prefix.size() &&
            tstrings::startsWith(lower, prefix) &&
            (lower[prefix.size()] == L'\\' || lower[prefix.size()] == L'/')) {
            return true;
        }
    }
    return false;
}

bool isTrue(const CfgFile& cfg, CfgFile::PropertyKey property) {
    const CfgFile::PropertyTable& app = cfg.sectionProperties(SectionName::Application);
    const auto found = app.find(property);
    return found != app.end() && CfgFile::lastValue(found) == L"true";
}

// The options of the user's own file go after the configured ones, so that they win where the
// runtime takes the last of two; they are taken as written, no macros expanded.
void addUserOptions(CfgFile& cfg, const tstring& appName) {
    const CfgFile::PropertyTable& app = cfg.sectionProperties(SectionName::Application);
    const auto wanted = app.find(PropertyName::userJavaOptions);
    if (wanted == app.end()) {
        return;
    }
    if (CfgFile::lastValue(wanted) != L"true") {
        TRACE_LOG("User JVM options: none: " << quoted(PropertyName::userJavaOptions.name())
                                             << " is " << quoted(CfgFile::lastValue(wanted))
                                             << ", not \"true\"");
        return;
    }
    const tstring_array more = UserOptions::read(appName);
    if (more.empty()) {
        return;
    }
    const CfgFile::PropertyTable& java = cfg.sectionProperties(SectionName::JavaOptions);
    const auto configured = java.find(PropertyName::javaOptions);
    tstring_array options;
    if (configured != java.end()) {
        options = configured->second;
    }
    options.insert(options.end(), more.begin(), more.end());
    cfg.replaceValues(SectionName::JavaOptions, PropertyName::javaOptions, options);
}

tstring acpImagePath(const tstring& path, const tstring_array& roots) {
    return tstrings::fitsAcp(path) || !inImage(path, roots) ? path : FileUtils::acpPath(path);
}

// The runtime takes its arguments in the ANSI code page. Class-path and module-path entries and
// the splash screen inside the image that it cannot carry get their short form, as the image
// paths themselves do; what has none reaches the runtime changed, with a warning.
void useShortFormsInImage(CfgFile& cfg, const tstring_array& roots) {
    const CfgFile::PropertyTable& app = cfg.sectionProperties(SectionName::Application);
    for (const CfgFile::PropertyKey property :
         {PropertyName::classpath, PropertyName::modulepath, PropertyName::splash}) {
        const auto found = app.find(property);
        if (found == app.end()) {
            continue;
        }
        tstring_array values = found->second;
        for (tstring& value : values) {
            if (property == PropertyName::splash) {
                value = acpImagePath(value, roots);
                continue;
            }
            tstring_array entries = tstrings::split(value, L";");
            for (tstring& entry : entries) {
                entry = acpImagePath(entry, roots);
            }
            value = tstrings::join(entries, L";");
        }
        cfg.replaceValues(SectionName::Application, property, values);
    }
}

} // namespace

AppLauncher::AppLauncher()
    : commandArgs(SysInfo::getCommandArgs()), executablePath(SysInfo::getProcessModulePath()) {}

bool AppLauncher::searchPathHasApplicationDir() const {
    // A search path that cannot be read fails the launch: taken for an empty one, it would
    // give the child a PATH without the system's folders.
    const tstring searchPath =
        tstrings::toLower(SysInfo::getEnvVariable(SysInfo::unsetIsEmpty, searchPathVarName));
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
    useShortFormsInImage(cfg, {rootDir, macros[L"$ROOTDIR"]});
    const tstring appName = FileUtils::stripSuffix(FileUtils::baseName(executablePath));
    addUserOptions(cfg, appName);
    if (!commandArgs.empty()) {
        cfg.replaceValues(SectionName::ArgOptions, PropertyName::arguments, commandArgs);
    }

    std::unique_ptr<Jvm> jvm(new Jvm());
    if (!searchPathHasApplicationDir()) {
        jvm->appendEnv(searchPathVarName,
                       SysInfo::getEnvVariable(SysInfo::unsetIsEmpty, searchPathVarName) + L";" +
                           applicationDir);
    }
    jvm->setJvmLibPath(findJvmLib(cfg, fallbackRuntimeDir, jvmLibCandidates));
    jvm->appendArg(FileUtils::acpPath(executablePath));
    jvm->initFromConfigFile(cfg);
    if (isTrue(cfg, PropertyName::logOutput)) {
        jvm->setOutputLogName(appName);
    }
    return jvm;
}
