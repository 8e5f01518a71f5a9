#include "ImagePaths.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileNames.h"
#include "FileUtils.h"

const size_t longestWindowsPath = 259;
const size_t longestUserFolder = 36;

namespace {

// The names a refusal lists at the most.
const size_t mostNamed = 20;

using tstrings::quoted;

// The names of the path, split at the system's separator: on other systems than Windows a
// name may hold a backslash, which the file-name rule then refuses.
tstring_array partsOf(const tstring& path) {
    tstring_array parts;
    tstring part;
    for (const wchar_t c : path + FileUtils::preferredSeparator) {
        if (c == FileUtils::preferredSeparator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

// The name in the one case Windows compares names in, for the scripts whose names are most
// often met: Latin, Greek and Cyrillic letters (the system folds the rest of Unicode too).
tstring caseKey(const tstring& name) {
    tstring key = name;
    for (wchar_t& c : key) {
        const unsigned u = static_cast<unsigned>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7) ||
            (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) || (u >= 0x430 && u <= 0x44F)) {
            c = static_cast<wchar_t>(u - 0x20);
        } else if (u == 0xFF) {
            c = static_cast<wchar_t>(0x178);
        } else if (u >= 0x450 && u <= 0x45F) {
            c = static_cast<wchar_t>(u - 0x50);
        } else if (u >= 0x100 && u <= 0x17F && u != 0x130 && u != 0x131 && u != 0x138 &&
                   u != 0x149 && u != 0x17F) {
            // Pairs of capital and small letter, the capital first, but for the two runs
            // where the small one comes first.
            const bool smallFirst = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
            if ((u % 2 == 1) != smallFirst) {
                c = static_cast<wchar_t>(u - 1);
            }
        }
    }
    return key;
}

tstring describe(const ImageEntry& entry) {
    if (entry.source.empty()) {
        return imagePath(entry.path);
    }
    return quoted(entry.source) + L" (" + imagePath(entry.path) + L")";
}

} // namespace

tstring imagePath(const tstring& relative) {
    tstring result = relative;
    std::replace(result.begin(), result.end(), L'/', L'\\');
    return result;
}

tstring installFolder(const tstring& name, bool perMachine) {
    if (perMachine) {
        return L"C:\\Program Files\\" + name;
    }
    return L"C:\\Users\\" + tstring(longestUserFolder, L'u') + L"\\AppData\\Local\\Programs\\" +
           name;
}

tstring installFolderText(const tstring& name, bool perMachine) {
    if (perMachine) {
        return installFolder(name, true);
    }
    return L"%LOCALAPPDATA%\\Programs\\" + name + L" (C:\\Users\\NAME\\AppData\\Local, NAME " +
           std::to_wstring(longestUserFolder) + L" characters)";
}

std::string problemWithImagePath(const tstring& path) {
    for (const tstring& part : partsOf(path)) {
        const std::string problem = problemWithFileName(part);
        if (!problem.empty()) {
            return "the name \"" + tstrings::toUtf8(part) +
                   "\" cannot be a file's on Windows: " + problem;
        }
    }
    return std::string();
}

void checkImagePaths(const std::vector<ImageEntry>& entries, const tstring& name, bool perMachine) {
    // All of them (up to a screenful), so that one run shows what there is to rename.
    tstrings::Builder unfit;
    size_t count = 0;
    for (const ImageEntry& entry : entries) {
        const std::string problem = problemWithImagePath(entry.path);
        if (!problem.empty() && ++count <= mostNamed) {
            unfit << (count > 1 ? ". " : "") << "The " << (entry.folder ? "folder " : "file ")
                  << describe(entry) << " cannot be in the image: " << problem;
        }
    }
    if (count > mostNamed) {
        unfit << ". And " << count - mostNamed << " more such names";
    }
    if (count > 0) {
        THROW_ERROR(unfit << ". Rename " << (count == 1 ? "it" : "them"));
    }
    // Each name by the folder that holds it and its own name in one case: the first entry
    // that brings it.
    std::map<tstring, std::pair<tstring, const ImageEntry*>> names;
    for (const ImageEntry& entry : entries) {
        tstring folder;
        tstring path;
        for (const tstring& part : partsOf(entry.path)) {
            path = path.empty() ? part : path + FileUtils::preferredSeparator + part;
            const auto found =
                names.emplace(folder + L"\\" + caseKey(part), std::make_pair(path, &entry));
            const tstring& earlier = found.first->second.first;
            if (!found.second && earlier != path) {
                THROW_ERROR(tstrings::Builder()
                            << "The image would hold " << imagePath(earlier) << " and "
                            << imagePath(path)
                            << ", which differ only in case, and Windows takes them for one: "
                            << describe(*found.first->second.second) << " and " << describe(entry)
                            << ". Rename one of them");
            }
            folder = caseKey(path);
        }
    }
    const tstring root = installFolder(name, perMachine);
    for (const ImageEntry& entry : entries) {
        const size_t length = root.size() + 1 + entry.path.size();
        if (length > longestWindowsPath) {
            THROW_ERROR(tstrings::Builder()
                        << "The " << (entry.folder ? "folder " : "file ") << describe(entry)
                        << " would have a path of " << length << " characters where the image is "
                        << "installed, in " << installFolderText(name, perMachine)
                        << ", more than the " << longestWindowsPath
                        << " that Windows programs can open. Shorten its path, or choose a "
                           "shorter --name");
        }
    }
}
