#include "RunFolder.h"

#include <string>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImageLayout.h"
#include "Log.h"
#include "SysInfo.h"

namespace {

using tstrings::quoted;

// A run's folder: ".tw-" and this process's id, with "-N" after it when a folder of that name
// exists already (a run of another machine or container, where ids repeat). Short, so that a
// path that fits in the image fits in it too.
const tstring runPrefix = L".tw-";

// The marker a run holds locked for as long as it lives, and what it says.
const wchar_t markerName[] = L"lock";
const std::string markerText =
    "A run of tarnwick-pack works in this folder for as long as it holds a lock on this file.\n";

bool isDigits(const tstring& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of(L"0123456789") == tstring::npos;
}

// The name is one a run gives its folder.
bool isRunFolderName(const tstring& name) {
    if (!tstrings::startsWith(name, runPrefix)) {
        return false;
    }
    const tstring rest = name.substr(runPrefix.size());
    const size_t dash = rest.find(L'-');
    return isDigits(rest.substr(0, dash)) &&
           (dash == tstring::npos || isDigits(rest.substr(dash + 1)));
}

tstring messageOf(const TwErrorBase& e) {
    return tstrings::fromUtf8(e.bareMessage());
}

} // namespace

RunFolder::RunFolder(const tstring& output) : output(output) {}

RunFolder::~RunFolder() {
    if (published) {
        return;
    }
    if (keptForUser) {
        // Without its marker the folder is nobody's leftover: no later run removes it.
        lock.reset();
        TRY_AND_LOG(FileTree::removeTree(scratchPath(markerName)));
        return;
    }
    // A failure leaves nothing behind: neither what the run made nor a folder it created on
    // the way to the output.
    if (folder.empty() || removeAll().empty()) {
        for (auto made = created.rbegin(); made != created.rend(); ++made) {
            TRY_AND_LOG(FileTree::removeEmptyDir(*made));
        }
    }
}

void RunFolder::removeLeftovers(PackReport& report) const {
    if (!FileTree::isDirectory(output)) {
        return;
    }
    for (const tstring& name : FileTree::entryNames(output)) {
        const tstring leftover = FileUtils::joinPath(output, name);
        // A folder reached through a link is nobody's run folder, and one whose marker is held
        // or missing is a live run's (or no run's at all).
        if (!isRunFolderName(name) || FileTree::isLink(leftover) ||
            !FileTree::isDirectory(leftover) ||
            FileLock::readUnheld(FileUtils::joinPath(leftover, markerName),
                                 markerText.size() + 1) != markerText) {
            continue;
        }
        report.phase(L"Removing " + quoted(leftover) + L", left by an earlier run");
        try {
            FileTree::removeTree(leftover);
        } catch (const TwErrorBase& e) {
            report.warning(L"Could not remove " + quoted(leftover) + L", left by an earlier run: " +
                           messageOf(e) + L". Delete it by hand");
        }
    }
}

void RunFolder::create() {
    created = FileTree::makeDirs(output);
    const tstring base = runPrefix + std::to_wstring(SysInfo::processId());
    for (unsigned number = 0; folder.empty(); ++number) {
        const tstring path =
            FileUtils::joinPath(output, number == 0 ? base : base + L"-" + std::to_wstring(number));
        if (FileTree::makeNewDir(path)) {
            folder = path;
        } else if (number == 999) {
            THROW_ERROR(tstrings::Builder()
                        << "This run cannot make a folder of its own in " << quoted(output) << ": "
                        << quoted(base) << " and the names after it up to "
                        << quoted(FileUtils::baseName(path))
                        << " exist. Remove those that no run uses");
        }
    }
    lock = std::make_unique<FileLock>(scratchPath(markerName), markerText);
}

tstring RunFolder::imageDir() const {
    return scratchPath(L"image");
}

tstring RunFolder::installerFile() const {
    return scratchPath(L"installer.msi");
}

tstring RunFolder::scratchPath(const wchar_t* name) const {
    return FileUtils::joinPath(folder, name);
}

// Everything but the marker goes first: a folder that cannot be emptied (a file of the old
// image still in use) keeps its marker, and the next run removes it once this one has ended.
// The first error, or an empty text when all is gone.
tstring RunFolder::removeAll() {
    tstring error;
    try {
        for (const tstring& name : FileTree::entryNames(folder)) {
            if (name != markerName) {
                try {
                    FileTree::removeTree(FileUtils::joinPath(folder, name));
                } catch (const TwErrorBase& e) {
                    error = error.empty() ? messageOf(e) : error;
                }
            }
        }
        lock.reset();
        if (error.empty()) {
            FileTree::removeTree(folder);
        }
    } catch (const TwErrorBase& e) {
        error = messageOf(e);
    }
    lock.reset();
    return error;
}

