#include "PeHeaders.h"

#include "Bytes.h"

PeHeaders readPeHeaders(const std::string& bytes) {
    PeHeaders headers;
    if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) {
        return headers;
    }
    const size_t pe = readLittleEndian(bytes, 60, 4);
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
    // The checksum and the subsystem sit at the same offsets in both header forms; the data
    // directories do not.
    const size_t directories = optional + (headers.is64BitOptionalHeader ? 112 : 96);
    const size_t directoryCountPos = directories - 4;
    if (optionalSize < 70 || directoryCountPos + 4 > optional + optionalSize) {
        return headers;
    }
    headers.checksumOffset = optional + 64;
    headers.checksum = readLittleEndian(bytes, headers.checksumOffset, 4);
    headers.subsystem = static_cast<uint16_t>(readLittleEndian(bytes, optional + 68, 2));
    const uint32_t directoryCount = readLittleEndian(bytes, directoryCountPos, 4);
    const size_t security = directories + 4 * 8; // the fifth directory: the certificate table
    if (directoryCount > 4 && security + 8 <= optional + optionalSize) {
        headers.signatureSize = readLittleEndian(bytes, security + 4, 4);
    }
    headers.valid = true;
    return headers;
}

uint32_t computeChecksum(const std::string& bytes, size_t checksumOffset) {
    const auto byteAt = [&](size_t pos) -> uint32_t {
        if (pos >= bytes.size() || (pos >= checksumOffset && pos < checksumOffset + 4)) {
            return 0;
        }
        return static_cast<unsigned char>(bytes[pos]);
    };
    uint64_t sum = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += 2) {
        sum += byteAt(pos) | (byteAt(pos + 1) << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + bytes.size());
}

bool writeChecksum(std::string& bytes) {
    const PeHeaders headers = readPeHeaders(bytes);
    if (!headers.valid) {
        return false;
    }
    const uint32_t checksum = computeChecksum(bytes, headers.checksumOffset);
    for (size_t i = 0; i < 4; ++i) {
        bytes[headers.checksumOffset + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
    }
    return true;
}
