// What the file tree does alike on every system, on top of the primitives of its halves.
#include "FileTree.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace {

using tstrings::quoted;

// The folders from the root down to the one being listed, as they really are: a link that
// leads back to one of them would make the walk go round for ever.
typedef std::vector<std::pair<FileTree::FileId, tstring>> FolderChain;

// The entries that are neither files nor folders, by their full paths, with what they are.
typedef std::vector<std::pair<tstring, tstring>> SpecialEntries;

void listInto(const tstring& root, const tstring& relative, FileTree::Listing& listing,
              FolderChain& chain, SpecialEntries& special) {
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
        const tstring path = FileUtils::joinPath(root, child);
        if (FileTree::isDirectory(path)) {
            listInto(root, child, listing, chain, special);
            continue;
        }
        const tstring kind = FileTree::specialKind(path);
        if (kind.empty()) {
            listing.files.push_back(child);
        } else {
            special.push_back({path, kind});
        }
    }
    chain.pop_back();
}

} // namespace

namespace FileTree {

void refuseSpecial(const tstring& path, const tstring& kind) {
    THROW_ERROR(tstrings::Builder() << quoted(path) << " is " << kind
                                    << ", not a regular file: only regular files are read");
}

std::string readBytes(const tstring& path) {
    const FileReader file(path);
    std::string bytes = file.read(0, static_cast<size_t>(file.size()));
    // A file that grows meanwhile is read to its end.
    for (;;) {
        const std::string more = file.read(bytes.size(), 65536);
        if (more.empty()) {
            return bytes;
        }
        bytes += more;
    }
}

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
    SpecialEntries special;
    listInto(dir, tstring(), listing, chain, special);
    if (!special.empty()) {
        // Every one of them, so that one run shows all there is to clear away.
        std::sort(special.begin(), special.end());
        tstrings::Builder message;
        message << "The folder " << quoted(dir)
                << " holds entries that are neither files nor folders: ";
        for (size_t i = 0; i < special.size(); ++i) {
            message << (i ? ", " : "") << quoted(special[i].first) << " (" << special[i].second
                    << ")";
        }
        THROW_ERROR(message << ". Only files and folders are copied: remove "
                            << (special.size() == 1 ? "it" : "them")
                            << ", or give a folder without such entries");
    }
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
