// The rule for the names of files and folders on Windows, which every name placed in an image
// follows, whatever system makes the image.
#pragma once

#include <string>

#include "tstrings.h"

// Why the text cannot be the name of a file on Windows, or an empty text when it can.
std::string problemWithFileName(const tstring& name);

// The device a file or folder name stands for on Windows (CON, CONIN$, COM1, NUL.txt...), or
// an empty text.
tstring deviceNameOf(const tstring& name);
