// The exe's version resource: the numeric version from a version text and the block that
// carries it with the application's strings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tstrings.h"

typedef std::array<uint16_t, 4> VersionNumber;

// "1", "1.4" ... "1.4.2.7", padded with zeros to four parts; raises an error saying what a
// version must look like for anything else.
VersionNumber parseVersion(const tstring& text);

// The VS_VERSIONINFO resource: fixed file information with the version as both the file and
// the product version, and the strings in the US English, Unicode string table.
std::string versionBlock(const VersionNumber& version,
                         const std::vector<std::pair<tstring, tstring>>& strings);
