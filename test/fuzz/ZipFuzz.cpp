// The zip reader over an archive held in memory: hostile offsets, sizes, zip64 records and
// deflate streams must end in a refusal, never in a read outside the file.
#include "FuzzInput.h"
#include "ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzzBytes(data, size);
    ZipSource zip;
    zip.size = file.size();
    zip.read = [&file](uint64_t offset, size_t count) {
        require(offset <= file.size(), "a read starts past the file's end");
        return file.substr(static_cast<size_t>(offset), count);
    };
    const size_t maxSize = 64 * 1024;
    refusalsAllowed([&] {
        const auto entry = readZipEntry(zip, "META-INF/MANIFEST.MF", maxSize);
        require(!entry || entry->size() <= maxSize, "an entry larger than allowed");
    });
    return 0;
}
