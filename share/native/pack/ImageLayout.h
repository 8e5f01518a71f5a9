// Laying out an application image from its plan: the stamped exe, app\ with the application's
// files and configuration, runtime\ with the runtime; and the summary of a finished image.
#pragma once

#include "PackPlan.h"
#include "PackReport.h"
#include "tstrings.h"

// The file every image made here holds in app\, beside the configuration: what tells an image
// that --force may replace from any other folder. The installer installs it too.
extern const wchar_t imageMarkerName[];
extern const char imageMarkerText[];
// The folder is an image made here: its marker is there, a file (no link) that says so.
bool holdsImageMarker(const tstring& imageDir);

// Writes the image of the plan into the folder dir, which need not exist yet.
void layOutImage(const PackPlan& plan, const tstring& dir, PackReport& report);

// Reports the finished image at the plan's image folder: its size, its exe and how to start it.
void summarizeImage(const PackPlan& plan, PackReport& report);
