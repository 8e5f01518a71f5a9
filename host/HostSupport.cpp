/*
 * Gives the host tests their file access, path and quoting helpers, command running and temporary
 * folders. Problems with files and variables are recorded as test failures without stopping the
 * test, so callers still get a value, possibly empty, and go on. Command lines are built as text
 * for the shell, which is why paths pass through shellQuoted first.
 */
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

std::string required(const char* name) {
    const char* value = getenv(name);
    if (!value || !*value) {
        ADD_FAILURE() << name << " must name the Windows build's file";
        return std::string();
    }
    return value;
}

std::string readAll(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return bytes;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.append(buffer, n);
    }
    fclose(file);
    return bytes;
}

void writeAll(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        ADD_FAILURE() << "cannot write " << path;
        return;
    }
    if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path;
    }
    fclose(file);
}

std::string windowsPath(const std::string& path) {
    std::string result = "Z:" + path;
    for (char& c : result) {
        c = c == '/' ? '\\' : c;
    }
    return result;
}

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

std::string hostPack() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty one.
    const std::string self(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
    // Swaps the test's file name for the tool's: "/b/host_tests" gives "/b/tarnwick-pack".
    return self.substr(0, self.rfind('/')) + "/tarnwick-pack";
}

int runLogged(const std::string& command, const std::string& log) {
    const int status =
        std::system((command + " >" + shellQuoted(log) + " 2>&1 </dev/null").c_str());
    // The exit code is packed inside the wait status, so it has to be extracted. A shell ended by
    // a signal, or one that could not be started, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Scratch::Scratch() {
    char name[] = "/tmp/twhostXXXXXX";
    dir = mkdtemp(name) ? name : "";
}

Scratch::~Scratch() {
    if (!dir.empty()) {
        std::system(("rm -rf " + shellQuoted(dir)).c_str());
    }
}
