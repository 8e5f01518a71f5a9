/*
 * Runs tarnwick-pack as a separate process for tests and records what lies on the disk. Inputs
 * lays out a small runtime, a jar, a folder of libraries and one of modules; its args give the
 * basic command line, to which with appends options. The words then go to pack, which runs them
 * through the shell and returns the exit code and both streams. Snapshots of a folder before and
 * after a run can be compared as maps.
 */
#include "HostPackRun.h"

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <system_error>

namespace fs = std::filesystem;

const char runMarkerText[] =
    "A run of tarnwick-pack works in this folder for as long as it holds a lock on this file.\n";

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    writeAll(path, bytes);
}

Result pack(const std::vector<std::string>& args, const std::string& dir,
            const std::string& environment) {
    // The environment goes in unquoted so that the shell reads NAME=value as an assignment for
    // this one command; the caller must quote special characters in it.
    std::string command = environment + " " + shellQuoted(hostPack());
    for (const std::string& arg : args) {
        command += " " + shellQuoted(arg);
    }
    const std::string out = dir + "/.pack.out";
    const std::string err = dir + "/.pack.err";
    const int status = std::system(
        (command + " >" + shellQuoted(out) + " 2>" + shellQuoted(err) + " </dev/null").c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    // With the error code a missing folder gives an empty map instead of an exception.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::end(it); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.lexically_relative(dir).string();
        // Asked first, because is_regular_file follows links and the bytes of the target would be
        // recorded instead.
        if (it->is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(path).string();
        } else if (it->is_regular_file()) {
            entries[name] = readAll(path.string());
        } else {
            entries[name] = "folder";
        }
    }
    return entries;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

Inputs::Inputs() {
    const std::string bin = required("TARNWICK_BIN");
    fs::create_directories(runtime + "/bin");
    fs::copy_file(bin + "/jli.dll", runtime + "/bin/jli.dll");
    for (int i = 0; i < 5; ++i) {
        put(runtime + "/lib/file" + std::to_string(i) + ".txt", std::to_string(i));
    }
    fs::copy_file(required("TARNWICK_JAR"), jar);
    put(libs + "/a.jar", "a");
    put(libs + "/sub dir/b.jar", "b");
    put(mods + "/app.jar", "module");
}

std::vector<std::string> Inputs::args() const {
    return {"--name", "Hello", "--jar", jar, "--runtime", runtime, "--output", output};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
