// The main section of a jar's manifest (META-INF/MANIFEST.MF): the attributes that decide how
// the packaged application starts.
#pragma once

#include <string>
#include <vector>

#include "tstrings.h"

struct ClassPathEntry {
    tstring text; // as the manifest writes it
    // Decoded, with the system's separators in place of both; empty for an absolute path or a
    // URL, which cannot be resolved beside the jar.
    tstring relative;
};

struct JarManifest {
    bool present = false; // the jar has a manifest at all
    tstring mainClass;
    std::vector<ClassPathEntry> classPath;
    // Attributes the JVM honours only when it starts the jar with -jar, as "Name: value".
    tstring_array jarModeOnly;
};

// Reads the main section by the JVM's rules: CR LF, LF or CR line ends, continuation lines (one
// leading blank), names in any case. Raises ZipError naming the line for what the JVM refuses
// (a byte-order mark, a line over 511 bytes, a line that is no "Name: value", a section without
// a Name), for a last line without a line end that names an attribute read here (the JVM
// ignores it), for such an attribute that is not UTF-8, and for a Class-Path entry that decodes
// to a NUL, a drive, a stream or an absolute path.
JarManifest parseJarManifest(const std::string& bytes);

// The manifest of the jar file; raises ZipError for a file that is not a readable jar or that
// has more than one manifest entry, or one in another case.
JarManifest readJarManifest(const tstring& jarPath);

extern const char manifestEntryName[];
