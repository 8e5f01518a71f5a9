// Small zip archives and jars written by the tests themselves, so that a case can show exactly
// the bytes it needs: deflated or stored entries, a start script before the archive, zip64
// records.
#pragma once

#include <string>
#include <vector>

#include "tstrings.h"

struct ZipFixtureEntry {
    std::string name;
    std::string data;
    bool deflated = true;
};

struct ZipFixtureLayout {
    std::string prefix;  // bytes before the archive, as a self-starting jar has
    bool zip64 = false;  // sizes, offsets and counts in zip64 records only
    std::string comment; // the archive comment after the end record
};

std::string zipArchive(const std::vector<ZipFixtureEntry>& entries,
                       const ZipFixtureLayout& layout = ZipFixtureLayout());

// A jar with the manifest text (none when empty) and one class-like entry.
std::string jarWithManifest(const std::string& manifest);

// Writes a jar with the manifest to the path, its folders made.
void writeJar(const tstring& path, const std::string& manifest);
