#include "RunFolder.h"

#include <algorithm>
#include <climits>
#include <string>

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "Installer.h"
#include "SysInfo.h"

namespace {

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

// A run's own folders beside the image: the image it makes and the one it replaces. Short, so
// that a path that fits in the image fits in them too.
const tstring runPrefix = L".tw-";
const tstring oldSuffix = L"-old";

tstring newImageName(uint32_t run) {
    return runPrefix + std::to_wstring(run);
}

tstring oldImageName(uint32_t run) {
    return newImageName(run) + oldSuffix;
}

// The run whose folder or scratch file the name is; false for any other name.
bool runOfFolder(const tstring& name, uint32_t& run) {
    if (!tstrings::startsWith(name, runPrefix)) {
        return false;
    }
    const tstring rest = name.substr(runPrefix.size());
    const size_t end = std::min(rest.find_first_not_of(L"0123456789"), rest.size());
    const tstring digits = rest.substr(0, end);
    const tstring suffix = rest.substr(end);
    // What a killed run leaves behind: its folders and the installer step's scratch files (its
    // password file above all must go).
    tstring_array leftovers = installerScratchSuffixes();
    leftovers.insert(leftovers.end(), {tstring(), oldSuffix});
    if (digits.empty() || digits.size() > 10 ||
        std::find(leftovers.begin(), leftovers.end(), suffix) == leftovers.end()) {
        return false;
    }
    const unsigned long long value = std::stoull(digits);
    run = static_cast<uint32_t>(value);
    return value <= UINT32_MAX && name == newImageName(run) + suffix;
}

} // namespace

RunFolder::RunFolder(const tstring& output)
    : output(output), run(SysInfo::processId()),
      newImage(FileUtils::joinPath(output, newImageName(run))),
      oldImage(FileUtils::joinPath(output, oldImageName(run))) {}

RunFolder::~RunFolder() {
    // A failure leaves nothing behind: neither the half-made image nor a folder this run
    // created on the way to the output.
    if (published) {
        return;
    }
    TRY_AND_LOG(FileTree::removeTree(newImage));
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder) {
        TRY_AND_LOG(FileTree::removeEmptyDir(*folder));
    }
}

void RunFolder::create() {
    created = FileTree::makeDirs(output);
}

tstring RunFolder::scratchPath(const wchar_t* suffix) const {
    return newImage + suffix;
}

void RunFolder::removeLeftovers(PackReport& report) const {
    if (!FileTree::isDirectory(output)) {
        return;
    }
    const uint32_t self = SysInfo::processId();
    for (const tstring& name : FileTree::entryNames(output)) {
        uint32_t other = 0;
        if (!runOfFolder(name, other) || (other != self && SysInfo::processRunning(other))) {
            continue;
        }
        const tstring leftover = FileUtils::joinPath(output, name);
        report.phase(L"Removing " + quoted(leftover) + L", left by an earlier run");
        try {
            FileTree::removeTree(leftover);
        } catch (const TwErrorBase& e) {
            report.warning(L"Could not remove " + quoted(leftover) + L", left by an earlier run: " +
                           tstrings::fromUtf8(e.bareMessage()) + L". Delete it by hand");
        }
    }
}

bool RunFolder::moveAside(const PackPlan& plan) const {
    if (!plan.replacing || !FileTree::exists(plan.imageDir)) {
        return false;
    }
    if (FileTree::isLink(plan.imageDir) || FileTree::fileId(plan.imageDir) != plan.replacedId) {
        THROW_ERROR(tstrings::Builder()
                    << "The image folder " << quoted(plan.imageDir)
                    << " was replaced while this run was making the image (another run into "
                       "the same output?): it was left as it is. Run again to replace it");
    }
    try {
        FileTree::rename(plan.imageDir, oldImage);
    } catch (const TwErrorBase& e) {
        THROW_ERROR(tstrings::Builder()
                    << "The image folder " << quoted(plan.imageDir)
                    << " cannot be replaced while something uses it (" << e.bareMessage()
                    << "): close the application and whatever has files of it open, and run "
                       "again");
    }
    return true;
}

void RunFolder::publish(const PackPlan& plan, PackReport& report) {
    report.phase(L"Moving the image into place");
    const bool replacing = moveAside(plan);
    bool placed = false;
    try {
        placed = FileTree::renameIfAbsent(newImage, plan.imageDir);
    } catch (...) {
        if (replacing) {
            TRY_AND_LOG(FileTree::rename(oldImage, plan.imageDir));
        }
        throw;
    }
    if (!placed) {
        tstrings::Builder message;
        message << "The image folder " << quoted(plan.imageDir)
                << " appeared while this run was making the image (another run into the same "
                   "output?): it was left as it is";
        if (replacing) {
            message << ", and the image it replaced is now " << quoted(oldImage);
        }
        THROW_ERROR(message << ". Give --force to replace it, or choose another --output or "
                               "--name");
    }
    published = true;
    if (replacing) {
        try {
            FileTree::removeTree(oldImage);
        } catch (const TwErrorBase& e) {
            report.warning(L"The image it replaced, moved to " + quoted(oldImage) +
                           L", could not be removed completely: " +
                           tstrings::fromUtf8(e.bareMessage()) +
                           L". Delete that folder once nothing uses it (the next run into " +
                           quoted(output) + L" tries again)");
        }
    }
}
