#include "IconFile.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "ErrorHandling.h"
#include "PngImage.h"

namespace {

const char pngSignature[] = "\x89PNG\r\n\x1a\n";

// A PNG image of at most this size is stored as it is; a larger one is scaled to the sizes the
// shell shows, up to the largest.
const uint32_t largestIconSize = 256;
const uint32_t largestScaledImage = 1024;
const int iconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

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

bool isIco(const std::string& bytes) {
    return bytes.size() >= 6 && readLittleEndian(bytes, 0, 2) == 0 &&
           readLittleEndian(bytes, 2, 2) == 1;
}

// Says what is wrong with the icon file, and what to give instead.
class Refusal {
public:
    Refusal(const tstring& path, const char* what, const char* fix)
        : path(path), what(what), fix(fix) {}

    [[noreturn]] void operator()(const std::string& problem) const {
        THROW_ERROR(tstrings::Builder() << "The " << what << " \"" << path
                                        << "\" cannot be used: " << problem << ". " << fix);
    }

private:
    const tstring& path;
    const char* what;
    const char* fix;
};

std::string sizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

struct PngSize {
    uint32_t width;
    uint32_t height;
};

// The size from the header chunk, which must come first; every chunk up to the end chunk must
// lie inside the file, and the pixels must decode.
PngSize checkPng(const std::string& bytes, const Refusal& refuse, const char* what) {
    const std::string prefix = what;
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0 || readBE32(bytes, 8) != 13) {
        refuse(prefix + "PNG header is missing or damaged");
    }
    const PngSize size{readBE32(bytes, 16), readBE32(bytes, 20)};
    if (size.width == 0 || size.height == 0) {
        refuse(prefix + "PNG header gives a size of " + sizeText(size.width, size.height) +
               ", which holds no pixels");
    }
    bool pixels = false;
    for (size_t pos = 8;;) {
        if (bytes.size() - pos < 12 || bytes.size() - pos - 12 < readBE32(bytes, pos)) {
            refuse(prefix + "PNG image is cut short");
        }
        const std::string type = bytes.substr(pos + 4, 4);
        pixels = pixels || type == "IDAT";
        if (type == "IEND") {
            break;
        }
        pos += 12 + readBE32(bytes, pos);
    }
    if (!pixels) {
        refuse(prefix + "PNG image has no pixel data");
    }
    return size;
}

void checkPngPixels(const std::string& bytes, const Refusal& refuse, const char* what,
                    RgbaImage& image) {
    if (!decodePng(bytes, image)) {
        refuse(std::string(what) + "PNG pixel data are damaged or cut short");
    }
}

// Some readers of icons draw only 8-bit RGBA PNG images right, not interlaced: any other is
// stored as the same pixels in that form.
std::string storedPng(const std::string& bytes, const RgbaImage& pixels) {
    const bool rgba8 = bytes[24] == 8 && bytes[25] == 6 && bytes[28] == 0;
    return rgba8 ? bytes : encodePng(pixels);
}

