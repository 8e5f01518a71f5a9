/*
 * Holds the tests' shared helpers, most of which undo their own effects: the scoped types save the
 * state when built and put it back when destroyed. The logger's appender and the environment
 * belong to the whole process, so nested scopes must end in reverse order, or an older value is
 * put back too late.
 */
#include "TestSupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "FileTree.h"
#include "FileUtils.h"
#include "SysInfo.h"

std::vector<tstring> CapturingAppender::lines() const {
    std::vector<tstring> result;
    for (const auto& r : records) {
        result.push_back(r.levelName + L": " + r.message);
    }
    return result;
}

bool CapturingAppender::hasMessage(const tstring& message) const {
    for (const auto& r : records) {
        if (r.message == message) {
            return true;
        }
    }
    return false;
}

// The earlier appender is read before the body sets the new one. Only pointers are kept, so the
// given appender must outlive this scope.
ScopedAppender::ScopedAppender(LogAppender* appender) : saved(Logger::global().appender()) {
    Logger::global().setAppender(appender);
}

ScopedAppender::~ScopedAppender() {
    Logger::global().setAppender(saved);
}

ScopedEnv::ScopedEnv(const tstring& name, const tstring* value) : name(name) {
    wchar_t probe[1];
    // The last error, cleared first, tells an unset variable from one that is set, so the
    // destructor knows whether to restore a value or remove the variable.
    SetLastError(0);
    const DWORD needed = GetEnvironmentVariableW(name.c_str(), probe, 0);
    hadValue = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (hadValue) {
        std::vector<wchar_t> buffer(needed + 1);
        GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        oldValue = buffer.data();
    }
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnv::ScopedEnv(const tstring& name, const tstring& value) : ScopedEnv(name, &value) {}

ScopedEnv ScopedEnv::unset(const tstring& name) {
    return ScopedEnv(name, nullptr);
}

ScopedEnv::ScopedEnv(ScopedEnv&& other) noexcept
    : name(other.name), hadValue(other.hadValue), oldValue(other.oldValue) {
    // The source must not restore the variable when it dies, or the change would be undone while
    // the new object still stands for it.
    other.active = false;
}

ScopedEnv::~ScopedEnv() {
    if (active) {
        SetEnvironmentVariableW(name.c_str(), hadValue ? oldValue.c_str() : nullptr);
    }
}

TempDir::TempDir(const tstring& hint) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Shared by all folders of this process; with the process id it gives names such as tw-812-1
    // and tw-812-2. A name left over from an earlier run just moves on to the next number.
    static unsigned counter = 0;
    for (;;) {
        dir = FileUtils::joinPath(temp, hint + L"-" + std::to_wstring(GetCurrentProcessId()) +
                                            L"-" + std::to_wstring(++counter));
        if (CreateDirectoryW(dir.c_str(), nullptr)) {
            break;
        }
        // Another error would come back with each new number, and the loop would never end.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("cannot create " + utf8(dir));
        }
    }
}

TempDir::~TempDir() {
    removeTree(dir);
}

tstring TempDir::operator/(const tstring& relative) const {
    return FileUtils::joinPath(dir, relative);
}

void writeFile(const tstring& path, const std::string& bytes) {
    FileTree::makeDirs(FileUtils::dirName(path));
    FileTree::writeBytes(path, bytes);
}

std::string readFile(const tstring& path) {
    // Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void makeDirs(const tstring& path) {
    FileTree::makeDirs(path);
}

void copyFile(const tstring& from, const tstring& to) {
    FileTree::copyFile(from, to);
}

// Clean-up after a test: what cannot be removed stays.
void removeTree(const tstring& path) {
    try {
        FileTree::removeTree(path);
    } catch (const std::exception&) {
    }
}

tstring binDir() {
    return FileUtils::dirName(SysInfo::getProcessModulePath());
}

tstring utf16(const std::string& text) {
    return tstrings::fromUtf8(text);
}

std::string utf8(const tstring& text) {
    return tstrings::toUtf8(text);
}
