// The streams of an OLE compound file (the container of an MSI) held in memory, read and
// changed in place: the file's size and layout stay as they are, so bytes can be set after the
// tool that made the file has written it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CompoundFile {
public:
    // Where one stream's bytes lie in the file.
    struct Stream {
        std::vector<uint64_t> pieces; // the file offset of each sector, in stream order
        uint64_t pieceSize = 0;
        uint64_t size = 0;
    };

    // Raises an error for bytes that are not a compound file this reader knows (version 3 or 4).
    explicit CompoundFile(std::string& bytes);

    // The stream of that name (UTF-16, as the directory holds it) anywhere in the file; raises
    // an error naming what it holds when there is none.
    Stream stream(const std::u16string& name, const char* what) const;

    // Raise an error for a range past the end of the stream.
    std::string read(const Stream& stream, uint64_t offset, uint64_t count) const;
    void write(const Stream& stream, uint64_t offset, const std::string& data);

private:
    uint32_t u32(uint64_t offset) const;
    uint64_t sectorOffset(uint32_t sector) const;
    std::vector<uint32_t> chain(uint32_t start, const std::vector<uint32_t>& table) const;

    std::string& bytes_;
    uint64_t sectorSize_ = 0;
    uint64_t miniSectorSize_ = 0;
    uint32_t miniCutoff_ = 0;
    bool version3_ = true;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<uint32_t> directory_;  // sectors
    std::vector<uint32_t> miniStream_; // sectors of the root entry's stream
};
