// SHA-1 (FIPS 180-4), fed in pieces: the name-based UUIDs of the installer and the digests of
// the files it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

typedef std::array<uint8_t, 20> Sha1Digest;

class Sha1 {
public:
    void update(const void* data, size_t size);
    void update(const std::string& data) { update(data.data(), data.size()); }
    // The digest of everything given; the object is spent afterwards.
    Sha1Digest finish();

private:
    void block(const uint8_t* chunk);

    uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t pending_[64] = {};
    size_t pendingSize_ = 0;
    uint64_t length_ = 0;
};

Sha1Digest sha1(const std::string& data);

// Upper-case hexadecimal digits of the bytes.
std::string hexOf(const uint8_t* bytes, size_t count);
