// Owns one kernel handle and closes it; null means nothing is held.
#pragma once

#include "WinHeaders.h"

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
    HANDLE release() {
        HANDLE handle = value;
        value = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr) {
        if (value) {
            CloseHandle(value);
        }
        value = handle;
    }

private:
    HANDLE value = nullptr;
};
