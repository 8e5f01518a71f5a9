// Starts one child process, optionally suspended and in a job, and waits for its exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "OwnedHandle.h"
#include "tstrings.h"

class Executor {
public:
    explicit Executor(const tstring& exePath) : exePath(exePath) {}

    Executor& setVisible(bool v) {
        visible = v;
        return *this;
    }
    Executor& setInheritHandles(bool v) {
        inheritHandles = v;
        return *this;
    }
    Executor& setSuspended(bool v) {
        suspended = v;
        return *this;
    }
    Executor& setJob(HANDLE job) {
        jobHandle = job;
        return *this;
    }
    Executor& setOnProcessCreated(const std::function<void(HANDLE)>& callback) {
        onProcessCreated = callback;
        return *this;
    }
    const std::function<void(HANDLE)>& processCreatedCallback() const { return onProcessCreated; }
    // A Unicode environment block (NAME=VALUE entries, each ended by a null, then one more) in
    // place of this process's; the block must outlive the start.
    Executor& setEnvironment(const std::vector<wchar_t>* block) {
        environment = block;
        return *this;
    }
    // The child's standard input in place of this process's (with inherited handles).
    Executor& setStandardInput(HANDLE input) {
        standardInput = input;
        return *this;
    }
    Executor& appendArg(const tstring& arg) {
        childArgs.push_back(arg);
        return *this;
    }

    uint32_t execAndWaitForExit() const;
    // Ends a child whose set-up failed before it ran.
    static void endChild(HANDLE process);
    static const DWORD childEndWaitMs = 10000;
    OwnedHandle startProcess(OwnedHandle* threadHandle) const;
    tstring commandLine() const;

private:
    bool visible = false;
    bool inheritHandles = false;
    bool suspended = false;
    HANDLE jobHandle = nullptr;
    const std::vector<wchar_t>* environment = nullptr;
    HANDLE standardInput = nullptr;
    tstring_array childArgs;
    tstring exePath;
    std::function<void(HANDLE)> onProcessCreated;
};
