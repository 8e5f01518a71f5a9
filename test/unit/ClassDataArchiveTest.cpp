// The class-data archive's texts: the runtime's version out of its release file, the key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ClassDataArchive.h"
#include "FileUtils.h"
#include "RuntimeRelease.h"
#include "TestSupport.h"
#include "WinHeaders.h"

namespace {

// A fixed last write time, so that the stamps in the key's text are the same on every run.
void setWriteTime(const tstring& path, uint64_t time) {
    const HANDLE entry = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(entry, INVALID_HANDLE_VALUE) << utf8(path);
    FILETIME written{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    EXPECT_TRUE(SetFileTime(entry, nullptr, nullptr, &written)) << utf8(path);
    CloseHandle(entry);
}

} // namespace

TEST(ClassDataArchive, TheRuntimesVersionComesFromItsReleaseFile) {
    const struct {
        const char* release;
        const wchar_t* version;
        int feature;
    } cases[] = {
        {"JAVA_VERSION=\"17.0.2\"\n", L"17.0.2", 17},
        {"IMPLEMENTOR=\"X\"\r\nJAVA_VERSION=\"21\"\r\nOS_NAME=\"Windows\"\r\n", L"21", 21},
        {"JAVA_VERSION=19.0.1", L"19.0.1", 19},
        {"JAVA_VERSION=\"1.8.0_292\"\n", L"1.8.0_292", 8},
        {"JAVA_VERSION=\"22-ea\"\n", L"22-ea", 22},
        {"JAVA_RUNTIME_VERSION=\"17.0.2+8\"\n", L"", 0},
        {" JAVA_VERSION=\"17\"\n", L"", 0},
        {"JAVA_VERSION=\"\"\n", L"", 0},
        {"JAVA_VERSION=\"99999999999999\"\n", L"99999999999999", 0},
        {"", L"", 0},
    };
    for (const auto& c : cases) {
        const tstring version = RuntimeRelease::javaVersion(c.release);
        EXPECT_EQ(version, c.version) << c.release;
        EXPECT_EQ(RuntimeRelease::featureVersion(version), c.feature) << c.release;
    }
}

TEST(ClassDataArchive, TheKeyIsSixteenHexDigitsThatFollowEveryCharacter) {
    const tstring key = ClassDataArchive::keyOf(L"runtime\t17\n");
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of(L"0123456789abcdef"), tstring::npos);
    EXPECT_EQ(ClassDataArchive::keyOf(L"runtime\t17\n"), key);
    for (const wchar_t* other : {L"runtime\t18\n", L"runtime\t17", L"runtime\t\u0117\n", L""}) {
        EXPECT_NE(ClassDataArchive::keyOf(other), key) << other;
    }
}

// Archives written under one key are found again only if the same inputs give the same key:
// every file below a folder, in one listing sorted as a whole, and the hash of that text.
TEST(ClassDataArchive, TheKeyOfAFolderListingStaysTheSame) {
    const TempDir dir(L"key");
    const tstring classes = dir / L"classes";
    const struct {
        const wchar_t* name;
        const char* bytes;
    } files[] = {
        {L"a.class", "abc"},     {L"a-b.class", "a"},       {L"B.class", "bb"},
        {L"a\\z.class", "zzzz"}, {L"a\\deep\\x.class", ""},
    };
    uint64_t time = 133500000000000000ull;
    for (const auto& f : files) {
        writeFile(FileUtils::joinPath(classes, f.name), f.bytes);
        setWriteTime(FileUtils::joinPath(classes, f.name), time++);
    }
    makeDirs(classes + L"\\empty");
    writeFile(dir / L"lib.jar", "jar");
    setWriteTime(dir / L"lib.jar", time);
    for (const wchar_t* folder : {L"a\\deep", L"a", L"empty", L""}) {
        setWriteTime(FileUtils::joinPath(classes, folder), 133400000000000000ull);
    }
    const tstring folderStamp = L"0 133400000000000000";

    const tstring text = ClassDataArchive::keyText(
        L"17.0.2", L"C:\\rt", {classes, dir / L"lib.jar", dir / L"missing.jar"}, {L"-Xmx64m"});
    EXPECT_EQ(utf8(text), utf8(L"runtime\t17.0.2\tC:\\rt\n"
                               L"path\t" +
                               classes + L"\t" + folderStamp +
                               L"\n"
                               L"file\tB.class\t2 133500000000000002\n"
                               L"file\ta-b.class\t1 133500000000000001\n"
                               L"file\ta.class\t3 133500000000000000\n"
                               L"file\ta\\deep\\x.class\t0 133500000000000004\n"
                               L"file\ta\\z.class\t4 133500000000000003\n"
                               L"path\t" +
                               dir / L"lib.jar" +
                               L"\t3 133500000000000005\n"
                               L"path\t" +
                               dir / L"missing.jar" +
                               L"\t\n"
                               L"option\t-Xmx64m\n"));
    EXPECT_EQ(ClassDataArchive::keyOf(L"runtime\t17.0.2\tC:\\rt\n"
                                      L"path\tC:\\app\\classes\t0 133400000000000000\n"
                                      L"file\tB.class\t2 133500000000000002\n"
                                      L"file\ta\\z.class\t4 133500000000000003\n"
                                      L"option\t-Xmx64m\n"),
              L"02743701cbc66173");
}
