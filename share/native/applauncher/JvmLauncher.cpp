/*
 * Turns the configuration into a JVM command line and starts the runtime with it in this process.
 * initFromConfigFile collects the arguments in order; launch has them, the library path and the
 * environment copied into a JliLaunchData, which makeLauncherData measures, fills from and closes
 * through the table theApi. The result is one malloc block that must outlive the call of
 * JLI_Launch. Failures inside the table become plain return values, which launch raises again as
 * an error.
 */
#include "JvmLauncher.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "Dll.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"

Jvm::Jvm() {
    TRACE_LOG("Jvm(" << static_cast<const void*>(this) << ")::Jvm()");
}

Jvm::~Jvm() {
    TRACE_LOG("Jvm(" << static_cast<const void*>(this) << ")::~Jvm()");
}

// The order of the steps is the order on the command line: JVM options must come before the main
// module, class or jar, because the java launcher hands what follows that to the application.
Jvm& Jvm::initFromConfigFile(const CfgFile& cfg) {
    const CfgFile::PropertyTable& appOptions = cfg.sectionProperties(SectionName::Application);
    const CfgFile::PropertyTable& javaOptions = cfg.sectionProperties(SectionName::JavaOptions);
    const CfgFile::PropertyTable& argOptions = cfg.sectionProperties(SectionName::ArgOptions);

    auto property = appOptions.find(PropertyName::modulepath);
    if (property != appOptions.end()) {
        for (const tstring& value : property->second) {
            appendArg(L"--module-path").appendArg(value);
        }
    }
    property = appOptions.find(PropertyName::classpath);
    if (property != appOptions.end()) {
        // Joined into one value, since the java launcher lets a later -classpath replace an
        // earlier one.
        appendArg(L"-classpath").appendArg(CfgFile::joinedValues(property));
    }
    property = appOptions.find(PropertyName::splash);
    if (property != appOptions.end()) {
        const tstring splash = CfgFile::lastValue(property);
        // A missing picture costs a warning, not the start.
        if (FileUtils::pathExists(splash)) {
            appendArg(L"-splash:" + splash);
        } else {
            WARNING_LOG("Splash property ignored. File \"" << splash << "\" not found");
        }
    }
    const size_t optionsAt = args.size();
    property = javaOptions.find(PropertyName::javaOptions);
    if (property != javaOptions.end()) {
        for (const tstring& value : property->second) {
            appendArg(value);
        }
    }
    // Follows the configured options, so this value wins over a -D of the same name among them.
    appendArg(L"-Dtarnwick.app-path=" + FileUtils::acpPath(SysInfo::getProcessModulePath()));
    property = appOptions.find(PropertyName::classDataArchive);
    if (property != appOptions.end()) {
        archive.requested = true;
        archive.mode = CfgFile::lastValue(property);
        // Both places are indexes into args as it stands now: with just -classpath and its value,
        // two configured options and the app path, optionsAt is 2 and argsAt is 5.
        // prepareTaskChild looks for -jar exactly at argsAt, so no argument may be added between
        // here and the main module, class or jar.
        archive.argsAt = args.size();
        archive.optionsAt = optionsAt;
        for (const CfgFile::PropertyKey* key :
             {&PropertyName::modulepath, &PropertyName::classpath}) {
            const auto paths = appOptions.find(*key);
            if (paths != appOptions.end()) {
                for (const tstring& value : paths->second) {
                    // One configured value may hold several paths, so it is split first; those of
                    // the class path go into both lists.
                    for (const tstring& path : tstrings::split(value, L";")) {
                        archive.paths.push_back(path);
                        if (key == &PropertyName::classpath) {
                            archive.classPath.push_back(path);
                        }
                    }
                }
            }
        }
        const auto mainJar = appOptions.find(PropertyName::mainjar);
        if (mainJar != appOptions.end()) {
            // Kept out of classPath, because the command line names the jar with -jar and not with
            // -classpath.
            archive.paths.push_back(CfgFile::lastValue(mainJar));
        }
    }
    property = appOptions.find(PropertyName::mainmodule);
    if (property != appOptions.end()) {
        appendArg(L"-m").appendArg(CfgFile::lastValue(property));
    }
    property = appOptions.find(PropertyName::mainclass);
    if (property != appOptions.end()) {
        appendArg(CfgFile::lastValue(property));
    }
    property = appOptions.find(PropertyName::mainjar);
    if (property != appOptions.end()) {
        appendArg(L"-jar").appendArg(CfgFile::lastValue(property));
    }
    property = argOptions.find(PropertyName::arguments);
    if (property != argOptions.end()) {
        for (const tstring& value : property->second) {
            appendArg(value);
        }
    }
    return *this;
}

