// What the host tests of whole packaging runs share: the inputs of a run in a scratch folder,
// running tarnwick-pack on them, and a snapshot of a folder to tell what a run changed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "HostSupport.h"

// A file with its folders.
void put(const std::string& path, const std::string& bytes);

struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs tarnwick-pack with the arguments, its output kept in dir while it runs; the shell text
// before the command, when given, sets its environment (PATH=... ).
Result pack(const std::vector<std::string>& args, const std::string& dir,
            const std::string& environment = std::string());

// Every entry below the folder, links not followed: a file's bytes, a link's target.
std::map<std::string, std::string> snapshot(const std::string& dir);

bool contains(const std::string& text, const std::string& part);

// What the marker in a run's folder holds: with nobody holding its lock, the folder is a dead
// run's.
extern const char runMarkerText[];

// The inputs every case shares, below a scratch folder: a runtime, the test jar as hello.jar
// (Main-Class echo.Main), a library folder and a module folder.
struct Inputs {
    Scratch scratch;
    std::string dir = scratch.dir;
    std::string in = dir + "/in";
    std::string jar = in + "/hello.jar";
    std::string runtime = in + "/jre";
    std::string libs = in + "/libs";
    std::string mods = in + "/mods";
    std::string output = dir + "/out";
    std::string image = output + "/Hello";

    Inputs();
    std::vector<std::string> args() const;
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more);
