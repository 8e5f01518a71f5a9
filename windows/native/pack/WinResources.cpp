#include "WinResources.h"

#include "ErrorHandling.h"
#include "Log.h"
#include "Toolbox.h"
#include "WinHeaders.h"

namespace {

// A resource name is a number or a text.
struct ResourceName {
    WORD id = 0;
    tstring text;

    LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
};

struct ResourceEntry {
    ResourceName name;
    WORD language;
};

BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR name, WORD language, LONG_PTR param) {
    auto* entries = reinterpret_cast<std::vector<ResourceEntry>*>(param);
    ResourceEntry entry;
    if (IS_INTRESOURCE(name)) {
        entry.name.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    } else {
        entry.name.text = name;
    }
    entry.language = language;
    entries->push_back(entry);
    return TRUE;
}

BOOL CALLBACK collectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    EnumResourceLanguagesW(module, type, name, &collectLanguage, param);
    return TRUE;
}

std::vector<ResourceEntry> resourcesOfType(HMODULE module, LPCWSTR type) {
    std::vector<ResourceEntry> entries;
    EnumResourceNamesW(module, type, &collectName, reinterpret_cast<LONG_PTR>(&entries));
    return entries;
}

struct ExistingResources {
    std::vector<ResourceEntry> groups, icons, versions;
};

ExistingResources readExisting(const tstring& exePath) {
    HMODULE module = LoadLibraryExW(exePath.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    THROW_LAST_ERROR_IF(!module, &LoadLibraryExW, "LoadLibraryEx(" << exePath << ") failed");
    const AtEndOfScope release([module]() { FreeLibrary(module); });
    return {resourcesOfType(module, RT_GROUP_ICON), resourcesOfType(module, RT_ICON),
            resourcesOfType(module, RT_VERSION)};
}

class ResourceUpdate {
public:
    explicit ResourceUpdate(const tstring& exePath)
        : exePath(exePath), handle(BeginUpdateResourceW(exePath.c_str(), FALSE)) {
        THROW_LAST_ERROR_IF(!handle, &BeginUpdateResourceW,
                            "BeginUpdateResource(" << exePath << ") failed");
    }
    // Left without commit, nothing is written.
    ~ResourceUpdate() {
        if (handle) {
            EndUpdateResourceW(handle, TRUE);
        }
    }
    ResourceUpdate(const ResourceUpdate&) = delete;
    ResourceUpdate& operator=(const ResourceUpdate&) = delete;

    void remove(LPCWSTR type, const ResourceEntry& entry) {
        THROW_LAST_ERROR_IF(
            !UpdateResourceW(handle, type, entry.name.get(), entry.language, nullptr, 0),
            &UpdateResourceW, "UpdateResource(" << exePath << ") failed to remove a resource");
    }
    void put(LPCWSTR type, const ResourceName& name, WORD language, const std::string& data) {
        THROW_LAST_ERROR_IF(
            !UpdateResourceW(handle, type, name.get(), language, const_cast<char*>(data.data()),
                             static_cast<DWORD>(data.size())),
            &UpdateResourceW, "UpdateResource(" << exePath << ") failed to write a resource");
    }
    void commit() {
        HANDLE h = handle;
        handle = nullptr;
        THROW_LAST_ERROR_IF(!EndUpdateResourceW(h, FALSE), &EndUpdateResourceW,
                            "EndUpdateResource(" << exePath << ") failed");
    }

private:
    tstring exePath;
    HANDLE handle;
};

const WORD usEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

} // namespace

void stampResources(const tstring& exePath, const std::vector<IconImage>& icons,
                    const std::string& versionBlock) {
    TRACE_FUNCTION();
    const ExistingResources existing = readExisting(exePath);
    ResourceUpdate update(exePath);
    if (!icons.empty()) {
        for (const ResourceEntry& icon : existing.icons) {
            update.remove(RT_ICON, icon);
        }
        std::vector<ResourceEntry> groups = existing.groups;
        for (const ResourceEntry& group : groups) {
            update.remove(RT_GROUP_ICON, group);
        }
        if (groups.empty()) {
            ResourceEntry first;
            first.name.id = 1;
            first.language = usEnglish;
            groups.push_back(first);
        }
        const std::string directory = groupIconDirectory(icons, 1);
        for (const ResourceEntry& group : groups) {
            for (size_t i = 0; i < icons.size(); ++i) {
                ResourceName id;
                id.id = static_cast<WORD>(1 + i);
                update.put(RT_ICON, id, group.language, icons[i].data);
            }
            update.put(RT_GROUP_ICON, group.name, group.language, directory);
            TRACE_LOG("Icon group with " << static_cast<uint32_t>(icons.size())
                                         << " images in language " << group.language);
        }
    }
    WORD versionLanguage = usEnglish;
    for (const ResourceEntry& version : existing.versions) {
        update.remove(RT_VERSION, version);
        versionLanguage = existing.versions.front().language;
    }
    ResourceName versionName;
    versionName.id = 1;
    update.put(RT_VERSION, versionName, versionLanguage, versionBlock);
    update.commit();
}