bool Jvm::hasSplashArg() const {
    // Scans the finished list, so a -splash: among the configured JVM options counts like one from
    // the splash property.
    for (const tstring& arg : args) {
        if (tstrings::startsWith(arg, L"-splash:")) {
            return true;
        }
    }
    return false;
}

void Jvm::applyEnv() const {
    for (size_t i = 0; i < names.size(); ++i) {
        SysInfo::setEnvVariable(names[i], values[i]);
    }
}

namespace {

// Holds its own copies in the encodings the C side takes: UTF-8 for the library path, the ANSI
// code page for the arguments, wide text for the environment. It lives on the heap behind a
// LaunchDataHandle until closeHandle deletes it.
class JliLaunchData {
public:
    explicit JliLaunchData(const Jvm& jvm)
        : libPath(tstrings::toUtf8(jvm.jvmLibPath())), envNames(jvm.envNames()),
          envValues(jvm.envValues()) {
        const tstring_array& jvmArgs = jvm.jvmArgs();
        for (size_t i = 0; i < jvmArgs.size(); ++i) {
            // Checked before the conversion, while the original characters are still there to
            // test. The argument is passed on all the same.
            if (!tstrings::fitsAcp(jvmArgs[i])) {
                WARNING_LOG("JVM argument " << static_cast<uint64_t>(i)
                                            << " has characters that the ANSI code page "
                                            << tstrings::acpNumber()
                                            << " cannot carry: the runtime gets them changed");
            }
            args.push_back(tstrings::toAcp(jvmArgs[i]));
        }
    }

    // One walk over the layout: measures with a null block, fills with one, so that both
    // always agree.
    int initJvmlLauncherData(JvmlLauncherData* block) const {
        // Null while measuring: then only pos moves, and each write has to sit behind a check of
        // block or base.
        char* const base = reinterpret_cast<char*>(block);
        // The struct comes first, then the library path, then each pointer array directly followed
        // by its texts; pos is the offset of the next free byte.
        size_t pos = sizeof(JvmlLauncherData);
        if (block) {
            block->libPath = base + pos;
            std::memcpy(base + pos, libPath.c_str(), libPath.size() + 1);
        }
        pos += libPath.size() + 1;

        pos = walkTexts(base, pos, args, true, block ? &block->argv : nullptr);
        pos = walkTexts(base, pos, envNames, false, block ? &block->envNames : nullptr);
        pos = walkTexts(base, pos, envValues, false, block ? &block->envValues : nullptr);
        if (block) {
            block->argc = static_cast<int>(args.size());
            block->envCount = static_cast<int>(envNames.size());
        }

        const int size = static_cast<int>(pos);
        if (block) {
            TRACE_LOG("Initialized " << size << " bytes at " << static_cast<const void*>(block)
                                     << " address");
        } else {
            TRACE_LOG("Need " << size << " bytes for JvmlLauncherData buffer");
        }
        return size;
    }

private:
    // One pointer array (with a null entry after the last when asked) and the texts it points
    // at. The array sits at whatever byte offset the text before it ends, so its entries are
    // copied in, not assigned.
    template <class Text, class Pointer>
    static size_t walkTexts(char* base, size_t pos, const std::vector<Text>& texts,
                            bool nullTerminated, Pointer** arrayField) {
        // For the arguments "a" and "bc" with a null entry and 8-byte pointers, the array takes 24
        // bytes and the texts 2 and 3, so pos grows by 29 and the first text starts at arrayPos +
        // 24.
        const size_t arrayPos = pos;
        const size_t entries = texts.size() + (nullTerminated ? 1 : 0);
        pos += entries * sizeof(Pointer);
        auto storeEntry = [&](size_t index, const void* pointer) {
            std::memcpy(base + arrayPos + index * sizeof(Pointer), &pointer, sizeof(pointer));
        };
        if (base) {
            *arrayField = reinterpret_cast<Pointer*>(base + arrayPos);
            if (nullTerminated) {
                storeEntry(texts.size(), nullptr);
            }
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            // Counts the terminator and the character width, as the environment's texts are wide
            // and the arguments' are not.
            const size_t bytes = (texts[i].size() + 1) * sizeof(typename Text::value_type);
            if (base) {
                storeEntry(i, base + pos);
                std::memcpy(base + pos, texts[i].c_str(), bytes);
            }
            pos += bytes;
        }
        return pos;
    }

