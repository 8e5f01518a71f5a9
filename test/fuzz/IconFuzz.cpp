// Icon files from hostile bytes: an .ico's directory and bitmaps, PNG images in it or alone,
// and the group directory written for what was read.
#include "FuzzInput.h"
#include "IconFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    refusalsAllowed([&] {
        const std::vector<IconImage> images = readIconImages(fuzzBytes(data, size), L"fuzz.ico");
        require(!images.empty(), "an icon file read as no images");
        for (const IconImage& image : images) {
            require(image.width >= 1 && image.width <= 256 && image.height >= 1 &&
                        image.height <= 256,
                    "an image of a size no icon has");
            require(!image.data.empty(), "an image without data");
        }
        require(groupIconDirectory(images, 1).size() == 6 + 14 * images.size(),
                "a group directory of the wrong size");
    });
    return 0;
}
