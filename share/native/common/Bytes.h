// Little-endian numbers in byte strings, as the PE, icon and version resource formats hold them.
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

inline void appendLittleEndian(std::string& out, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}
