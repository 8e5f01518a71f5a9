/*
 * Collects the entries of an image's app folder and refuses one that collides with an earlier one.
 * Entries stay in all in the order they came, while byPlace maps each lower-case place to its
 * index there, so places that differ only in ASCII case are the same. addEntry checks the place
 * itself, the folders above it and the entries below it before it stores anything.
 */
#include "AppFiles.h"

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImagePaths.h"

namespace {

using tstrings::quoted;

tstring describe(const AppFile& file) {
    return file.source.empty() ? file.input : quoted(file.source) + L" (" + file.input + L")";
}

[[noreturn]] void refuse(const wchar_t* verb, const tstring& place, const AppFile& first,
                         const AppFile& second) {
    THROW_ERROR(tstrings::Builder() << "Two inputs would " << verb << " app\\" << imagePath(place)
                                    << " in the image: " << describe(first) << " and "
                                    << describe(second) << ". Rename one of them");
}

} // namespace

void AppFiles::add(const tstring& place, const tstring& source, const tstring& input) {
    addEntry(AppFile{place, source, input});
}

void AppFiles::addEmptyFolder(const tstring& place, const tstring& source, const tstring& input) {
    addEntry(AppFile{place, source, input, true});
}

void AppFiles::reserveFolder(const tstring& place, const tstring& source, const tstring& input) {
    const tstring key = tstrings::toLower(place);
    const auto file = byPlace.find(key);
    // Anything already at or below the place is refused, even from the same input, so a folder has
    // to be reserved before its own files are added.
    const AppFile* other = file != byPlace.end() ? &all[file->second] : firstBelow(key);
    if (other) {
        refuse(L"share", place, *other, AppFile{place, source, input});
    }
    reserved[key] = AppFile{place, source, input};
}

void AppFiles::addEntry(const AppFile& entry) {
    const tstring key = tstrings::toLower(entry.place);
    const auto earlier = byPlace.find(key);
    if (earlier != byPlace.end()) {
        const AppFile& file = all[earlier->second];
        // Two empty folders, or one file reached by two paths, are no conflict: the first entry
        // stays and the new one is dropped.
        if ((file.emptyFolder && entry.emptyFolder) ||
            (!entry.source.empty() && !file.source.empty() &&
             FileTree::sameTarget(file.source, entry.source))) {
            return;
        }
        refuse(L"be", entry.place, file, entry);
    }
    // A file cannot also be a folder, nor land in a folder another input has to itself.
    const wchar_t separator = FileUtils::preferredSeparator;
    // Visits each parent folder from the top: for lib\a\x.jar it looks up lib, then lib\a.
    for (size_t end = key.find(separator); end != tstring::npos;
         end = key.find(separator, end + 1)) {
        const auto file = byPlace.find(key.substr(0, end));
        if (file != byPlace.end() && !all[file->second].emptyFolder) {
            refuse(L"be", all[file->second].place, all[file->second], entry);
        }
        const auto folder = reserved.find(key.substr(0, end));
        if (folder != reserved.end() && folder->second.input != entry.input) {
            refuse(L"share", folder->second.place, folder->second, entry);
        }
    }
    // Files of other inputs below an empty folder only fill it.
    const AppFile* below = entry.emptyFolder ? nullptr : firstBelow(key);
    if (below) {
        refuse(L"be", entry.place, *below, entry);
    }
    // The size before the push is the index the entry is about to get.
    byPlace[key] = all.size();
    all.push_back(entry);
}

const AppFile* AppFiles::firstBelow(const tstring& key) const {
    // The separator keeps lib from matching library\a.jar. As the map is sorted, the first key not
    // less than the folder text is below the folder if any key is. The pointer returned is good
    // only until all grows.
    const tstring folder = key + FileUtils::preferredSeparator;
    const auto below = byPlace.lower_bound(folder);
    return below != byPlace.end() && tstrings::startsWith(below->first, folder)
               ? &all[below->second]
               : nullptr;
}

void addAll(AppFiles& files, const std::vector<AppFile>& more) {
    for (const AppFile& file : more) {
        // Goes through the public methods, so the same refusals apply; entries added before a
        // refusal stay.
        if (file.emptyFolder) {
            files.addEmptyFolder(file.place, file.source, file.input);
        } else {
            files.add(file.place, file.source, file.input);
        }
    }
}
