// What the file tree does alike on every system, on top of the primitives of its halves.
#include "FileTree.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace {

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

// The folders from the root down to the one being listed, as they really are: a link that
// leads back to one of them would make the walk go round for ever.
typedef std::vector<std::pair<FileTree::FileId, tstring>> FolderChain;

void listInto(const tstring& root, const tstring& relative, FileTree::Listing& listing,
              FolderChain& chain) {
    const tstring dir = FileUtils::joinPath(root, relative);
    const FileTree::FileId id = FileTree::targetId(dir);
    for (const auto& folder : chain) {
        if (folder.first == id) {
            THROW_ERROR(tstrings::Builder()
                        << "The folder " << quoted(dir) << " leads back to "
                        << quoted(folder.second)
                        << ", which holds it, through a link, so the folder tree never ends: "
                           "remove the link, or give a folder without such a loop");
        }
    }
    chain.push_back({id, dir});
    const tstring_array names = FileTree::entryNames(dir);
    if (names.empty() && !relative.empty()) {
        listing.emptyFolders.push_back(relative);
    }
    for (const tstring& name : names) {
        const tstring child = FileUtils::joinPath(relative, name);
        if (FileTree::isDirectory(FileUtils::joinPath(root, child))) {
            listInto(root, child, listing, chain);
        } else {
            listing.files.push_back(child);
        }
    }
    chain.pop_back();
}

} // namespace

namespace FileTree {

bool sameTarget(const tstring& a, const tstring& b) {
    return targetId(a) == targetId(b);
}

void rename(const tstring& from, const tstring& to) {
    if (!renameIfAbsent(from, to)) {
        THROW_ERROR(tstrings::Builder() << "Cannot rename " << quoted(from) << " to " << quoted(to)
                                        << ": that exists already");
    }
}

Listing listTree(const tstring& dir) {
    Listing listing;
    FolderChain chain;
    listInto(dir, tstring(), listing, chain);
    std::sort(listing.files.begin(), listing.files.end());
    std::sort(listing.emptyFolders.begin(), listing.emptyFolders.end());
    return listing;
}

tstring_array listFiles(const tstring& dir) {
    return listTree(dir).files;
}

size_t copyTree(const tstring& from, const tstring& to,
                const std::function<void(size_t)>& progress) {
    const Listing listing = listTree(from);
    size_t copied = 0;
    for (const tstring& file : listing.files) {
        copyFile(FileUtils::joinPath(from, file), FileUtils::joinPath(to, file));
        ++copied;
        if (progress) {
            progress(copied);
        }
    }
    makeDirs(to);
    for (const tstring& folder : listing.emptyFolders) {
        makeDirs(FileUtils::joinPath(to, folder));
    }
    return copied;
}

} // namespace FileTree
