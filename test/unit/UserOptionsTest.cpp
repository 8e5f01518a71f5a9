// The user's own JVM options file: what of its text becomes options, and when none do.
#include "UserOptions.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

// An empty problem means that the file was used, even if it gave no option, as with the empty
// file. A refusal takes the good lines along: "-Xmx1g" followed by "hello.Main" gives no option at
// all.
TEST(UserOptions, TheFilesLinesBecomeOptionsOrNoneAtAll) {
    const struct {
        const char* name;
        // A std::string, so that rows with NUL bytes can pass their length: 13 and 6 bytes, where
        // a plain literal would end at the first NUL.
        std::string text;
        tstring_array options; // none when the file is not used
        bool used;
    } cases[] = {
        {"empty", "", {}, true},
        {"one per line, order kept", "-Xmx2g\n-Dx=1\n", {L"-Xmx2g", L"-Dx=1"}, true},
        {"CR LF, last line without an end", "-Xmx2g\r\n-Dx=1", {L"-Xmx2g", L"-Dx=1"}, true},
        {"blank lines and comments",
         "\n# more memory\n   \n-Xmx2g\n  # indented comment\n",
         {L"-Xmx2g"},
         true},
        {"blanks around a line go, inside it stay",
         "  -Dgreeting=a  b \t\n",
         {L"-Dgreeting=a  b"},
         true},
        {"a byte-order mark", "\xEF\xBB\xBF-Xmx1g\n", {L"-Xmx1g"}, true},
        {"non-ASCII", "-Dname=K\xC3\xB6ln \xE2\x82\xAC\n", {L"-Dname=K\u00f6ln \u20ac"}, true},
        {"a '#' inside an option is kept", "-Dcolour=#fff\n", {L"-Dcolour=#fff"}, true},
        {"not UTF-8", "-Xmx1g\n-Dname=K\xF6ln\n", {}, false},
        {"a NUL byte", std::string("-Xmx1g\n-Da\0b\n", 13), {}, false},
        {"a line that is no option", "-Xmx1g\nhello.Main\n", {}, false},
        {"UTF-16", std::string("\xFF\xFE-\0X\0", 6), {}, false},
        {"too large", std::string(64 * 1024 + 1, '#'), {}, false},
    };
    // The "too large" row is 65537 bytes of '#', which would otherwise pass as one comment line,
    // so only the size can be the ground for refusing it.
    for (const auto& c : cases) {
        const UserOptions::Parsed parsed = UserOptions::parse(c.text);
        EXPECT_EQ(parsed.problem.empty(), c.used) << c.name << ": " << utf8(parsed.problem);
        EXPECT_EQ(parsed.options, c.options) << c.name;
    }
}

TEST(UserOptions, TheFileLiesInTheUsersApplicationDataFolderNamedAfterTheApplication) {
    EXPECT_EQ(UserOptions::pathFor(L"C:\\Users\\me\\AppData\\Roaming", L"Hello"),
              L"C:\\Users\\me\\AppData\\Roaming\\Hello\\Hello.jvmoptions");
    // Without a base folder there is no path, rather than a relative one that would be looked up
    // in the current folder.
    EXPECT_EQ(UserOptions::pathFor(L"", L"Hello"), L"");
}
