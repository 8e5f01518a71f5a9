// The PNG decoder refuses files that claim more than they hold before its library sizes any
// buffer by the claim: rows found by fuzzing, where a file of some bytes cost gigabytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <zlib.h>

#include "PngImage.h"

namespace {

std::string bigEndian(uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

std::string chunk(const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return bigEndian(static_cast<uint32_t>(body.size())) + typed +
           bigEndian(static_cast<uint32_t>(crc));
}

std::string compressed(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

const std::string signature("\x89PNG\r\n\x1a\n", 8);

// The signature and the header of a grey image of the depth.
std::string head(uint32_t width, uint32_t height, char depth) {
    return signature +
           chunk("IHDR", bigEndian(width) + bigEndian(height) + depth + std::string(4, '\0'));
}

// A whole grey image of one bit per pixel, every row zeros after its filter byte.
std::string greyImage(uint32_t width, uint32_t height) {
    const std::string row(1 + (width + 7) / 8, '\0');
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw += row;
    }
    return head(width, height, 1) + chunk("IDAT", compressed(raw)) + chunk("IEND", "");
}

} // namespace

TEST(PngImage, RefusesFilesThatClaimMoreThanTheyHold) {
    const std::string end = chunk("IEND", "");
    const struct {
        const char* name;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"a small image", greyImage(3, 2), true},
        {"pixels more than 4096 x 4096", greyImage(4097, 4096), false},
        // The library grew its buffer to the stated length of each data chunk before reading.
        {"a data chunk stated longer than the file",
         head(2, 1, 16) + bigEndian(0x7A00000D) + "IDAT" + std::string("x\xda\0\0\0", 5) + end,
         false},
        {"a data chunk that the file cuts short",
         head(2, 1, 16) + bigEndian(4096) + "IDAT" + std::string(100, 'x'), false},
        {"no end chunk", head(3, 2, 1) + chunk("IDAT", compressed(std::string(4, '\0'))), false},
    };
    for (const auto& c : cases) {
        RgbaImage image;
        EXPECT_EQ(decodePng(c.bytes, image), c.decodes) << c.name;
        if (c.decodes) {
            EXPECT_EQ(image.pixels.size(), size_t(image.width) * size_t(image.height) * 4)
                << c.name;
        }
    }
}
