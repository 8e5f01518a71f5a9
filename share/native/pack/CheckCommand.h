// tarnwick-pack --check PATH, and the same check at the end of every packaging run.
#pragma once

#include "ImageCheck.h"
#include "PackOptions.h"
#include "PackReport.h"
#include "RunFolder.h"

// Checks the image folder (or the installer) at the path made earlier: each finding a line on
// standard output, then a failure naming how many there are; a clean one says so.
void runCheckCommand(const PackOptions& options);

// The check of the image the run has just laid out (before it is moved into place, so it shows
// under the name it will have): its warnings reported, and a failure listing the findings
// where the image cannot start.
void checkMadeImage(const PackPlan& plan, const RunFolder& run, PackReport& report);

// The same for the installer the run has just made at made, before it is moved into place,
// from the image at imageDir.
void checkMadeInstaller(const PackOptions& options, const tstring& made, const tstring& imageDir,
                        const RunFolder& run, PackReport& report);
