// What the host tests share: the Windows build's files, shell commands, scratch folders.
#pragma once

#include <string>

// The value of the environment variable naming a file of the Windows build; a test failure
// when it is missing.
std::string required(const char* name);
std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& bytes);
// A host path as Wine's drive Z: shows it.
std::string windowsPath(const std::string& path);
std::string shellQuoted(const std::string& text);
// The native path of tarnwick-pack, built beside the test.
std::string hostPack();
// Runs the command through the shell with its output in the file; its exit code.
int runLogged(const std::string& command, const std::string& log);

// A folder in /tmp, removed with everything in it at the end of the scope.
struct Scratch {
    std::string dir;
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};
