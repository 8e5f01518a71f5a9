// What every fuzz target shares: the input as a byte string, and the one kind of failure a
// reader may report for hostile bytes. Any other exception (a logic error such as a read
// past a string's end) escapes and ends the run as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

inline std::string fuzzBytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs the reader; a refusal (a runtime_error with a message) is an answer, not a finding.
template <class Reader>
void refusalsAllowed(Reader reader) {
    try {
        reader();
    } catch (const std::runtime_error& refusal) {
        if (std::string(refusal.what()).empty()) {
            throw std::logic_error("a refusal without a message");
        }
    }
}

// A property the reader's result must have; its failure is a finding.
inline void require(bool holds, const char* what) {
    if (!holds) {
        throw std::logic_error(what);
    }
}
