// The JVM options a user sets for an application in a file of their own, read after the
// configured ones when the configuration asks for it.
#pragma once

#include <cstddef>
#include <string>

#include "tstrings.h"

namespace UserOptions {

// The file's name and place for the application whose exe has this stem, under the user's
// application-data folder: APPDATA\NAME\NAME.jvmoptions. Empty when that folder is unknown.
tstring pathFor(const tstring& appDataDir, const tstring& appName);

// More than any set of options a person writes by hand; a larger file is not read into the
// command line.
const size_t largestFile = 64 * 1024;

struct Parsed {
    tstring_array options;
    tstring problem; // why the file is not used; empty when it is
};

// One option per line (LF or CR LF), UTF-8 with or without a byte-order mark; blanks around a
// line, blank lines and lines starting with '#' are dropped. A line that is no option (it does
// not start with '-') would become the runtime's main class, and text that is not UTF-8 would
// reach it changed: either makes the whole file unused.
Parsed parse(const std::string& bytes);

// The system's part. The options of the file for the application, or none; the debug trace
// says which and why. A missing, unreadable or unusable file never stops a start; an elevated
// process reads none, and the file is read only when neither it nor its folder is a link.
tstring_array read(const tstring& appName);

} // namespace UserOptions
