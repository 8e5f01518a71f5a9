// The few facts of a PE file's headers that packaging checks, read from its first bytes.
#pragma once

#include <cstdint>
#include <string>

struct PeHeaders {
    static constexpr uint16_t machineAmd64 = 0x8664;
    static constexpr uint16_t subsystemWindowsGui = 2;
    static constexpr uint16_t subsystemWindowsConsole = 3;

    bool valid = false;
    uint16_t machine = 0;
    bool isDll = false;
    bool is64BitOptionalHeader = false;
    uint16_t subsystem = 0;
    // The size of the certificate table: not zero in a signed file.
    uint32_t signatureSize = 0;
};

// A file that is not a PE file at all gives headers that are not valid.
PeHeaders readPeHeaders(const std::string& bytes);
