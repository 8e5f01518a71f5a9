// The Windows half of the jar manifest: the zip reader reads the file where it needs to.
#include "JarManifest.h"

#include <algorithm>

#include "ErrorHandling.h"
#include "OwnedHandle.h"
#include "WinHeaders.h"
#include "ZipReader.h"

namespace {

// Manifests of signed jars list every entry's digest; more than this is no manifest.
const size_t maxManifestSize = 16 * 1024 * 1024;

} // namespace

// Opens the jar, hands the zip reader a callback that fetches byte ranges on demand, and parses
// the manifest entry it returns. A Windows call that fails on the way throws with the jar's path
// in the message.
JarManifest readJarManifest(const tstring& jarPath) {
    const OwnedHandle file(CreateFileW(jarPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        THROW_LAST_ERROR(&CreateFileW, "CreateFile(" << jarPath << ") failed");
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        THROW_LAST_ERROR(&GetFileSizeEx, "GetFileSizeEx(" << jarPath << ") failed");
    }
    ZipSource zip;
    zip.size = static_cast<uint64_t>(size.QuadPart);
    // Captures the handle and path by reference, so it may only be called while this function
    // runs. Each call seeks first, so ranges can be asked for in any order.
    zip.read = [&](uint64_t offset, size_t count) {
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN)) {
            THROW_LAST_ERROR(&SetFilePointerEx, "SetFilePointerEx(" << jarPath << ") failed");
        }
        std::string bytes(count, '\0');
        size_t done = 0;
        while (done < count) {
            DWORD n = 0;
            // The cap keeps the cast within a DWORD: a count of 40 MiB is read as 16, 16 and 8
            // MiB.
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1 << 24));
            if (!ReadFile(file.get(), &bytes[done], chunk, &n, nullptr)) {
                THROW_LAST_ERROR(&ReadFile, "ReadFile(" << jarPath << ") failed");
            }
            // A successful read of zero bytes means the end of the file, so the caller gets a
            // string shorter than it asked for.
            if (n == 0) {
                break;
            }
            done += n;
        }
        bytes.resize(done);
        return bytes;
    };
    // When no entry comes back, the result is a default-constructed JarManifest, not an error.
    const std::optional<std::string> bytes = readZipEntry(zip, manifestEntryName, maxManifestSize);
    return bytes ? parseJarManifest(*bytes) : JarManifest();
}
