/*
 * Extracts a PE file's basic header facts through PeImage and computes or rewrites its header
 * checksum. writeChecksum relies on readPeHeaders to locate the field and on computeChecksum for
 * the value.
 */
#include "PeHeaders.h"

#include "Bytes.h"
#include "PeImage.h"

PeHeaders readPeHeaders(const std::string& bytes) {
    const PeImage image(bytes);
    PeHeaders headers;
    if (!image.hasHeaders()) {
        return headers;
    }
    headers.valid = true;
    headers.machine = image.machine();
    headers.isDll = (image.characteristics() & 0x2000) != 0;
    headers.is64BitOptionalHeader = image.is64Bit();
    headers.subsystem = image.subsystem();
    headers.signatureSize = image.directory(PeDirectoryIndex::certificates).size;
    headers.checksumOffset = image.checksumOffset();
    headers.checksum = readLittleEndian(bytes, headers.checksumOffset, 4);
    return headers;
}

uint32_t computeChecksum(const std::string& bytes, size_t checksumOffset) {
    // Counts the checksum field as zero, so the result does not depend on the old value, and pads
    // a file of odd length with a zero byte.
    const auto byteAt = [&](size_t pos) -> uint32_t {
        if (pos >= bytes.size() || (pos >= checksumOffset && pos < checksumOffset + 4)) {
            return 0;
        }
        return static_cast<unsigned char>(bytes[pos]);
    };
    uint64_t sum = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += 2) {
        sum += byteAt(pos) | (byteAt(pos + 1) << 8);
        // Folds the carry back in: 0x10001 becomes 0x0002.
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
    // Lowest byte first: 0x00012345 is stored as 45 23 01 00.
    for (size_t i = 0; i < 4; ++i) {
        bytes[headers.checksumOffset + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
    }
    return true;
}
