/*
 * Parses a PE file's headers once, in the constructor, and then answers questions about addresses
 * and file offsets from the result. readHeaders() must succeed before readSectionTable() runs,
 * since the latter uses the offsets found by the former. The first problem found is kept as text
 * and ends the parsing. A bad section table leaves the header facts readable but empties the list
 * of sections, so address lookups then find nothing.
 */
#include "PeImage.h"

#include <algorithm>

#include "Bytes.h"

namespace {

const size_t sectionHeaderSize = 40;
// More sections than this is no file a linker made.
const size_t maxSections = 96;

// Whether length bytes from pos lie inside a buffer of the size; no sum can overflow.
bool fits(uint64_t size, uint64_t pos, uint64_t length) {
    return pos <= size && length <= size - pos;
}

// The alignment must not be zero, which the power-of-two check ensures before the call. With
// 0x1000, 0x2234 becomes 0x3000 and 0x3000 stays.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Subtracting one and masking clears the lowest set bit, so nothing remains when there was just
// one; zero needs its own test.
bool isPowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

PeImage::PeImage(const std::string& bytes) : file(bytes) {
    readHeaders();
    if (headersRead) {
        readSectionTable();
    }
}

uint32_t PeImage::field(size_t offset, size_t size) const {
    return readLittleEndian(file, offset, size);
}

// The checksum, the subsystem and the alignments sit at the same offsets in both forms of the
// optional header; the data directories do not.
void PeImage::readHeaders() {
    // The 64 bytes cover the field at offset 60 that is read next.
    if (file.size() < 64 || file.compare(0, 2, "MZ") != 0) {
        problemText = "it is not a PE file";
        return;
    }
    pe = field(60, 4);
    // The 24 bytes are the signature and the 20-byte file header, so the fields read below up to
    // pe + 24 exist. The explicit length 4 keeps the zeros of the signature in the comparison.
    if (!fits(file.size(), pe, 24) || file.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        problemText = "it is not a PE file, or it is cut short inside its headers";
        return;
    }
    machineField = static_cast<uint16_t>(field(pe + 4, 2));
    characteristicsField = static_cast<uint16_t>(field(pe + 22, 2));
    const size_t optionalSize = field(pe + 20, 2);
    optional = pe + 24;
    optionalEnd = optional + optionalSize;
    if (!fits(file.size(), optional, optionalSize) || optionalSize < 2) {
        problemText = "it is cut short inside its headers";
        return;
    }
    magic = static_cast<uint16_t>(field(optional, 2));
    if (magic != optionalMagic32 && magic != optionalMagic64) {
        problemText = "it is not a PE file: its optional header is of no known kind";
        return;
    }
    directories = optional + (is64Bit() ? 112 : 96);
    // Passing this also puts the fixed fields that the accessors read, the last of them ending at
    // offset 70, inside the file.
    if (directories > optionalEnd) {
        problemText = "its optional header is cut short";
        return;
    }
    const uint32_t count = field(directories - 4, 4);
    // Dividing the room avoids a product that could overflow: a 64-bit header of 240 bytes has
    // room for (240 - 112) / 8 = 16 entries.
    if (count > (optionalEnd - directories) / 8) {
        problemText = "its optional header is cut short: it has fewer data directories than it "
                      "says";
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        directoryTable.push_back({field(directoryOffset(i), 4), field(directoryOffset(i) + 4, 4)});
    }
    // Set last, because the accessors return 0 until the headers are known to be whole.
    headersRead = true;
}

void PeImage::readSectionTable() {
    // Drops the sections already read, so that sections() never shows part of a refused table.
    const auto refuse = [this](const std::string& problem) {
        problemText = problem;
        sectionTable.clear();
    };
    const uint32_t alignment = sectionAlignment();
    if (!isPowerOfTwo(alignment) || !isPowerOfTwo(fileAlignment()) || fileAlignment() > alignment ||
        fileAlignment() > 65536) {
        return refuse("its headers give alignments the format does not allow");
    }
    const size_t count = field(pe + 6, 2);
    // Makes every entry readable before the loop. With the optional header ending at 392, three
    // entries end at 512 and fit headers of 512 bytes; a fourth would not.
    if (count == 0 || count > maxSections ||
        optionalEnd + count * sectionHeaderSize > std::min<uint64_t>(headersSize(), file.size())) {
        return refuse("its section table is cut short or lies outside its headers");
    }
    uint64_t lastEnd = 0;
    for (size_t i = 0; i < count; ++i) {
        PeSection s;
        s.header = optionalEnd + i * sectionHeaderSize;
        s.name = file.substr(s.header, 8);
        // A name that fills all 8 bytes has no zero; find() then gives npos and the minimum keeps
        // the full length.
        s.name.resize(std::min(s.name.find('\0'), s.name.size()));
        s.virtualSize = field(s.header + 8, 4);
        s.virtualAddress = field(s.header + 12, 4);
        s.rawSize = field(s.header + 16, 4);
        s.rawPointer = field(s.header + 20, 4);
        s.characteristics = field(s.header + 36, 4);
        if (s.rawSize != 0 && !fits(file.size(), s.rawPointer, s.rawSize)) {
            return refuse("its section \"" + s.name +
                          "\" lies outside the file: the file is cut short or its section "
                          "table is wrong");
        }
        // lastEnd is the previous end rounded up, so addresses must ascend, though gaps are
        // allowed. A section at 0x1000 spanning 0x1234 bytes ends at 0x2234, and the next may
        // start at 0x3000 or later.
        if (s.virtualAddress < lastEnd || s.virtualAddress % alignment != 0) {
            return refuse("its section table is wrong: the section \"" + s.name +
                          "\" overlaps the one before it or is not aligned");
        }
        lastEnd = alignUp(s.virtualEnd(), alignment);
        sectionTable.push_back(s);
    }
    // File positions need not follow the order of addresses, so all pairs are compared, not just
    // neighbours.
    for (const PeSection& a : sectionTable) {
        for (const PeSection& b : sectionTable) {
            if (&a != &b && a.rawSize && b.rawSize && a.rawPointer < b.rawEnd() &&
                b.rawPointer < a.rawEnd()) {
                return refuse("its section table is wrong: the sections \"" + a.name + "\" and \"" +
                              b.name + "\" share bytes of the file");
            }
        }
    }
    // The last section has the highest end because the addresses ascend, and back() exists because
    // a count of zero was refused.
    if (sizeOfImage() < sectionTable.back().virtualEnd()) {
        return refuse("its section table is wrong: a section lies beyond the image size");
    }
    for (const PeSection& s : sectionTable) {
        if (s.rawSize && s.rawPointer < headersSize()) {
            return refuse("its section table is wrong: the section \"" + s.name +
                          "\" overlaps the headers");
        }
    }
}

uint16_t PeImage::subsystem() const {
    return headersRead ? static_cast<uint16_t>(field(optional + 68, 2)) : 0;
}

uint32_t PeImage::entryPoint() const {
    return headersRead ? field(entryPointOffset(), 4) : 0;
}

uint32_t PeImage::sizeOfImage() const {
    return headersRead ? field(sizeOfImageOffset(), 4) : 0;
}

uint32_t PeImage::headersSize() const {
    return headersRead ? field(optional + 60, 4) : 0;
}

uint32_t PeImage::sectionAlignment() const {
    return headersRead ? field(optional + 32, 4) : 0;
}

uint32_t PeImage::fileAlignment() const {
    return headersRead ? field(optional + 36, 4) : 0;
}

PeDirectory PeImage::directory(size_t index) const {
    return index < directoryTable.size() ? directoryTable[index] : PeDirectory();
}

uint64_t PeImage::sectionsEnd() const {
    // Starting from the headers gives an answer even when there are no sections.
    uint64_t end = headersSize();
    for (const PeSection& s : sectionTable) {
        end = std::max(end, s.rawEnd());
    }
    return end;
}

const PeSection* PeImage::sectionAt(uint64_t rva) const {
    for (const PeSection& s : sectionTable) {
        if (s.holds(rva)) {
            return &s;
        }
    }
    return nullptr;
}

// With a section at address 0x1000, raw pointer 0x400 and raw size 0x200, address 0x1010 gives
// offset 0x410. Address 0x1200 gives none, even if the virtual size reaches further.
std::optional<uint64_t> PeImage::rvaToOffset(uint64_t rva, uint64_t length) const {
    const PeSection* s = sectionAt(rva);
    // The address itself must be one of the bytes, also for no length: a section without
    // bytes in the file has any pointer to them.
    if (!s || rva - s->virtualAddress >= s->rawSize ||
        !fits(s->rawSize, rva - s->virtualAddress, length)) {
        return std::nullopt;
    }
    return s->rawPointer + (rva - s->virtualAddress);
}

std::optional<std::string> PeImage::bytesAt(uint64_t rva, uint64_t length) const {
    const std::optional<uint64_t> offset = rvaToOffset(rva, length);
    if (!offset) {
        return std::nullopt;
    }
    return file.substr(static_cast<size_t>(*offset), static_cast<size_t>(length));
}

std::optional<std::string> PeImage::textAt(uint64_t rva, size_t maxLength) const {
    const PeSection* s = sectionAt(rva);
    if (!s || !fits(s->rawSize, rva - s->virtualAddress, 1)) {
        return std::nullopt;
    }
    const uint64_t offset = s->rawPointer + (rva - s->virtualAddress);
    // One byte more than maxLength leaves room for the zero: with maxLength 3, "abc" is found and
    // "abcd" is not. The search also stops at the end of the section's bytes.
    const uint64_t room = std::min<uint64_t>(s->rawEnd() - offset, maxLength + uint64_t(1));
    const char* begin = file.data() + offset;
    const char* end = begin + room;
    const char* zero = std::find(begin, end, '\0');
    if (zero == end) {
        return std::nullopt;
    }
    return std::string(begin, zero);
}
