// Publishing an image: the one place that names, holds, removes and publishes a run's own
// scratch entries beside the image (the folder it lays the image out in, the old image it
// replaces, the installer step's files), and removes those that earlier runs left.
#pragma once

#include <cstdint>

#include "PackPlan.h"
#include "PackReport.h"
#include "tstrings.h"

class RunFolder {
public:
    // This run's scratch entries in the output folder; nothing is made yet.
    explicit RunFolder(const tstring& output);
    // Unless published: removes the half-made image and the folders above it this run created.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Removes the folders and scratch files of runs that ended without finishing (killed, or
    // their old image still in use); what cannot be removed is a warning.
    void removeLeftovers(PackReport& report) const;
    // Makes the output folder and the folders above it that are missing.
    void create();
    // The folder the image is laid out in.
    const tstring& imageDir() const { return newImage; }
    // A file beside the image that only this run uses, named with this ending.
    tstring scratchPath(const wchar_t* suffix) const;
    // Moves the finished image to the plan's image folder (the one it replaces, with --force,
    // aside and then away); raises an error, with the output as it was, when it cannot.
    void publish(const PackPlan& plan, PackReport& report);

private:
    bool moveAside(const PackPlan& plan) const;
    tstring output;
    uint32_t run;
    tstring newImage;
    tstring oldImage;
    tstring_array created;
    bool published = false;
};
