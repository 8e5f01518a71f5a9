// The main section of a jar's manifest (META-INF/MANIFEST.MF): the attributes that decide how
// the packaged application starts.
#pragma once

#include <string>
#include <vector>

#include "tstrings.h"

struct ClassPathEntry {
    tstring text; // as the manifest writes it
    // Decoded, with backslashes; empty for an absolute path or a URL, which cannot be resolved
    // beside the jar.
    tstring relative;
};

struct JarManifest {
    bool present = false; // the jar has a manifest at all
    tstring mainClass;
    std::vector<ClassPathEntry> classPath;
    // Attributes the JVM honours only when it starts the jar with -jar, as "Name: value".
    tstring_array jarModeOnly;
};

// Reads the main section: CR LF, LF or CR line ends, continuation lines (a leading blank),
// names in any case. Raises an error for text that is not UTF-8.
JarManifest parseJarManifest(const std::string& bytes);

// The manifest of the jar file; raises ZipError for a file that is not a readable jar.
JarManifest readJarManifest(const tstring& jarPath);

extern const char manifestEntryName[];
