// Lays out a complete application image from the packaging command's options: checks every
// input first, builds in a temporary folder beside the output and moves it into place last.
#pragma once

#include "PackOptions.h"

void packageApplication(const PackOptions& options);

// The packaging command: its arguments in, the image or a failure out.
void runPackCommand();