    std::string libPath;
    std::vector<std::string> args;
    tstring_array envNames;
    tstring_array envValues;
};

// The table's operations let nothing escape: a plain C caller sits on the other side.
template <class Result, class Body>
Result guarded(const char* operation, Result failure, Body body) {
    const SourceLocation location{__FILE__, operation, __LINE__};
    try {
        return body();
    } catch (const std::runtime_error& e) {
        logCaughtError(location, e);
    } catch (...) {
        logUnknownError(location);
    }
    // Reached only after an exception: -1 as a size or null as a block, both of which
    // makeLauncherData takes as no block.
    return failure;
}

void closeHandle(LaunchDataHandle h) {
    guarded("closeHandle", 0, [h]() {
        delete static_cast<JliLaunchData*>(h);
        return 0;
    });
}

// A null handle measures nothing and fills nothing, as closing it closes nothing.
int getJvmlLauncherDataSize(LaunchDataHandle h) {
    return guarded("getJvmlLauncherDataSize", -1, [h]() {
        return h ? static_cast<const JliLaunchData*>(h)->initJvmlLauncherData(nullptr) : 0;
    });
}

JvmlLauncherData* initJvmlLauncherData(LaunchDataHandle h, void* buf, int bufSize) {
    return guarded("initJvmlLauncherData", static_cast<JvmlLauncherData*>(nullptr),
                   [=]() -> JvmlLauncherData* {
                       const JliLaunchData* data = static_cast<const JliLaunchData*>(h);
                       // Measures again and refuses a buffer of another size, since the filling
                       // walk itself has no bound to stop at.
                       if (!data || data->initJvmlLauncherData(nullptr) != bufSize) {
                           return nullptr;
                       }
                       auto* block = static_cast<JvmlLauncherData*>(buf);
                       data->initJvmlLauncherData(block);
                       // This is buf itself, which makeLauncherData compares with its own pointer
                       // to decide whether to free the buffer.
                       return block;
                   });
}

const LauncherDataApi theApi = {closeHandle, getJvmlLauncherDataSize, initJvmlLauncherData};

} // namespace

const LauncherDataApi* launcherDataApi() {
    return &theApi;
}

extern "C" const LauncherDataApi* jvmLauncherGetAPI(void) {
    return &theApi;
}

LaunchDataHandle Jvm::makeLaunchData() const {
    // The caller owns the result and must end it with closeHandle; in launch, makeLauncherData
    // does so.
    return new JliLaunchData(*this);
}

void Jvm::launch() const {
    // Released with free because the C side allocates with malloc. The argv given to the runtime
    // points into this block, so it is held until launch ends.
    const std::unique_ptr<JvmlLauncherData, decltype(&std::free)> block(
        makeLauncherData(&theApi, makeLaunchData(), nullptr), &std::free);
    if (!block) {
        THROW_ERROR("Failed to prepare the JVM launch data");
    }
    TRACE_LOG("JVM library: \"" << libPath << "\"");
    const Dll library(tstrings::Builder() << libPath);
    const DllFunction<void*> jliLaunch(library, tstrings::Builder() << "JLI_Launch");
    int result = 0;
    try {
        result = runJliLaunch(block.get(), jliLaunch);
    } catch (...) {
        // The escaping exception's type and clean-up are code of the runtime library, still
        // needed while the frame reports the failure: the library is never unloaded.
        TRY_AND_LOG(library.keepLoaded());
        throw;
    }
    if (result != 0) {
        THROW_ERROR("Failed to launch JVM");
    }
}
