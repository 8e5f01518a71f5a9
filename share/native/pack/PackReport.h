// What the packaging command tells its user while it works: a line per phase, a running count
// of copied files on a terminal, and the summary.
#pragma once

#include <cstddef>

#include "tstrings.h"

class PackReport {
public:
    PackReport();
    void phase(const tstring& text);
    // On a terminal the count is updated in place; elsewhere only the last one is written.
    void count(size_t files);
    void endCount(size_t files);
    void line(const tstring& text);
    // "Warning: " and the text on standard error.
    void warning(const tstring& text);

private:
    // The system half: the text on standard output, or on standard error.
    void write(const tstring& text, bool toError = false);
    bool terminal;
    bool counting = false;
};
