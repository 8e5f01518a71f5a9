// Laying out an application image from its plan: the stamped exe, app\ with the application's
// files and configuration, runtime\ with the runtime; and the summary of a finished image.
#pragma once

#include "PackPlan.h"
#include "PackReport.h"

// Writes the image of the plan into the folder dir, which need not exist yet.
void layOutImage(const PackPlan& plan, const tstring& dir, PackReport& report);

// Reports the finished image at the plan's image folder: its size, its exe and how to start it.
void summarizeImage(const PackPlan& plan, PackReport& report);
