// Loading and releasing libraries with the Windows loader.
#include "Dll.h"

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "SysInfo.h"

namespace {

HMODULE loadLibrary(const tstring& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        const DWORD err = GetLastError();
        THROW_ERROR(SysError(tstrings::Builder() << "LoadLibraryW(" << path << ") failed",
                             reinterpret_cast<const void*>(&LoadLibraryW), err));
    }
    return module;
}

} // namespace

Dll::Dll(const tstrings::Builder& path) : libPath(path.text()), module(loadLibrary(libPath)) {}

Dll::Dll(const tstrings::Builder& fileName, System)
    : libPath(FileUtils::joinPath(SysInfo::getSystemDir(), fileName.text())),
      module(loadLibrary(libPath)) {}

Dll::Dll(const Dll& other) : libPath(other.libPath), module(nullptr) {
    if (!GetModuleHandleExW(0, libPath.c_str(), &module)) {
        const DWORD err = GetLastError();
        THROW_ERROR(SysError(tstrings::Builder() << "GetModuleHandleExW(" << libPath << ") failed",
                             reinterpret_cast<const void*>(&GetModuleHandleExW), err));
    }
}

Dll::~Dll() {
    if (module) {
        FreeLibrary(module);
    }
}

void Dll::keepLoaded() const {
    HMODULE pinned = nullptr;
    THROW_LAST_ERROR_IF(!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, libPath.c_str(), &pinned),
                        &GetModuleHandleExW, "GetModuleHandleExW(" << libPath << ") failed");
}

void* Dll::getFunction(const std::string& name) const {
    void* function = reinterpret_cast<void*>(GetProcAddress(module, name.c_str()));
    if (!function) {
        const DWORD err = GetLastError();
        THROW_ERROR(SysError(tstrings::Builder() << "GetProcAddress(" << libPath << ", "
                                                 << tstrings::fromUtf8(name) << ") failed",
                             reinterpret_cast<const void*>(&GetProcAddress), err));
    }
    return function;
}
