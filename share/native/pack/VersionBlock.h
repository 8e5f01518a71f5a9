// The exe's version resource: the numeric version from a version text and the block that
// carries it with the application's strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tstrings.h"

typedef std::array<uint16_t, 4> VersionNumber;

// "1", "1.4" ... "1.4.2.7", padded with zeros to four parts, optionally followed by a suffix
// that starts with - or + ("1.4.2-SNAPSHOT", "2.0.0-rc.1+build.5"), which the numbers do not
// carry; raises an error saying what a version must look like for anything else.
VersionNumber parseVersion(const tstring& text);

// The most bytes a version block can take: its lengths are 16-bit numbers.
constexpr size_t maxVersionBlockSize = 0xFFFF;

// The VS_VERSIONINFO resource: fixed file information with the version as both the file and
// the product version, and the strings in the US English, Unicode string table. Raises an
// error naming the longest string when they make the block too long.
std::string versionBlock(const VersionNumber& version,
                         const std::vector<std::pair<tstring, tstring>>& strings);
