// One JVM invocation: the runtime's launcher library, the JVM command line and its environment.
#pragma once

#include <cstddef>

#include "CfgFile.h"
#include "tstrings.h"

#include "JvmLauncherLib.h"

class Jvm {
public:
    // Asked for by the configuration: where the class-data archive's arguments go and the
    // paths the archive depends on. Only the in-process start acts on it.
    struct ArchiveRequest {
        bool requested = false;
        tstring mode;
        size_t argsAt = 0;
        size_t optionsAt = 0; // where the configured JVM options begin
        tstring_array paths;
        tstring_array classPath; // those of paths that are the class path's
    };

    Jvm();
    ~Jvm();
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    Jvm& initFromConfigFile(const CfgFile& cfg);
    Jvm& setJvmLibPath(const tstring& path) {
        libPath = path;
        return *this;
    }
    Jvm& appendArg(const tstring& value) {
        args.push_back(value);
        return *this;
    }
    Jvm& appendEnv(const tstring& name, const tstring& value) {
        names.push_back(name);
        values.push_back(value);
        return *this;
    }

    Jvm& insertArgs(size_t at, const tstring_array& values) {
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), values.begin(), values.end());
        return *this;
    }
    // Drops the arguments from the given one on: a task of the class-data archive runs no
    // application.
    Jvm& eraseArgsFrom(size_t at) {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
        return *this;
    }
    const ArchiveRequest& archiveRequest() const { return archive; }
    // The application whose output log takes the standard streams that have no destination;
    // empty: none asked for.
    Jvm& setOutputLogName(const tstring& name) {
        outputLog = name;
        return *this;
    }
    const tstring& outputLogName() const { return outputLog; }

    const tstring& jvmLibPath() const { return libPath; }
    const tstring_array& jvmArgs() const { return args; }
    const tstring_array& envNames() const { return names; }
    const tstring_array& envValues() const { return values; }

    bool hasSplashArg() const;
    void applyEnv() const;
    void launch() const;
    LaunchDataHandle makeLaunchData() const;

private:
    tstring libPath;
    tstring_array args;
    tstring_array names;
    tstring_array values;
    ArchiveRequest archive;
    tstring outputLog;
};

// The one table through which the launch block is measured, filled and released.
const LauncherDataApi* launcherDataApi();
