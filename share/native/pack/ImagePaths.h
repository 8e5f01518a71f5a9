// The paths of an application image as Windows will hold them where the image is installed:
// every name one that Windows can hold, no two names that differ only in case, and no path
// longer than Windows programs can open below the folder an installer puts the image in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tstrings.h"

// A file or folder of the image and where it comes from.
struct ImageEntry {
    tstring path;   // relative to the image folder, with the system's separators
    tstring source; // the file or folder it is copied from; empty for what is written
    bool folder = false;
};

// A path inside the image as Windows shows it and the launcher reads it, whatever system packages
// or checks the image: each '/' a backslash.
tstring imagePath(const tstring& relative);

// Programs that know no longer paths open at most this many characters on Windows.
extern const size_t longestWindowsPath;
// The longest name of a user's folder below C:\Users assumed for a per-user installation: a
// user name of 20 characters, the longest Windows allows, with a domain's 15 after a dot.
extern const size_t longestUserFolder;

// The folder an installer puts the image of the application in, as the length check assumes
// it: per user %LOCALAPPDATA%\Programs\NAME with the longest user folder, per machine
// C:\Program Files\NAME.
tstring installFolder(const tstring& name, bool perMachine);
// The same as the messages show it.
tstring installFolderText(const tstring& name, bool perMachine);

// Why the relative path cannot be a path in an image on Windows (one of its names breaks the
// file-name rule: that name, and why), or an empty text when it can.
std::string problemWithImagePath(const tstring& path);

// Raises an error naming the source of every entry whose path Windows cannot hold, both
// sources of the first two names that differ only in case, and the file and its length for
// the first path longer than longestWindowsPath below installFolder(name, perMachine).
void checkImagePaths(const std::vector<ImageEntry>& entries, const tstring& name, bool perMachine);
