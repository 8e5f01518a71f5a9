// A lock on a file that this process holds while it is alive: the sign that a folder is in use by
// a run that still works, for every process that sees the file, whatever its process id means
// there. The system releases the lock when the process ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tstrings.h"

class FileLock {
public:
    // Creates the file, which must not exist yet, takes its lock and then writes the bytes into
    // it: a file that holds them was locked before it held them.
    FileLock(const tstring& path, const std::string& bytes);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The first maxBytes bytes of the file when it is a regular file (no link followed) whose
    // lock no process holds; no value when it is missing, held, or anything else.
    static std::optional<std::string> readUnheld(const tstring& path, size_t maxBytes);

private:
    intptr_t handle;
};
