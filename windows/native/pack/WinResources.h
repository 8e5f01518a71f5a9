// Stamps an application's icon and version block into its copy of the launcher, through the
// system's own resource update functions.
#pragma once

#include <string>
#include <vector>

#include "IconFile.h"

// Replaces the exe's icon group and its images in every language the exe has them in (when
// icons is not empty) and its version block; every other resource stays as it is. The file
// then carries its true checksum.
void stampResources(const tstring& exePath, const std::vector<IconImage>& icons,
                    const std::string& versionBlock);