// A run whose files something else removed or changed reports no image as made.
void RunFolder::checkFinished(const PackPlan& plan, const tstring& installerTarget) const {
    const PackOptions& o = plan.options;
    const tstring image = imageDir();
    const tstring exe = FileUtils::joinPath(image, o.name + L".exe");
    const tstring cfg = FileUtils::PathBuilder(image) << L"app" << (o.name + L".cfg");
    bool whole = FileTree::isFile(exe) && !FileTree::isLink(exe) && FileTree::isFile(cfg) &&
                 !FileTree::isLink(cfg) && FileTree::readBytes(cfg) == plan.cfg &&
                 holdsImageMarker(image);
    if (whole) {
        // A signed exe is the stamped one with its signature after it.
        const std::string made = FileTree::readBytes(exe);
        whole = signing(o) ? made.size() > plan.exe.size() : made == plan.exe;
    }
    if (!installerTarget.empty()) {
        whole = whole && FileTree::isFile(installerFile()) && !FileTree::isLink(installerFile());
    }
    if (!whole) {
        THROW_ERROR(tstrings::Builder()
                    << "The image made in " << quoted(image) << " is not what this run wrote (its "
                    << o.name << ".exe, app\\" << o.name << ".cfg"
                    << (installerTarget.empty() ? "" : " or the installer")
                    << " is missing or changed): something else changed this run's folder. "
                       "Nothing was moved into place; run again");
    }
}

void RunFolder::publish(const PackPlan& plan, const tstring& installerTarget, PackReport& report) {
    report.phase(installerTarget.empty() ? L"Moving the image into place"
                                         : L"Moving the image and the installer into place");
    checkFinished(plan, installerTarget);
    const tstring oldImage = scratchPath(L"old-image");
    const tstring oldInstaller = scratchPath(L"old.msi");
    // The moves done so far, undone last first when a later one fails.
    std::vector<std::pair<tstring, tstring>> moves;
    const auto move = [&moves](const tstring& from, const tstring& to) {
        const bool placed = FileTree::renameIfAbsent(from, to);
        if (placed) {
            moves.emplace_back(from, to);
        }
        return placed;
    };
    try {
        if (plan.replacing && FileTree::exists(plan.imageDir)) {
            if (FileTree::isLink(plan.imageDir) ||
                FileTree::fileId(plan.imageDir) != plan.replacedId) {
                THROW_ERROR(tstrings::Builder()
                            << "The image folder " << quoted(plan.imageDir)
                            << " was replaced while this run was making the image (another run "
                               "into the same output?): it was left as it is. Run again to "
                               "replace it");
            }
            try {
                move(plan.imageDir, oldImage);
            } catch (const TwErrorBase& e) {
                THROW_ERROR(tstrings::Builder()
                            << "The image folder " << quoted(plan.imageDir)
                            << " cannot be replaced while something uses it (" << e.bareMessage()
                            << "): close the application and whatever has files of it open, and "
                               "run again");
            }
        }
        if (!installerTarget.empty() && plan.options.force && FileTree::exists(installerTarget)) {
            move(installerTarget, oldInstaller);
        }
        if (!move(imageDir(), plan.imageDir)) {
            THROW_ERROR(tstrings::Builder()
                        << "The image folder " << quoted(plan.imageDir)
                        << " appeared while this run was making the image (another run into the "
                           "same output?): it was left as it is. Give --force to replace it, or "
                           "choose another --output or --name");
        }
        if (!installerTarget.empty() && !move(installerFile(), installerTarget)) {
            THROW_ERROR(tstrings::Builder()
                        << "The installer " << quoted(installerTarget)
                        << " appeared while this run was making it (another run into the same "
                           "output?): it was left as it is. Give --force to replace it, or "
                           "choose another --output or --name");
        }
    } catch (...) {
        for (auto done = moves.rbegin(); done != moves.rend(); ++done) {
            try {
                FileTree::rename(done->second, done->first);
            } catch (const TwErrorBase& e) {
                // What cannot go back stays where it is, and the folder with it, for the user.
                keptForUser = true;
                report.warning(L"Could not move " + quoted(done->second) + L" back to " +
                               quoted(done->first) + L": " + messageOf(e) +
                               L". It stays there, and so does the folder " + quoted(folder) +
                               L": move it back by hand");
            }
        }
        throw;
    }
    published = true;
    const bool replaced = FileTree::exists(oldImage);
    const tstring error = removeAll();
    if (error.empty()) {
        return;
    }
    if (replaced) {
        report.warning(L"The image it replaced, moved to " + quoted(oldImage) +
                       L", could not be removed completely: " + error +
                       L". Delete that folder once nothing uses it (the next run into " +
                       quoted(output) + L" tries again)");
    } else {
        report.warning(L"Could not remove this run's folder " + quoted(folder) + L": " + error +
                       L". The next run into " + quoted(output) + L" tries again");
    }
}
