// Reads one entry of a zip archive (a jar) through its central directory, as the Java runtime
// does: data before the archive (a start script) is allowed, zip64 records are followed, and
// every offset and size is checked against the file before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct ZipSource {
    uint64_t size = 0;
    // Exactly size bytes from offset, or fewer where the file ends.
    std::function<std::string(uint64_t offset, size_t size)> read;
};

// What is wrong with the archive, in words for the packager ("its central directory lies
// outside the file").
class ZipError : public std::runtime_error {
public:
    explicit ZipError(const std::string& problem) : std::runtime_error(problem) {}
};

// The names of the archive's entries that equal name but for the case of ASCII letters, in the
// order of its central directory; raises ZipError for an archive that cannot be read.
std::vector<std::string> zipEntriesNamedAlike(const ZipSource& zip, const std::string& name);

// The entry's bytes, no value when the archive has no entry of that name; raises ZipError for
// an archive that cannot be read or an entry larger than maxSize.
std::optional<std::string> readZipEntry(const ZipSource& zip, const std::string& name,
                                        size_t maxSize);
