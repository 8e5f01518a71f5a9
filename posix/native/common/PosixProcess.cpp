// The POSIX half of Process: PATH searched here, the program started with fork and exec, and
// ended by the system when this process ends, however it ends (a run killed with SIGKILL leaves
// no helper writing into its output).
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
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
    // The child reports a failed exec through the pipe, which closes unwritten when exec works.
    int report[2];
    THROW_LAST_ERROR_IF(pipe2(report, O_CLOEXEC) != 0, &pipe2, "pipe2() failed");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec here.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent) {
            execve(texts[0].c_str(), argv.data(), environ);
        }
        const int error = errno;
        (void)!write(report[1], &error, sizeof(error));
        _exit(127);
    }
    const int forkError = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        THROW_ERROR(SysError(tstrings::Builder() << "Starting " << program << " failed", nullptr,
                             static_cast<unsigned long>(forkError)));
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof(error))) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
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
