/*
 * Checks the path helpers, first those that only work on text and then the two that ask the file
 * system. The text helpers accept both kinds of separator, and their tables fix the results for
 * empty input, trailing separators and names without a folder.
 */
#include "FileUtils.h"

#include <gtest/gtest.h>

#include <utility>

#include "TestSupport.h"
#include "WinHeaders.h"

TEST(FileUtils, BaseName) {
    const std::pair<tstring, tstring> cases[] = {
        {L"C:\\a\\b.exe", L"b.exe"},
        {L"C:/a/b.exe", L"b.exe"},
        {L"b.exe", L"b.exe"},
        {L"C:\\a\\", L""},
        {L"", L""},
        {L"a/b\\c", L"c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileUtils::baseName(c.first), c.second) << c.first;
    }
}

TEST(FileUtils, DirName) {
    const std::pair<tstring, tstring> cases[] = {
        {L"C:\\a\\b.exe", L"C:\\a"},
        {L"C:\\a\\b\\", L"C:\\a\\b"},
        {L"C:\\a\\b\\.", L"C:\\a"},
        {L"C:\\a\\b/.", L"C:\\a"},
        {L"b.exe", L""},
        {L"\\b.exe", L""},
        {L"C:\\\\\\b.exe", L"C:"},
        {L"C:\\name", L"C:"},
        {L"C:/a/b", L"C:/a"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileUtils::dirName(c.first), c.second) << c.first;
    }
}

TEST(FileUtils, JoinPath) {
    // An empty side returns the other unchanged. Otherwise the first part loses all its trailing
    // separators and the second only one leading separator, so C:\a and \\b keep two between them.
    struct Case {
        tstring a, b, expected;
    } cases[] = {
        {L"", L"\\b", L"\\b"},
        {L"C:\\a\\", L"", L"C:\\a\\"},
        {L"C:\\a\\", L"\\b", L"C:\\a\\b"},
        {L"C:\\a", L"\\\\b", L"C:\\a\\\\b"},
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:/a//", L"/b", L"C:/a\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileUtils::joinPath(c.a, c.b), c.expected) << c.a << L" + " << c.b;
    }
    EXPECT_EQ(tstring(FileUtils::PathBuilder(L"C:\\root\\") << L"app" << L"x.cfg"),
              L"C:\\root\\app\\x.cfg");
}

TEST(FileUtils, StripTrailingSeparatorsAndSuffix) {
    EXPECT_EQ(FileUtils::stripTrailingSeparators(L"C:\\a\\/\\"), L"C:\\a");
    EXPECT_EQ(FileUtils::stripTrailingSeparators(L"\\/"), L"");
    EXPECT_EQ(FileUtils::stripTrailingSeparators(L""), L"");
    // Only a dot after the last separator starts a suffix, so my.dir keeps its dot. A name that
    // begins with its only dot is all suffix, and just the folder remains.
    const std::pair<tstring, tstring> cases[] = {
        {L"C:\\app\\Launcher.exe", L"C:\\app\\Launcher"},
        {L"archive.tar.gz", L"archive.tar"},
        {L"C:\\my.dir\\Launcher", L"C:\\my.dir\\Launcher"},
        {L"Launcher", L"Launcher"},
        {L"C:\\app\\.cfg", L"C:\\app\\"},
        {L"My.Tool.exe", L"My.Tool"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileUtils::stripSuffix(c.first), c.second) << c.first;
    }
}

TEST(FileUtils, PathExistsForFilesAndDirectories) {
    const TempDir dir;
    writeFile(dir / L"f.txt", "x");
    EXPECT_TRUE(FileUtils::pathExists(dir.path()));
    EXPECT_TRUE(FileUtils::pathExists(dir / L"f.txt"));
    EXPECT_FALSE(FileUtils::pathExists(dir / L"missing"));
}

TEST(FileUtils, ToAbsolutePath) {
    const TempDir dir;
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(dir.path().c_str());
    const tstring cwd = FileUtils::toAbsolutePath(L"");
    const tstring relative = FileUtils::toAbsolutePath(L"sub\\x.txt");
    // The current directory belongs to the whole process and cannot be deleted while in use, so it
    // is put back before the checks and before TempDir cleans up.
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(FileUtils::stripTrailingSeparators(cwd), dir.path());
    EXPECT_EQ(relative, dir / L"sub\\x.txt");
}