// A 32-bit bitmap as icon resources hold it: the header with twice the height, the rows bottom
// up in blue, green, red and alpha, then the mask with the transparent pixels set.
std::string iconBitmap(const RgbaImage& image) {
    const size_t width = static_cast<size_t>(image.width);
    const size_t height = static_cast<size_t>(image.height);
    const size_t maskStride = (width + 31) / 32 * 4;
    std::string out;
    appendLittleEndian(out, 40, 4);
    appendLittleEndian(out, static_cast<uint32_t>(width), 4);
    appendLittleEndian(out, static_cast<uint32_t>(2 * height), 4);
    appendLittleEndian(out, 1, 2);  // planes
    appendLittleEndian(out, 32, 2); // bits per pixel
    appendLittleEndian(out, 0, 4);  // BI_RGB
    appendLittleEndian(out, static_cast<uint32_t>((width * 4 + maskStride) * height), 4);
    out.append(16, '\0'); // resolution and palette counts
    std::string mask(maskStride * height, '\0');
    for (size_t row = 0; row < height; ++row) {
        const size_t from = (height - 1 - row) * width * 4;
        for (size_t x = 0; x < width; ++x) {
            const char* pixel = &image.pixels[from + 4 * x];
            out += pixel[2];
            out += pixel[1];
            out += pixel[0];
            out += pixel[3];
            if (pixel[3] == 0) {
                mask[row * maskStride + x / 8] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
    }
    return out + mask;
}

IconImage iconImage(uint32_t width, uint32_t height, const std::string& data) {
    IconImage image;
    image.width = static_cast<uint16_t>(width);
    image.height = static_cast<uint16_t>(height);
    image.planes = 1;
    image.bitCount = 32;
    image.data = data;
    return image;
}

std::vector<IconImage> pngImages(const std::string& bytes, const Refusal& refuse) {
    const PngSize size = checkPng(bytes, refuse, "its ");
    const bool large = size.width > largestIconSize || size.height > largestIconSize;
    if (size.width > largestScaledImage || size.height > largestScaledImage) {
        refuse("the image is " + sizeText(size.width, size.height) + ", larger than 1024 x 1024");
    }
    if (large && size.width != size.height) {
        refuse("the image is " + sizeText(size.width, size.height) +
               ", and an image larger than 256 x 256 must be square to be scaled to "
               "the icon sizes");
    }
    RgbaImage pixels;
    checkPngPixels(bytes, refuse, "its ", pixels);
    if (!large) {
        return {iconImage(size.width, size.height, storedPng(bytes, pixels))};
    }
    std::vector<IconImage> images;
    for (const int iconSize : iconSizes) {
        const RgbaImage scaled = scaledImage(pixels, iconSize, iconSize);
        const uint32_t side = static_cast<uint32_t>(iconSize);
        // The largest size is kept small as PNG, as the shell expects it.
        images.push_back(iconImage(
            side, side, side == largestIconSize ? encodePng(scaled) : iconBitmap(scaled)));
    }
    return images;
}

// The bytes a bitmap of an icon file must have: its header, its colour table, its pixel rows
// and the rows of its mask, each row a whole number of 32-bit words.
void checkIconBitmap(const std::string& data, const Refusal& refuse) {
    const uint32_t width = readLittleEndian(data, 4, 4);
    const uint32_t doubleHeight = readLittleEndian(data, 8, 4);
    const uint32_t bitCount = readLittleEndian(data, 14, 2);
    const uint32_t compression = readLittleEndian(data, 16, 4);
    const uint32_t colorsUsed = readLittleEndian(data, 32, 4);
    // The header gives the height of the pixels and the mask together: below 2 no row is left.
    if (width == 0 || width > largestIconSize || doubleHeight < 2 ||
        doubleHeight > 2 * largestIconSize) {
        refuse("an image's bitmap header gives a size of " + sizeText(width, doubleHeight / 2) +
               ", not one of 1 to 256 pixels");
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32) {
        refuse("an image's bitmap has " + std::to_string(bitCount) +
               " bits per pixel, which no icon has");
    }
    if (compression != 0 && compression != 3) {
        refuse("an image's bitmap is compressed, which no icon is");
    }
    const uint64_t height = doubleHeight / 2;
    uint64_t needed = 40 + (compression == 3 ? 12 : 0);
    if (bitCount <= 8) {
        needed += 4 * static_cast<uint64_t>(colorsUsed ? colorsUsed : 1u << bitCount);
    }
    needed += (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4 * height;
    needed += (static_cast<uint64_t>(width) + 31) / 32 * 4 * height;
    if (data.size() < needed) {
        refuse("an image's bitmap of " + sizeText(width, static_cast<uint32_t>(height)) + " has " +
               std::to_string(data.size()) + " bytes and needs " + std::to_string(needed) +
               ": its pixels are missing or cut short");
    }
}

std::vector<IconImage> icoImages(const std::string& bytes, const Refusal& refuse) {
    if (!isIco(bytes)) {
        refuse("it is neither an .ico file nor a PNG image");
    }
    const size_t count = readLittleEndian(bytes, 4, 2);
    if (count == 0) {
        refuse("it holds no images");
    }
    if (bytes.size() < 6 + 16 * count) {
        refuse("its image directory is cut short");
    }
    // Each image its own bytes, so that what the images hold together is never more than the
    // file.
    std::vector<std::pair<size_t, size_t>> ranges; // offset and size, in the directory's order
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        const size_t size = readLittleEndian(bytes, entry + 8, 4);
        const size_t offset = readLittleEndian(bytes, entry + 12, 4);
        if (size < 40 || offset > bytes.size() || bytes.size() - offset < size) {
            refuse("an image lies outside the file");
        }
        if (offset < 6 + 16 * count) {
            refuse("an image overlaps the image directory");
        }
        ranges.push_back({offset, size});
    }
    std::vector<std::pair<size_t, size_t>> sorted = ranges;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first < sorted[i - 1].first + sorted[i - 1].second) {
            refuse("two of its images overlap in the file");
        }
    }
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        IconImage image;
        const uint8_t w = static_cast<uint8_t>(bytes[entry]);
        const uint8_t h = static_cast<uint8_t>(bytes[entry + 1]);
        image.width = w ? w : 256;
        image.height = h ? h : 256;
        image.colorCount = static_cast<uint8_t>(bytes[entry + 2]);
        image.planes = static_cast<uint16_t>(readLittleEndian(bytes, entry + 4, 2));
        image.bitCount = static_cast<uint16_t>(readLittleEndian(bytes, entry + 6, 2));
        image.data = bytes.substr(ranges[i].first, ranges[i].second);
        // An embedded PNG or a bitmap whose header is the 40-byte BITMAPINFOHEADER.
        if (isPng(image.data)) {
            const PngSize png = checkPng(image.data, refuse, "an image's ");
            if (png.width > largestIconSize || png.height > largestIconSize) {
                refuse("an image is " + sizeText(png.width, png.height) +
                       ", larger than an icon's 256 x 256");
            }
            RgbaImage pixels;
            checkPngPixels(image.data, refuse, "an image's ", pixels);
            const std::string stored = storedPng(image.data, pixels);
            if (stored != image.data) {
                image.data = stored;
                image.planes = 1;
                image.bitCount = 32;
            }
        } else if (readLittleEndian(image.data, 0, 4) == 40) {
            checkIconBitmap(image.data, refuse);
        } else {
            refuse("an image is neither a bitmap nor a PNG image");
        }
        images.push_back(image);
    }
    return images;
}

} // namespace

std::vector<IconImage> readIconImages(const std::string& bytes, const tstring& path) {
    const Refusal refuse(path, "icon file",
                         "Give an .ico file, or a PNG image of at most 256 x 256 pixels or a "
                         "square one of at most 1024 x 1024");
    if (isPng(bytes)) {
        return pngImages(bytes, refuse);
    }
    return icoImages(bytes, refuse);
}

void checkFileTypeIcon(const std::string& bytes, const tstring& path) {
    const Refusal refuse(path, "file type icon", "Give --file-type an .ico file");
    if (isPng(bytes)) {
        refuse("it is a PNG image, and the shell reads a file type's icon only from an .ico "
               "file");
    }
    if (!isIco(bytes)) {
        refuse("it is not an .ico file");
    }
    icoImages(bytes, refuse);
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
