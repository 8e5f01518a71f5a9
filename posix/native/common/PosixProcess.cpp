// The POSIX half of Process: PATH searched here, the program started with posix_spawn.
#include "Process.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ErrorHandling.h"

extern char** environ;

namespace Process {

tstring findProgram(const tstring& name) {
    const std::string file = tstrings::toUtf8(name);
    if (file.find('/') != std::string::npos) {
        return access(file.c_str(), X_OK) == 0 ? name : tstring();
    }
    const char* path = getenv("PATH");
    for (const tstring& dir : tstrings::split(tstrings::fromUtf8(path ? path : ""), L":")) {
        const std::string candidate = tstrings::toUtf8(dir.empty() ? L"." : dir) + "/" + file;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return tstrings::fromUtf8(candidate);
        }
    }
    return tstring();
}

uint32_t run(const tstring& program, const tstring_array& args) {
    std::vector<std::string> texts{tstrings::toUtf8(program)};
    for (const tstring& arg : args) {
        texts.push_back(tstrings::toUtf8(arg));
    }
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(&text[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, texts[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        THROW_ERROR(SysError(tstrings::Builder() << "Starting " << program << " failed", nullptr,
                             static_cast<unsigned long>(error)));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            THROW_ERROR(SysError(tstrings::Builder() << "Waiting for " << program << " failed",
                                 nullptr, lastSystemError()));
        }
    }
    if (WIFEXITED(status)) {
        return static_cast<uint32_t>(WEXITSTATUS(status));
    }
    // Ended by a signal: the shell's way of telling it from an exit code.
    return 128 + static_cast<uint32_t>(WTERMSIG(status));
}

} // namespace Process
