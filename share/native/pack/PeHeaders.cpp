/*
 * Picks a few fields out of a PE file's headers, testing the length of the bytes before each group
 * of reads. An early return leaves valid false but keeps the fields read so far.
 */
#include "PeHeaders.h"

#include "Bytes.h"

PeHeaders readPeHeaders(const std::string& bytes) {
    PeHeaders headers;
    if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) {
        return headers;
    }
    const size_t pe = readLittleEndian(bytes, 60, 4);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const size_t optional = pe + 24;
    if (pe > bytes.size() || bytes.size() - pe < 24 ||
        bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return headers;
    }
    headers.machine = static_cast<uint16_t>(readLittleEndian(bytes, pe + 4, 2));
    headers.isDll = (readLittleEndian(bytes, pe + 22, 2) & 0x2000) != 0;
    const size_t optionalSize = readLittleEndian(bytes, pe + 20, 2);
    if (bytes.size() - optional < optionalSize || optionalSize < 2) {
        return headers;
    }
    const uint32_t magic = readLittleEndian(bytes, optional, 2);
    headers.is64BitOptionalHeader = magic == 0x20b;
    // The subsystem sits at the same offset in both header forms; the data directories do not.
    const size_t directories = optional + (headers.is64BitOptionalHeader ? 112 : 96);
    // The directory count is the 4 bytes before the directories: at 108 in the 64-bit form, at 92
    // in the other.
    const size_t directoryCountPos = directories - 4;
    // The subsystem's two bytes at 68 end at 70.
    if (optionalSize < 70 || directoryCountPos + 4 > optional + optionalSize) {
        return headers;
    }
    headers.subsystem = static_cast<uint16_t>(readLittleEndian(bytes, optional + 68, 2));
    const uint32_t directoryCount = readLittleEndian(bytes, directoryCountPos, 4);
    const size_t security = directories + 4 * 8; // the fifth directory: the certificate table
    if (directoryCount > 4 && security + 8 <= optional + optionalSize) {
        headers.signatureSize = readLittleEndian(bytes, security + 4, 4);
    }
    headers.valid = true;
    return headers;
}
