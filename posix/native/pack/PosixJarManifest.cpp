// The POSIX half of the jar manifest: the zip reader reads the file where it needs to.
#include "JarManifest.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ErrorHandling.h"
#include "ZipReader.h"

namespace {

// Manifests of signed jars list every entry's digest; more than this is no manifest.
const size_t maxManifestSize = 16 * 1024 * 1024;

} // namespace

JarManifest readJarManifest(const tstring& jarPath) {
    const int file = open(tstrings::toUtf8(jarPath).c_str(), O_RDONLY | O_CLOEXEC);
    THROW_LAST_ERROR_IF(file < 0, &open, "open(" << jarPath << ") failed");
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{file};
    struct stat info;
    THROW_LAST_ERROR_IF(fstat(file, &info) != 0, &fstat, "fstat(" << jarPath << ") failed");
    ZipSource zip;
    zip.size = static_cast<uint64_t>(info.st_size);
    zip.read = [&](uint64_t offset, size_t count) {
        std::string bytes(count, '\0');
        size_t done = 0;
        while (done < count) {
            const ssize_t n =
                pread(file, &bytes[done], count - done, static_cast<off_t>(offset + done));
            THROW_LAST_ERROR_IF(n < 0, &pread, "pread(" << jarPath << ") failed");
            if (n == 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
        return bytes;
    };
    const std::optional<std::string> bytes = readZipEntry(zip, manifestEntryName, maxManifestSize);
    return bytes ? parseJarManifest(*bytes) : JarManifest();
}
