// Checking the packaging command's inputs: everything the image is made of, checked and resolved
// into a plan before anything is written.
#pragma once

#include <string>
#include <vector>

#include "AppFiles.h"
#include "FileTree.h"
#include "IconFile.h"
#include "PackOptions.h"

// Everything the image is made of, checked and resolved before anything is written.
struct PackPlan {
    PackOptions options;
    tstring launcher;
    bool consoleLauncher = false; // the launcher's own subsystem, which the image gets
    tstring imageDir;
    tstring mainJarPlace;          // relative to the app folder
    tstring classPathBase;         // the folder the main jar's Class-Path is resolved in
    tstring mainClass;             // empty when the main jar starts with -jar
    tstring_array libJars;         // relative to app\, the main jar not among them
    AppFiles appFiles;             // everything copied into the app folder
    FileTree::Listing runtimeTree; // relative to the runtime folder; none for a linked runtime
    tstring_array warnings;
    std::vector<IconImage> icons;
    std::string cfg;
    std::string version;
    std::string exe; // the launcher with the application's icon and version
    // The image folder found in place (--force), and what identified it then.
    bool replacing = false;
    FileTree::FileId replacedId;
};

// Checks every input of the options and resolves them into the plan; raises an error that says
// what to fix for the first bad one.
PackPlan makePlan(const PackOptions& options);
