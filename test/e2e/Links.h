// Links the tests make: junctions and symbolic links where the system makes them, else (Wine)
// symbolic links of the Unix host.
#pragma once

#include "tstrings.h"

// A link at link to the existing target: a junction for a folder or a symbolic link for a file
// where the system makes them, else (Wine) a symbolic link of the host.
void makeLink(const tstring& link, const tstring& target);

// A junction (for a folder) or a symbolic link (for a file) of the system's own, which it shows
// as one on the entry opened as itself; false where it makes none. Wine 8 makes none: setting
// a junction's reparse point fails with ERROR_NOT_SUPPORTED, CreateSymbolicLinkW and mklink
// report success and make nothing.
bool makeSystemLink(const tstring& link, const tstring& target);

// Links of the Unix host stay where removing only ever removes a link itself: the host's rm
// removes the test's folder with them.
struct HostLinksRemoved {
    tstring dir;
    ~HostLinksRemoved();
};
