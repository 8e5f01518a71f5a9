// The layout of the application image and the Jvm it asks for.
#pragma once

#include <memory>

#include "JvmLauncher.h"
#include "tstrings.h"

// Gathers the image layout through chained setters, then turns it and the config file beside the
// application into a Jvm. Set the layout first: createJvmLauncher reads it when called.
class AppLauncher {
public:
    AppLauncher();

    AppLauncher& setRootDir(const tstring& v) {
        rootDir = v;
        return *this;
    }
    AppLauncher& setApplicationDir(const tstring& v) {
        applicationDir = v;
        return *this;
    }
    AppLauncher& setFallbackRuntimeDir(const tstring& v) {
        fallbackRuntimeDir = v;
        return *this;
    }
    AppLauncher& setSearchPathVarName(const tstring& v) {
        searchPathVarName = v;
        return *this;
    }
    AppLauncher& addJvmLibCandidate(const tstring& v) {
        // Order matters: the first candidate that exists below the runtime directory wins.
        jvmLibCandidates.push_back(v);
        return *this;
    }

    bool searchPathHasApplicationDir() const;
    std::unique_ptr<Jvm> createJvmLauncher() const;

private:
    // Unless empty, these replace the configured arguments entirely.
    tstring_array commandArgs;
    tstring executablePath;
    // Used only when the config names no runtime.
    tstring fallbackRuntimeDir;
    tstring applicationDir;
    tstring searchPathVarName;
    tstring rootDir;
    tstring_array jvmLibCandidates;
};
