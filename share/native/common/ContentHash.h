// A fast 64-bit hash of a file's bytes, fed in pieces of any size, that tells a file damaged or
// cut short from the one that was hashed. Not meant to resist someone who wants a collision.
#pragma once

#include <cstddef>
#include <cstdint>

class ContentHash {
public:
    ContentHash();
    void add(const char* bytes, size_t size);
    uint64_t value() const;

private:
    void addStripe(const unsigned char* stripe);

    // Four independent lanes over 8-byte words, so that the multiplications overlap.
    uint64_t lanes[4];
    unsigned char pending[32];
    size_t pendingSize = 0;
    uint64_t total = 0;
};
