// PNG decoding from hostile bytes; what decodes is scaled and encoded again, and the encoded
// image must decode to the same pixels.
#include "FuzzInput.h"
#include "PngImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RgbaImage image;
    if (!decodePng(fuzzBytes(data, size), image)) {
        return 0;
    }
    require(image.width > 0 && image.height > 0 &&
                image.pixels.size() == size_t(image.width) * size_t(image.height) * 4,
            "decoded pixels that do not match the size");
    // Large images cost the fuzzer time, not coverage.
    if (image.width > 64 || image.height > 64) {
        return 0;
    }
    RgbaImage again;
    require(decodePng(encodePng(image), again) && again.pixels == image.pixels,
            "an encoded image that decodes to other pixels");
    const RgbaImage scaled = scaledImage(image, 16, 16);
    require(scaled.pixels.size() == 16 * 16 * 4, "a scaled image of the wrong size");
    return 0;
}
