#include "IconFile.h"

#include "Bytes.h"
#include "ErrorHandling.h"

namespace {

const char pngSignature[] = "\x89PNG\r\n\x1a\n";

uint32_t readBE32(const std::string& bytes, size_t pos) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[pos + i]);
    }
    return value;
}

bool isPng(const std::string& bytes) {
    return bytes.compare(0, 8, std::string(pngSignature, 8)) == 0;
}

[[noreturn]] void refuse(const tstring& path, const char* problem) {
    THROW_ERROR(tstrings::Builder()
                << "The icon file \"" << path << "\" cannot be used: " << problem
                << ". Give an .ico file or a PNG image of at most 256 x 256 "
                   "pixels");
}

// Width and height from the PNG header chunk, which must come first.
IconImage pngImage(const std::string& bytes, const tstring& path) {
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) {
        refuse(path, "its PNG header is missing or damaged");
    }
    const uint32_t width = readBE32(bytes, 16);
    const uint32_t height = readBE32(bytes, 20);
    if (width == 0 || height == 0 || width > 256 || height > 256) {
        refuse(path, "the image is larger than 256 x 256 pixels");
    }
    IconImage image;
    image.width = static_cast<uint16_t>(width);
    image.height = static_cast<uint16_t>(height);
    image.planes = 1;
    image.bitCount = 32;
    image.data = bytes;
    return image;
}

std::vector<IconImage> icoImages(const std::string& bytes, const tstring& path) {
    if (bytes.size() < 6 || readLittleEndian(bytes, 0, 2) != 0 ||
        readLittleEndian(bytes, 2, 2) != 1) {
        refuse(path, "it is neither an .ico file nor a PNG image");
    }
    const size_t count = readLittleEndian(bytes, 4, 2);
    if (count == 0) {
        refuse(path, "it holds no images");
    }
    if (bytes.size() < 6 + 16 * count) {
        refuse(path, "its image directory is cut short");
    }
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        const size_t size = readLittleEndian(bytes, entry + 8, 4);
        const size_t offset = readLittleEndian(bytes, entry + 12, 4);
        if (size < 40 || offset > bytes.size() || bytes.size() - offset < size) {
            refuse(path, "an image lies outside the file");
        }
        IconImage image;
        const uint8_t w = static_cast<uint8_t>(bytes[entry]);
        const uint8_t h = static_cast<uint8_t>(bytes[entry + 1]);
        image.width = w ? w : 256;
        image.height = h ? h : 256;
        image.colorCount = static_cast<uint8_t>(bytes[entry + 2]);
        image.planes = static_cast<uint16_t>(readLittleEndian(bytes, entry + 4, 2));
        image.bitCount = static_cast<uint16_t>(readLittleEndian(bytes, entry + 6, 2));
        image.data = bytes.substr(offset, size);
        // An embedded PNG or a bitmap whose header is the 40-byte BITMAPINFOHEADER.
        if (!isPng(image.data) && readLittleEndian(image.data, 0, 4) != 40) {
            refuse(path, "an image is neither a bitmap nor a PNG image");
        }
        images.push_back(image);
    }
    return images;
}

} // namespace

std::vector<IconImage> readIconImages(const std::string& bytes, const tstring& path) {
    if (isPng(bytes)) {
        return {pngImage(bytes, path)};
    }
    return icoImages(bytes, path);
}

std::string groupIconDirectory(const std::vector<IconImage>& images, uint16_t firstId) {
    std::string out;
    appendLittleEndian(out, 0, 2);
    appendLittleEndian(out, 1, 2);
    appendLittleEndian(out, static_cast<uint32_t>(images.size()), 2);
    uint16_t id = firstId;
    for (const IconImage& image : images) {
        out += static_cast<char>(image.width >= 256 ? 0 : image.width);
        out += static_cast<char>(image.height >= 256 ? 0 : image.height);
        out += static_cast<char>(image.colorCount);
        out += '\0';
        appendLittleEndian(out, image.planes, 2);
        appendLittleEndian(out, image.bitCount, 2);
        appendLittleEndian(out, static_cast<uint32_t>(image.data.size()), 4);
        appendLittleEndian(out, id++, 2);
    }
    return out;
}
