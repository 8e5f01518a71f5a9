// Numbers in byte strings: little-endian as the PE, icon and version resource formats hold
// them, big-endian as PNG files do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline uint32_t readLittleEndian(const std::string& bytes, size_t pos, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    }
    return value;
}

inline uint32_t readBigEndian32(const std::string& bytes, size_t pos) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[pos + i]);
    }
    return value;
}

inline void appendLittleEndian(std::string& out, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}
