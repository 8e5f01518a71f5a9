/*
 * Rewrites an exe's resource section with new icons and a new version block, then renews the
 * file's checksum. The existing resources are first copied into memory by nested system
 * enumerations over types, names and languages, which append to one shared vector. A resource
 * update that begins empty then receives the copies worth keeping plus the new entries, and
 * reaches the file only on commit. The checksum comes last, since it has to cover the bytes that
 * the commit wrote.
 */
#include "WinResources.h"

#include "ErrorHandling.h"
#include "FileTree.h"
#include "Log.h"
#include "PeHeaders.h"
#include "Toolbox.h"
#include "WinHeaders.h"

namespace {

// A resource name or type is a number or a text.
struct ResourceName {
    // Counts only while text is empty; a non-empty text takes precedence in get() and is().
    WORD id = 0;
    tstring text;

    // Windows passes small integers disguised as string pointers, so the test must come before any
    // dereference. Real strings are copied, which lets the result outlive the enumeration
    // callback.
    static ResourceName of(LPCWSTR name) {
        ResourceName result;
        if (IS_INTRESOURCE(name)) {
            result.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        } else {
            result.text = name;
        }
        return result;
    }
    static ResourceName number(WORD id) {
        ResourceName result;
        result.id = id;
        return result;
    }
    // For a textual name the pointer belongs to this object and is good only while it lives
    // unchanged.
    LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
    // Compares pointer values, not characters, so type has to be an integer constant such as
    // RT_ICON; a textual name never matches.
    bool is(LPCWSTR type) const { return text.empty() && MAKEINTRESOURCEW(id) == type; }
};

struct Resource {
    ResourceName type;
    ResourceName name;
    WORD language;
    std::string data;
};

// Innermost callback, run once per type, name and language. param carries the address of the
// vector in readResources through all three levels.
BOOL CALLBACK collectLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                              LONG_PTR param) {
    auto* resources = reinterpret_cast<std::vector<Resource>*>(param);
    HRSRC found = FindResourceExW(module, type, name, language);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    // The bytes are copied because the locked pointer refers to the module's mapping, which goes
    // away with FreeLibrary.
    Resource resource{ResourceName::of(type), ResourceName::of(name), language,
                      bytes ? std::string(bytes, SizeofResource(module, found)) : std::string()};
    resources->push_back(resource);
    // TRUE tells the system to go on enumerating.
    return TRUE;
}

BOOL CALLBACK collectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    EnumResourceLanguagesW(module, type, name, &collectLanguage, param);
    return TRUE;
}

BOOL CALLBACK collectType(HMODULE module, LPWSTR type, LONG_PTR param) {
    EnumResourceNamesW(module, type, &collectName, param);
    return TRUE;
}

// Every resource of the exe with its bytes.
std::vector<Resource> readResources(const tstring& exePath) {
    // Mapped as data only, so none of the exe's code runs.
    HMODULE module = LoadLibraryExW(exePath.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    THROW_LAST_ERROR_IF(!module, &LoadLibraryExW, "LoadLibraryEx(" << exePath << ") failed");
    // Frees the module on every way out, so the exe is no longer mapped when the update on the
    // same file begins.
    const AtEndOfScope release([module]() { FreeLibrary(module); });
    std::vector<Resource> resources;
    EnumResourceTypesW(module, &collectType, reinterpret_cast<LONG_PTR>(&resources));
    return resources;
}

// Owns one update handle: put() queues entries, and either commit() writes them or the destructor
// discards them.
class ResourceUpdate {
public:
    // TRUE drops all existing resources from the update, so whatever is not put back is gone after
    // commit.
    explicit ResourceUpdate(const tstring& exePath)
        : exePath(exePath), handle(BeginUpdateResourceW(exePath.c_str(), TRUE)) {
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

    void put(const ResourceName& type, const ResourceName& name, WORD language,
             const std::string& data) {
        THROW_LAST_ERROR_IF(
            !UpdateResourceW(handle, type.get(), name.get(), language,
                             const_cast<char*>(data.data()), static_cast<DWORD>(data.size())),
            &UpdateResourceW, "UpdateResource(" << exePath << ") failed to write a resource");
    }
    void commit() {
        // The member is cleared before the call, so the destructor can't end the same update
        // again, even when this throws.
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
    const std::vector<Resource> existing = readResources(exePath);
    // The update starts from no resources at all and writes back, byte for byte, every one
    // that stays: removing single resources is not done the same way by every system.
    ResourceUpdate update(exePath);
    std::vector<Resource> groups;
    // The new block takes the language of the first version block found, or US English if there
    // was none.
    WORD versionLanguage = usEnglish;
    bool versionSeen = false;
    for (const Resource& resource : existing) {
        const bool icon = resource.type.is(RT_ICON) || resource.type.is(RT_GROUP_ICON);
        if (resource.type.is(RT_GROUP_ICON)) {
            groups.push_back(resource);
        }
        if (resource.type.is(RT_VERSION)) {
            if (!versionSeen) {
                versionLanguage = resource.language;
                versionSeen = true;
            }
            // Old version blocks are dropped in every language; a single new one is written below.
            continue;
        }
        // With no new icons given, the old images and groups are copied back like any other
        // resource.
        if (icon && !icons.empty()) {
            continue;
        }
        update.put(resource.type, resource.name, resource.language, resource.data);
    }
    if (!icons.empty()) {
        // An exe without an icon group gets one, numbered 1.
        if (groups.empty()) {
            groups.push_back(Resource{ResourceName::of(RT_GROUP_ICON), ResourceName::number(1),
                                      usEnglish, std::string()});
        }
        // The 1 must agree with the ids given to the images below: three icons become RT_ICON 1, 2
        // and 3.
        const std::string directory = groupIconDirectory(icons, 1);
        for (const Resource& group : groups) {
            // Images are stored again for each group's language. Two groups sharing a language
            // write the same ids with the same bytes, so the repeat changes nothing.
            for (size_t i = 0; i < icons.size(); ++i) {
                update.put(ResourceName::of(RT_ICON),
                           ResourceName::number(static_cast<WORD>(1 + i)), group.language,
                           icons[i].data);
            }
            update.put(group.type, group.name, group.language, directory);
            TRACE_LOG("Icon group with " << static_cast<uint32_t>(icons.size())
                                         << " images in language " << group.language);
        }
    }
    update.put(ResourceName::of(RT_VERSION), ResourceName::number(1), versionLanguage,
               versionBlock);
    // Has to precede the read below, because until then the file still holds its old contents.
    update.commit();
    // The system's update keeps the launcher's checksum, which no longer matches the file.
    std::string stamped = FileTree::readBytes(exePath);
    if (!writeChecksum(stamped)) {
        THROW_ERROR(tstrings::Builder()
                    << "The stamped exe \"" << exePath << "\" is no longer a PE file");
    }
    FileTree::writeBytes(exePath, stamped);
}
