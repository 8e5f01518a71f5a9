/*
 * Hashes a byte stream in stripes of 32 bytes, each giving one 8-byte word to each of the four
 * lanes. Bytes that do not fill a stripe wait in pending for the next add, so the result depends
 * on the bytes and not on how they were cut into pieces. value folds the lanes, the total length
 * and the waiting bytes together without changing the object, so more bytes may be added
 * afterwards.
 */
#include "ContentHash.h"

#include <cstring>

namespace {

const uint64_t prime1 = 0x9E3779B185EBCA87ull;
const uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
const uint64_t prime3 = 0x165667B19E3779F9ull;
const uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
const size_t stripeSize = 32;

// bits must lie between 1 and 63, as a shift by 64 is undefined; the callers here pass 11 to 31 or
// less, down to 1.
uint64_t rotateLeft(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

// Little-endian on every host, so that the same bytes give the same hash everywhere.
uint64_t wordAt(const unsigned char* bytes) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) {
        word = (word << 8) | bytes[i];
    }
    return word;
}

uint64_t mixed(uint64_t lane, uint64_t word) {
    return rotateLeft(lane + word * prime2, 31) * prime1;
}

} // namespace

ContentHash::ContentHash() : lanes{prime1 + prime2, prime2, 0, 0 - prime1}, pending{} {}

void ContentHash::addStripe(const unsigned char* stripe) {
    for (int i = 0; i < 4; ++i) {
        lanes[i] = mixed(lanes[i], wordAt(stripe + 8 * i));
    }
}

void ContentHash::add(const char* bytes, size_t size) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    total += size;
    if (pendingSize > 0) {
        // With 20 bytes pending and 50 given, 12 complete the stripe; of the other 38, 32 form a
        // stripe and 6 wait.
        const size_t taken = size < stripeSize - pendingSize ? size : stripeSize - pendingSize;
        std::memcpy(pending + pendingSize, in, taken);
        pendingSize += taken;
        in += taken;
        size -= taken;
        if (pendingSize < stripeSize) {
            // The stripe is still short, and the copy at the end would overwrite what waits.
            return;
        }
        addStripe(pending);
        pendingSize = 0;
    }
    for (; size >= stripeSize; in += stripeSize, size -= stripeSize) {
        addStripe(in);
    }
    std::memcpy(pending, in, size);
    pendingSize = size;
}

uint64_t ContentHash::value() const {
    uint64_t hash = rotateLeft(lanes[0], 1) + rotateLeft(lanes[1], 7) + rotateLeft(lanes[2], 12) +
                    rotateLeft(lanes[3], 18);
    for (const uint64_t lane : lanes) {
        hash = (hash ^ mixed(0, lane)) * prime1 + prime4;
    }
    hash += total;
    size_t at = 0;
    // At most 31 bytes wait here: 21 of them give two words and five single bytes.
    for (; at + 8 <= pendingSize; at += 8) {
        hash = rotateLeft(hash ^ mixed(0, wordAt(pending + at)), 27) * prime1 + prime4;
    }
    for (; at < pendingSize; ++at) {
        hash = rotateLeft(hash ^ (pending[at] * prime3), 11) * prime1;
    }
    // A multiplication carries differences only towards higher bits; these shifts bring them back
    // down to the low ones.
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}
