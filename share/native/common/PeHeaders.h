// The few facts of a PE file's headers that packaging and the launcher check, read from its
// first bytes, and the header checksum that a changed file must carry again.
#pragma once

#include <cstddef>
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
    // Where the optional header keeps the checksum, and the value it holds.
    size_t checksumOffset = 0;
    uint32_t checksum = 0;
};

// The facts of the file's headers as PeImage reads them; headers that are not whole are not
// valid (a wrong section table alone leaves them valid: what refuses it says so).
PeHeaders readPeHeaders(const std::string& bytes);

// The checksum of the file as the system's image checker computes it: the 16-bit one's
// complement sum of the file, with the checksum field itself counted as zero, plus the
// file's length.
uint32_t computeChecksum(const std::string& bytes, size_t checksumOffset);

// Writes the true checksum of the file into its optional header; false, and nothing changed,
// for a file that is not a PE file.
bool writeChecksum(std::string& bytes);
