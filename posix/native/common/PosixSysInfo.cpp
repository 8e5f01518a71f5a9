// The POSIX half of the questions about this process, from /proc and the C library.
#include "SysInfo.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "ErrorHandling.h"

namespace SysInfo {

// The kernel ends each argument with a NUL, so an empty argument is kept: the bytes "app\0a\0\0"
// give "a" and "". If the file cannot be opened, the result is an empty list, not an error.
tstring_array getCommandArgs() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tstring_array args;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        args.push_back(tstrings::fromUtf8(all.substr(start, end - start)));
        // A last piece without a NUL ends the loop here; npos + 1 would wrap to 0 and start over
        // without end.
        start = end == std::string::npos ? all.size() : end + 1;
    }
    // The first piece is the name the program was started by, not an argument; erasing from an
    // empty list would be undefined.
    if (!args.empty()) {
        args.erase(args.begin());
    }
    return args;
}

HMODULE getCurrentModuleHandle() {
    return nullptr;
}

tstring getCurrentModulePath() {
    return getProcessModulePath();
}

tstring getProcessModulePath() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        THROW_ERROR("readlink(/proc/self/exe) failed");
    }
    // readlink writes no terminating NUL, so the returned length alone marks the end of the path.
    return tstrings::fromUtf8(std::string(buffer.data(), static_cast<size_t>(length)));
}

tstring getSystemDir() {
    return L"/usr/lib";
}

tstring getEnvVariable(const tstring& name) {
    // Null means unset; a variable set to nothing is no error and gives an empty string.
    const char* value = getenv(tstrings::toUtf8(name).c_str());
    if (!value) {
        THROW_ERROR(tstrings::Builder() << "getenv(" << name << ") failed: no such variable");
    }
    return tstrings::fromUtf8(value);
}

tstring getEnvVariable(NoThrow, const tstring& name, const tstring& defaultValue) {
    const char* value = getenv(tstrings::toUtf8(name).c_str());
    // The default stands in for an unset variable only, not for an empty one.
    return value ? tstrings::fromUtf8(value) : defaultValue;
}

void setEnvVariable(const tstring& name, const tstring& value) {
    // The final 1 makes setenv overwrite an existing value; with 0 it would keep the old one and
    // still report success.
    if (setenv(tstrings::toUtf8(name).c_str(), tstrings::toUtf8(value).c_str(), 1) != 0) {
        THROW_ERROR(tstrings::Builder() << "setenv(" << name << ") failed");
    }
}

SYSTEMTIME localTime() {
    timeval now{};
    // One reading of the clock supplies both the seconds and the milliseconds, so the two cannot
    // disagree.
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    SYSTEMTIME result{};
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    result.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    result.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    result.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    result.wDay = static_cast<uint16_t>(local.tm_mday);
    result.wHour = static_cast<uint16_t>(local.tm_hour);
    result.wMinute = static_cast<uint16_t>(local.tm_min);
    result.wSecond = static_cast<uint16_t>(local.tm_sec);
    result.wMilliseconds = static_cast<uint16_t>(now.tv_usec / 1000);
    return result;
}

uint32_t processId() {
    return static_cast<uint32_t>(getpid());
}

bool processRunning(uint32_t id) {
    // kill takes 0 and negative numbers as process groups, -1 as every process: none of them
    // is a process id.
    const pid_t pid = static_cast<pid_t>(id);
    // An id too large for pid_t turns negative: 4294967295 becomes -1 and is refused.
    if (pid <= 0 || static_cast<uint32_t>(pid) != id) {
        return false;
    }
    // Signal 0 delivers nothing and only checks the target; EPERM still proves that the process
    // exists, under another user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

uint32_t threadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

bool raisedByConsentPrompt() {
    // No consent prompt raises a POSIX process.
    return false;
}

} // namespace SysInfo
