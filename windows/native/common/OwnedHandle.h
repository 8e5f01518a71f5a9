// Holders that own a Windows resource from the moment it is returned and release it once:
// kernel handles, and memory from LocalAlloc (CommandLineToArgvW, FormatMessage) or the CRT.
#pragma once

#include <cstdlib>
#include <memory>

#include "WinHeaders.h"

// Owns one kernel handle; null and INVALID_HANDLE_VALUE, which different calls return on
// failure, both mean that nothing is held.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : value(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : value(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return value; }
    bool valid() const { return value && value != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE handle = value;
        value = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr) {
        if (valid()) {
            CloseHandle(value);
        }
        value = handle;
    }

private:
    HANDLE value = nullptr;
};

struct FindCloseDeleter {
    void operator()(HANDLE search) const { FindClose(search); }
};

// A search FindFirstFileW started, never INVALID_HANDLE_VALUE.
using OwnedSearch = std::unique_ptr<void, FindCloseDeleter>;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Memory the system allocated with LocalAlloc for the caller.
template <class T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

struct CrtFreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// Memory from the CRT's malloc, such as _wfullpath's result or the launch block.
template <class T>
using CrtMemory = std::unique_ptr<T, CrtFreeDeleter>;
