// The files of an image's app folder by their place in it, and where each comes from: two
// inputs that would be one file there, or share a folder one of them has to itself, are refused.
#pragma once

#include <map>
#include <vector>

#include "tstrings.h"

// A file of app\ and where it comes from, or an empty folder of an input tree.
struct AppFile {
    tstring place; // relative to the app folder
    tstring source;
    tstring input; // the option or manifest attribute that brings it
    bool emptyFolder = false;
};

// The files of app\ by their place; two inputs that land on the same place are refused, the
// same file brought twice (a main jar inside its library folder), whatever paths lead to it, is
// copied once.
class AppFiles {
public:
    void add(const tstring& place, const tstring& source, const tstring& input);
    // Made in app\ as it is: a folder the application may expect to find.
    void addEmptyFolder(const tstring& place, const tstring& source, const tstring& input);
    // The folder at place holds the files of this input only (the module path's mods).
    void reserveFolder(const tstring& place, const tstring& source, const tstring& input);
    const std::vector<AppFile>& files() const { return all; }

private:
    void addEntry(const AppFile& entry);
    const AppFile* firstBelow(const tstring& key) const;
    std::vector<AppFile> all;
    std::map<tstring, size_t> byPlace;
    std::map<tstring, AppFile> reserved;
};

// Adds each file or empty folder as it is.
void addAll(AppFiles& files, const std::vector<AppFile>& more);
