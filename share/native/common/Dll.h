// Owned references to loaded libraries and typed functions that keep their library loaded.
#pragma once

#include "WinHeaders.h" // HMODULE

#include <string>

#include "tstrings.h"

class Dll {
public:
    struct System {};
    static constexpr System FromSystemDir{};

    explicit Dll(const tstrings::Builder& path);
    Dll(const tstrings::Builder& fileName, System);
    Dll(const Dll& other);
    Dll& operator=(const Dll&) = delete;
    ~Dll();

    void* getFunction(const std::string& name) const;
    // Keeps the library loaded until the process ends, whatever holders release it.
    void keepLoaded() const;
    const tstring& path() const { return libPath; }
    HMODULE handle() const { return module; }

private:
    tstring libPath;
    HMODULE module;
};

template <class T>
class DllFunction {
public:
    DllFunction(const Dll& library, const tstrings::Builder& name)
        : library(library), name(name.utf8()),
          function(reinterpret_cast<T>(this->library.getFunction(this->name))) {}

    operator T() const { return function; }

private:
    Dll library;
    std::string name;
    T function;
};
