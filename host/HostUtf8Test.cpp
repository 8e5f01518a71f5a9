// Bytes that are not UTF-8 reach the portable readers in the Linux build as in the Windows
// build: found by fuzzing, where the Linux half's conversion raised its own error instead of
// the reader's refusal, and refused lines that the launcher skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

#include "CfgFile.h"
#include "JarManifest.h"

namespace {

// The message of what the reader raises; empty when it raises nothing.
std::string raised(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

} // namespace

TEST(NotUtf8, ReadersRefuseOrSkipItAsOnWindows) {
    const std::string bad = "caf\xE9";
    const struct {
        const char* name;
        std::function<void()> read;
        std::string message; // its end
    } cases[] = {
        {"a comment of a configuration",
         [&] { CfgFile::parse("[Application]\n; " + bad + "\napp.mainjar=a.jar\n", L"a.cfg"); },
         ""},
        {"a line of an unknown section",
         [&] { CfgFile::parse("[Other]\nx=" + bad + "\n", L"a.cfg"); }, ""},
        {"a property of a configuration",
         [&] { CfgFile::parse("[Application]\napp.mainjar=" + bad + "\n", L"a.cfg"); },
         "Error parsing [a.cfg] file at 2: the line is not valid UTF-8 text. Save the launcher "
         "config file as UTF-8"},
        {"an attribute of a manifest", [&] { parseJarManifest("Main-Class: " + bad + "\n"); },
         "its manifest's Main-Class attribute is not valid UTF-8 text"},
        {"a Class-Path entry that decodes to no UTF-8",
         [&] { parseJarManifest("Main-Class: a.A\nClass-Path: a%E9.jar\n"); },
         "its manifest's Class-Path entry \"a%E9.jar\" does not decode to UTF-8 text"},
    };
    for (const auto& c : cases) {
        const std::string message = raised(c.read);
        EXPECT_EQ(message.substr(message.size() - std::min(message.size(), c.message.size())),
                  c.message)
            << c.name;
        EXPECT_EQ(message.empty(), c.message.empty()) << c.name << ": " << message;
    }
}
