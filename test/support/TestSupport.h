// Fixtures shared by the unit and end-to-end tests: captured records, scoped environment
// changes and throw-away folders.
#pragma once

#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "Log.h"
#include "tstrings.h"

class CapturingAppender : public LogAppender {
public:
    void append(const LogRecord& record) override { records.push_back(record); }
    // "LEVEL: message" of every record, one per line.
    std::vector<tstring> lines() const;
    bool hasMessage(const tstring& message) const;

    std::vector<LogRecord> records;
};

// Installs an appender on the global logger and puts the earlier one back.
class ScopedAppender {
public:
    explicit ScopedAppender(LogAppender* appender);
    ~ScopedAppender();

private:
    LogAppender* saved;
};

// Sets (or with unset() removes) a variable of this process and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const tstring& name, const tstring& value);
    static ScopedEnv unset(const tstring& name);
    ScopedEnv(ScopedEnv&& other) noexcept;
    ~ScopedEnv();

private:
    ScopedEnv(const tstring& name, const tstring* value);
    tstring name;
    bool hadValue = false;
    tstring oldValue;
    bool active = true;
};

// A fresh folder under the temporary directory, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const tstring& hint = L"tw");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const tstring& path() const { return dir; }
    tstring operator/(const tstring& relative) const;

private:
    tstring dir;
};

void writeFile(const tstring& path, const std::string& bytes);
std::string readFile(const tstring& path);
void makeDirs(const tstring& path);
void copyFile(const tstring& from, const tstring& to);
void removeTree(const tstring& path);
// The folder holding the running test executable and every other built binary.
tstring binDir();
tstring utf16(const std::string& utf8);
std::string utf8(const tstring& text);

// The bare message of what the action throws, or "no error".
template <class Action>
std::string thrownMessage(Action action) {
    try {
        action();
    } catch (const TwErrorBase& e) {
        return e.bareMessage();
    }
    return "no error";
}
