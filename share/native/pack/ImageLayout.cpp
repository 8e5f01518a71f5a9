#include "ImageLayout.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImagePaths.h"

namespace {

using tstrings::quoted;

tstring sizeText(uint64_t bytes) {
    wchar_t buffer[64];
    if (bytes >= 1024 * 1024) {
        swprintf(buffer, 64, L"%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else {
        swprintf(buffer, 64, L"%.1f KiB", static_cast<double>(bytes) / 1024.0);
    }
    return buffer;
}

} // namespace

const wchar_t imageMarkerName[] = L".tarnwick-image";
// Compared byte for byte, line ending included: after any change to this text, images that hold
// the old one are no longer recognised.
const char imageMarkerText[] =
    "This folder is an application image made by tarnwick-pack, which replaces with --force only "
    "a folder that holds this file.\r\n";

bool holdsImageMarker(const tstring& imageDir) {
    const tstring marker = FileUtils::PathBuilder(imageDir) << L"app" << imageMarkerName;
    const std::string text = imageMarkerText;
    // The size first: a special file planted there is never read.
    return FileTree::isDirectory(imageDir) && !FileTree::isLink(imageDir) &&
           FileTree::isFile(marker) && !FileTree::isLink(marker) &&
           FileTree::fileSize(marker) == text.size() && FileTree::readBytes(marker) == text;
}

// Nothing is rolled back here: an error part of the way leaves in dir what was written up to then,
// the exe first.
void layOutImage(const PackPlan& plan, const tstring& dir, PackReport& report) {
    const PackOptions& o = plan.options;
    const tstring appDir = FileUtils::joinPath(dir, L"app");
    const tstring exe = FileUtils::joinPath(dir, o.name + L".exe");

    report.phase(L"Copying the " + tstring(plan.consoleLauncher ? L"console" : L"windowed") +
                 L" launcher " + quoted(plan.launcher) + L" with the " +
                 tstring(plan.icons.empty() ? L"" : L"icon and ") + L"version " + o.version +
                 L" into " + o.name + L".exe");
    FileTree::makeDirs(dir);
    FileTree::writeBytes(exe, plan.exe);

    report.phase(L"Copying the application into app\\");
    FileTree::makeDirs(appDir);
    for (const AppFile& file : plan.appFiles.files()) {
        // The checks of the plan keep every place inside app\; should one of them ever let a
        // climbing or absolute place through, it still writes nothing outside the run's folder.
        const std::string problem = problemWithImagePath(file.place);
        if (!problem.empty()) {
            THROW_ERROR(tstrings::Builder() << "Not copying " << quoted(file.source) << " to app\\"
                                            << imagePath(file.place)
                                            << ", which may lie outside the image: " << problem);
        }
        const tstring target = FileUtils::joinPath(appDir, file.place);
        // An entry that is no empty folder and has no source copies nothing in this loop.
        if (file.emptyFolder) {
            FileTree::makeDirs(target);
        } else if (!file.source.empty()) {
            FileTree::copyFile(file.source, target);
        }
    }

    report.phase(L"Writing app\\" + o.name + L".cfg");
    FileTree::writeBytes(FileUtils::joinPath(appDir, o.name + L".cfg"), plan.cfg);
    // Written before the runtime is copied, so the marker tells where the folder comes from, not
    // that the image is complete.
    FileTree::writeBytes(FileUtils::joinPath(appDir, imageMarkerName), imageMarkerText);

    // A linked runtime adds no files here; the configuration written above comes ready-made from
    // the plan.
    if (o.linkRuntime) {
        report.phase(L"Naming the runtime " + quoted(o.runtime) + L" in the configuration");
    } else {
        report.phase(L"Copying the runtime " + quoted(o.runtime) + L" into runtime\\");
        // The callback shows the running count during the copy, and the returned total closes it.
        const size_t files = FileTree::copyTree(o.runtime, FileUtils::joinPath(dir, L"runtime"),
                                                [&report](size_t copied) { report.count(copied); });
        report.endCount(files);
    }
}

void summarizeImage(const PackPlan& plan, PackReport& report) {
    // Counts what is really in the folder rather than what was planned, so a copied runtime adds
    // to the size and a linked one outside the folder does not.
    uint64_t bytes = 0;
    const tstring_array files = FileTree::listFiles(plan.imageDir);
    for (const tstring& file : files) {
        bytes += FileTree::fileSize(FileUtils::joinPath(plan.imageDir, file));
    }
    const tstring exe = FileUtils::joinPath(plan.imageDir, plan.options.name + L".exe");
    report.line(L"Made the image " + plan.imageDir + L" (" + sizeText(bytes) + L" in " +
                std::to_wstring(files.size()) + L" files)");
    report.line(L"  " + plan.options.name + L".exe: " +
                (plan.consoleLauncher ? L"console launcher (console subsystem)"
                                      : L"windowed launcher (GUI subsystem)"));
    report.line(L"  Start it with: " + quoted(exe));
}
