// Loading and releasing libraries with the Windows loader.
#include "Dll.h"

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "SysInfo.h"

namespace {

HMODULE loadLibrary(const tstring& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    THROW_LAST_ERROR_IF(!module, &LoadLibraryW, "LoadLibraryW(" << path << ") failed");
    return module;
}

} // namespace

Dll::Dll(const tstrings::Builder& path) : libPath(path.text()), module(loadLibrary(libPath)) {}

// The full path in the system folder leaves the loader no search order to go through.
Dll::Dll(const tstrings::Builder& fileName, System)
    : libPath(FileUtils::joinPath(SysInfo::getSystemDir(), fileName.text())),
      module(loadLibrary(libPath)) {}

// The copy holds a reference of its own: with flags 0, GetModuleHandleExW raises the module's load
// count, so the FreeLibrary in each object's destructor gives back just one. It finds the module
// by libPath and loads nothing, so it throws if the library is no longer loaded.
Dll::Dll(const Dll& other) : libPath(other.libPath), module(nullptr) {
    THROW_LAST_ERROR_IF(!GetModuleHandleExW(0, libPath.c_str(), &module), &GetModuleHandleExW,
                        "GetModuleHandleExW(" << libPath << ") failed");
}

Dll::~Dll() {
    if (module) {
        FreeLibrary(module);
    }
}

void Dll::keepLoaded() const {
    HMODULE pinned = nullptr;
    // A pinned module stays until the process ends, however often FreeLibrary is called, so
    // pointers from getFunction can outlive this object.
    THROW_LAST_ERROR_IF(
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, libPath.c_str(), &pinned),
        &GetModuleHandleExW, "GetModuleHandleExW(" << libPath << ") failed");
}

void* Dll::getFunction(const std::string& name) const {
    void* function = reinterpret_cast<void*>(GetProcAddress(module, name.c_str()));
    THROW_LAST_ERROR_IF(!function, &GetProcAddress,
                        "GetProcAddress(" << libPath << ", " << tstrings::fromUtf8(name)
                                          << ") failed");
    return function;
}
