// Publishing an image: the one owner of a run's own folder beside the image, which holds all the
// run makes (the image, the installer, the scratch files) until it is published: its name, the
// lock that tells it from a dead run's, its removal, the leftovers of earlier runs, and the
// moves into place.
#pragma once

#include <memory>

#include "FileLock.h"
#include "PackPlan.h"
#include "PackReport.h"
#include "tstrings.h"

class RunFolder {
public:
    // This run's folder in the output folder; nothing is made yet.
    explicit RunFolder(const tstring& output);
    // Unless published: removes the folder with everything in it, and the folders above it
    // this run created.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Removes the folders of runs that ended without finishing: a folder of the run folders'
    // names whose marker exists and whose lock no process holds. What cannot be removed is a
    // warning.
    void removeLeftovers(PackReport& report) const;
    // Makes the output folder (and the folders above it that are missing), then this run's
    // folder in it, with its marker locked.
    void create();
    // The folder the image is laid out in.
    tstring imageDir() const;
    // The installer, made and signed here before it is published.
    tstring installerFile() const;
    // A scratch file of this run with this name.
    tstring scratchPath(const wchar_t* name) const;
    // Moves the finished image to the plan's image folder and, when it was made, the installer
    // to installerTarget; what they replace (with --force) is moved into this folder and goes
    // with it. Checks first that the image holds what the plan made. Raises an error, with the
    // output as it was, when either cannot be placed.
    void publish(const PackPlan& plan, const tstring& installerTarget, PackReport& report);

private:
    void checkFinished(const PackPlan& plan, const tstring& installerTarget) const;
    tstring removeAll();
    tstring output;
    tstring folder; // empty until made
    std::unique_ptr<FileLock> lock;
    tstring_array created;
    bool published = false;
    bool keptForUser = false; // what a failed publication could not move back is in it
};
