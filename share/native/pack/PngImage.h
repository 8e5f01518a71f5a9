// PNG images as pixels: decoded, scaled and encoded again, with the stb libraries.
#pragma once

#include <string>

// 8-bit red, green, blue and alpha per pixel, the top row first, no padding between rows.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::string pixels;
};

// False when the PNG's pixel data are damaged or cut short, when a chunk does not lie inside
// the file, or when the image has more than 4096 x 4096 pixels.
bool decodePng(const std::string& png, RgbaImage& image);

// The image at another size, filtered in linear light with the colours weighted by their alpha,
// as the shell scales icons.
RgbaImage scaledImage(const RgbaImage& image, int width, int height);

std::string encodePng(const RgbaImage& image);
