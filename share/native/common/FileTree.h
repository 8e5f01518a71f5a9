// Whole files and folder trees: reading, writing, copying, listing and removing them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tstrings.h"

namespace FileTree {

bool isDirectory(const tstring& path);
bool isFile(const tstring& path);
std::string readBytes(const tstring& path);
void writeBytes(const tstring& path, const std::string& bytes);
void copyFile(const tstring& from, const tstring& to);
// Creates the folder and every missing folder above it.
void makeDirs(const tstring& path);
// Removes the folder with everything in it; a missing folder is no error.
void removeTree(const tstring& path);
void rename(const tstring& from, const tstring& to);
// The files below the folder as paths relative to it, in sorted order.
tstring_array listFiles(const tstring& dir);
uint64_t fileSize(const tstring& path);
// Copies every file below from to the same relative path below to, calling progress after each
// with the number copied so far; returns that number.
size_t copyTree(const tstring& from, const tstring& to,
                const std::function<void(size_t)>& progress = nullptr);

} // namespace FileTree
