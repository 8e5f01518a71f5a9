// Icons for the exe's resources: the images of an .ico file, or a PNG file as one image, and
// the group directory that names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tstrings.h"

struct IconImage {
    uint16_t width = 0; // in pixels, 1 to 256
    uint16_t height = 0;
    uint8_t colorCount = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    std::string data; // a device-independent bitmap or a whole PNG file
};

// The images of an .ico file or of a PNG file, told apart by their first bytes; raises an
// error naming the file and what is wrong with it for anything else.
std::vector<IconImage> readIconImages(const std::string& bytes, const tstring& path);

// A file type's icon, which the shell reads from the file as it is: raises an error naming the
// file and --file-type for anything but an .ico file whose images can be read.
void checkFileTypeIcon(const std::string& bytes, const tstring& path);

// The group icon resource for the images, which get the resource ids firstId, firstId + 1...
std::string groupIconDirectory(const std::vector<IconImage>& images, uint16_t firstId);
