// One parsed view of a PE file's headers, every offset and size in them checked against the
// file before it is used: the DOS header's pointer to the NT headers, the file header, the
// optional header with its data directories, and the section table, with the file offsets of
// the addresses that sections hold. What reads a PE file (its machine and kind, its
// resources, its imports and exports) reads it through this view and its rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PeSection {
    size_t header = 0; // the file offset of its entry in the section table
    std::string name;
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;

    // A virtual size of zero means the raw size, as the loader reads it.
    uint64_t span() const { return virtualSize ? virtualSize : rawSize; }
    uint64_t virtualEnd() const { return static_cast<uint64_t>(virtualAddress) + span(); }
    uint64_t rawEnd() const { return static_cast<uint64_t>(rawPointer) + rawSize; }
    bool holds(uint64_t rva) const { return rva >= virtualAddress && rva < virtualEnd(); }
};

struct PeDirectory {
    uint32_t rva = 0; // for the certificate table, a file offset
    uint32_t size = 0;
};

namespace PeDirectoryIndex {
constexpr size_t exports = 0;
constexpr size_t imports = 1;
constexpr size_t resources = 2;
constexpr size_t certificates = 4;
constexpr size_t relocations = 5;
constexpr size_t debug = 6;
constexpr size_t delayImports = 13;
} // namespace PeDirectoryIndex

class PeImage {
public:
    static constexpr uint16_t optionalMagic32 = 0x10b;
    static constexpr uint16_t optionalMagic64 = 0x20b;

    // Reads the headers of the bytes, which the view keeps reading: they must outlive it.
    explicit PeImage(const std::string& bytes);
    PeImage(std::string&&) = delete;

    // Whether the headers up to the data directories are whole, so that the machine, the kind
    // and the subsystem can be told even when the section table is wrong.
    bool hasHeaders() const { return headersRead; }
    // Whether the whole view holds: the headers, the section table and every section's bytes.
    bool valid() const { return problemText.empty(); }
    // What is wrong, when not valid, in words that follow the file's name: "its section table
    // is cut short or lies outside its headers".
    const std::string& problem() const { return problemText; }

    const std::string& bytes() const { return file; }
    uint16_t machine() const { return machineField; }
    uint16_t characteristics() const { return characteristicsField; }
    bool is64Bit() const { return magic == optionalMagic64; }
    uint16_t subsystem() const;
    uint32_t entryPoint() const;
    uint32_t sizeOfImage() const;
    uint32_t headersSize() const;
    uint32_t sectionAlignment() const;
    uint32_t fileAlignment() const;

    // File offsets of the header fields that a writer updates.
    size_t optionalHeader() const { return optional; }
    size_t checksumOffset() const { return optional + 64; }
    size_t sizeOfImageOffset() const { return optional + 56; }
    size_t initializedDataOffset() const { return optional + 8; }
    size_t entryPointOffset() const { return optional + 16; }
    size_t directoryOffset(size_t index) const { return directories + 8 * index; }

    // The data directory of the index; zero for one past those the header has.
    PeDirectory directory(size_t index) const;
    size_t directoryCount() const { return directoryTable.size(); }
    // In the order of the section table, which is the order of their addresses.
    const std::vector<PeSection>& sections() const { return sectionTable; }
    // Where the headers and the sections' bytes end in the file; what lies after is a
    // signature, a symbol table or other appended data.
    uint64_t sectionsEnd() const;

    // The section whose addresses hold the address, or null.
    const PeSection* sectionAt(uint64_t rva) const;
    // The file offset of length bytes from the address, when they lie inside one section's
    // bytes in the file; none for addresses the file does not hold (headers, bytes the loader
    // fills with zeros, outside every section).
    std::optional<uint64_t> rvaToOffset(uint64_t rva, uint64_t length) const;
    std::optional<std::string> bytesAt(uint64_t rva, uint64_t length) const;
    // A text ended by a zero byte (the name of an import or an export) at the address, without
    // the zero; none when no zero ends it within maxLength bytes inside its section.
    std::optional<std::string> textAt(uint64_t rva, size_t maxLength) const;

private:
    void readHeaders();
    void readSectionTable();
    uint32_t field(size_t offset, size_t size) const;

    const std::string& file;
    std::string problemText;
    bool headersRead = false;
    size_t pe = 0;
    size_t optional = 0;
    size_t optionalEnd = 0;
    size_t directories = 0;
    uint16_t machineField = 0;
    uint16_t characteristicsField = 0;
    uint16_t magic = 0;
    std::vector<PeDirectory> directoryTable;
    std::vector<PeSection> sectionTable;
};
