// The POSIX half of Process: PATH searched here, the program started with fork and exec, and
// ended by the system when this process ends, however it ends (a run killed with SIGKILL leaves
// no helper writing into its output).
#include "Process.h"

#include <algorithm>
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

namespace {

// This process's environment without the named variables.
std::vector<std::string> environmentWithout(const tstring_array& names) {
    std::vector<std::string> kept;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const tstring name = tstrings::fromUtf8(text.substr(0, text.find('=')));
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            kept.push_back(text);
        }
    }
    return kept;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(&text[0]);
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Closes the descriptor at the end of the scope unless it was closed before.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { close(); }
    void close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

// Both ends of a new pipe, neither inherited by a program this process starts.
void makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int ends[2] = {-1, -1};
    THROW_LAST_ERROR_IF(pipe2(ends, O_CLOEXEC) != 0, &pipe2, "pipe2() failed");
    readEnd.fd = ends[0];
    writeEnd.fd = ends[1];
}

// Writes the bytes to the pipe; a program that ends without reading them all is no error here
// (its exit code says what went wrong), so SIGPIPE is ignored while writing.
void feed(int fd, const std::string& bytes) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

} // namespace

namespace Process {

tstring findProgram(const tstring& name) {
    const std::string file = tstrings::toUtf8(name);
    if (file.find('/') != std::string::npos) {
        return access(file.c_str(), X_OK) == 0 ? name : tstring();
    }
    const char* path = getenv("PATH");
    for (const tstring& dir : tstrings::split(tstrings::fromUtf8(path ? path : ""), L":")) {
        // An empty or relative entry means the current folder, which is no place to look.
        if (!tstrings::startsWith(dir, L"/")) {
            continue;
        }
        const std::string candidate = tstrings::toUtf8(dir) + "/" + file;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return tstrings::fromUtf8(candidate);
        }
    }
    return tstring();
}

tstring standardInputName() {
    return L"/dev/stdin";
}

namespace {

// run, with the program's standard output and error in output and its input empty (unless
// launch gives it one) when output is not -1.
uint32_t spawn(const tstring& program, const tstring_array& args, const Launch& launch,
               int output) {
    std::vector<std::string> texts{tstrings::toUtf8(program)};
    for (const tstring& arg : args) {
        texts.push_back(tstrings::toUtf8(arg));
    }
    std::vector<char*> argv = pointersTo(texts);
    std::vector<std::string> environment = environmentWithout(launch.withoutVariables);
    std::vector<char*> envp = pointersTo(environment);
    Descriptor inputRead;
    Descriptor inputWrite;
    if (launch.input) {
        makePipe(inputRead, inputWrite);
    }
    Descriptor noInput;
    if (output >= 0 && !launch.input) {
        noInput.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        THROW_LAST_ERROR_IF(noInput.fd < 0, &open, "open(/dev/null) failed");
    }
    // The child reports a failed exec through the pipe, which closes unwritten when exec works.
    Descriptor reportRead;
    Descriptor reportWrite;
    makePipe(reportRead, reportWrite);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec here. dup2 clears close-on-exec on the
        // copy: the program gets the pipe's read end as its input, and no other end.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent &&
            (inputRead.fd < 0 || dup2(inputRead.fd, STDIN_FILENO) == STDIN_FILENO) &&
            (noInput.fd < 0 || dup2(noInput.fd, STDIN_FILENO) == STDIN_FILENO) &&
            (output < 0 || (dup2(output, STDOUT_FILENO) == STDOUT_FILENO &&
                            dup2(output, STDERR_FILENO) == STDERR_FILENO))) {
            execve(texts[0].c_str(), argv.data(), envp.data());
        }
        const int error = errno;
        (void)!write(reportWrite.fd, &error, sizeof(error));
        _exit(127);
    }
    const int forkError = errno;
    reportWrite.close();
    inputRead.close();
    noInput.close();
    if (pid < 0) {
        THROW_ERROR(SysError(tstrings::Builder() << "Starting " << program << " failed", nullptr,
                             static_cast<unsigned long>(forkError)));
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(reportRead.fd, &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    reportRead.close();
    if (got == static_cast<ssize_t>(sizeof(error))) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        THROW_ERROR(SysError(tstrings::Builder() << "Starting " << program << " failed", nullptr,
                             static_cast<unsigned long>(error)));
    }
    if (launch.input) {
        feed(inputWrite.fd, *launch.input);
        inputWrite.close();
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

} // namespace

uint32_t run(const tstring& program, const tstring_array& args, const Launch& launch) {
    return spawn(program, args, launch, -1);
}

uint32_t runToFile(const tstring& program, const tstring_array& args, const tstring& outputFile,
                   const Launch& launch) {
    // Opened here, so that a file that cannot be made is this process's error, not the child's.
    Descriptor output;
    output.fd = open(tstrings::toUtf8(outputFile).c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    THROW_LAST_ERROR_IF(output.fd < 0, &open, "open(" << outputFile << ") failed");
    Launch withoutInput;
    withoutInput.withoutVariables = launch.withoutVariables;
    return spawn(program, args, withoutInput, output.fd);
}

} // namespace Process
