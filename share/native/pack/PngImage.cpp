#include "PngImage.h"

#include <cstdint>
#include <cstdlib>

#include "Bytes.h"
#include "ErrorHandling.h"

// The libraries' code is compiled here, once, and kept to this file: nothing else of the
// project calls them.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image.h>
#include <stb_image_write.h>
// Newer releases of the libraries carry only the second version of the scaler.
#if __has_include(<stb_image_resize.h>)
#include <stb_image_resize.h>
#define TARNWICK_STB_RESIZE_1
#else
#include <stb_image_resize2.h>
#endif

namespace {

// stb sizes its buffers by what a file says before it reads what follows: the length a chunk
// gives, the size the header gives. A few bytes could claim gigabytes that way, so a file
// whose chunks do not lie inside it, or whose image is larger than any this project decodes
// (icons are scaled from at most 1024 x 1024), is refused before stb sees it.
const uint64_t maxDecodedPixels = uint64_t(4096) * 4096;

bool claimsOnlyWhatItHolds(const std::string& png) {
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
        return false;
    }
    if (uint64_t(readBigEndian32(png, 16)) * readBigEndian32(png, 20) > maxDecodedPixels) {
        return false;
    }
    for (size_t pos = 8;; pos += 12 + readBigEndian32(png, pos)) {
        if (png.size() - pos < 12 || png.size() - pos - 12 < readBigEndian32(png, pos)) {
            return false;
        }
        if (png.compare(pos + 4, 4, "IEND") == 0) {
            return true;
        }
    }
}

} // namespace

bool decodePng(const std::string& png, RgbaImage& image) {
    if (!claimsOnlyWhatItHolds(png)) {
        return false;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (!pixels) {
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.assign(reinterpret_cast<const char*>(pixels),
                        static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    stbi_image_free(pixels);
    return true;
}

RgbaImage scaledImage(const RgbaImage& image, int width, int height) {
    RgbaImage result;
    result.width = width;
    result.height = height;
    result.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(image.pixels.data());
    auto* out = reinterpret_cast<unsigned char*>(&result.pixels[0]);
#ifdef TARNWICK_STB_RESIZE_1
    const bool scaled = stbir_resize_uint8_srgb(in, image.width, image.height, 0, out, width,
                                                height, 0, 4, 3, 0) != 0;
#else
    const bool scaled = stbir_resize_uint8_srgb(in, image.width, image.height, 0, out, width,
                                                height, 0, STBIR_RGBA) != nullptr;
#endif
    if (!scaled) {
        THROW_ERROR(tstrings::Builder()
                    << "Scaling an image of " << image.width << " x " << image.height
                    << " pixels to " << width << " x " << height << " failed");
    }
    return result;
}

namespace {

void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
}

} // namespace

std::string encodePng(const RgbaImage& image) {
    std::string png;
    if (!stbi_write_png_to_func(&appendBytes, &png, image.width, image.height, 4,
                                image.pixels.data(), image.width * 4)) {
        THROW_ERROR(tstrings::Builder() << "Encoding an image of " << image.width << " x "
                                        << image.height << " pixels as PNG failed");
    }
    return png;
}
