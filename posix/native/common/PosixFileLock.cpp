// The POSIX half of FileLock: an fcntl lock on the whole file, taken on the open file itself
// (open file description locks where the system has them), so that locks taken through Wine's
// LockFileEx on the same file conflict with it.
#include "FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ErrorHandling.h"

namespace {

// False when another process holds the lock, or the system refuses it.
bool lockWhole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        return false;
    }
#endif
    return fcntl(fd, F_SETLK, &lock) == 0;
}

} // namespace

FileLock::FileLock(const tstring& path, const std::string& bytes) {
    const std::string name = tstrings::toUtf8(path);
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    THROW_LAST_ERROR_IF(fd < 0, &open, "open(" << path << ") failed");
    handle = fd;
    try {
        THROW_LAST_ERROR_IF(!lockWhole(fd), &fcntl, "fcntl(" << path << ", F_SETLK) failed");
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            THROW_LAST_ERROR_IF(n <= 0, &write, "write(" << path << ") failed");
            done += static_cast<size_t>(n);
        }
    } catch (...) {
        close(fd);
        throw;
    }
}

FileLock::~FileLock() {
    close(static_cast<int>(handle));
}

std::optional<std::string> FileLock::readUnheld(const tstring& path, size_t maxBytes) {
    const std::string name = tstrings::toUtf8(path);
    // Not blocking: a FIFO planted at the name is not waited for.
    const int fd = open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lockWhole(fd)) {
        std::string read(maxBytes, '\0');
        const ssize_t n = pread(fd, &read[0], maxBytes, 0);
        if (n >= 0) {
            read.resize(static_cast<size_t>(n));
            bytes = read;
        }
    }
    close(fd);
    return bytes;
}
