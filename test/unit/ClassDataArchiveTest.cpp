// The class-data archive's texts: the runtime's version out of its release file, the key.
#include <gtest/gtest.h>

#include <string>

#include "ClassDataArchive.h"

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
        const tstring version = ClassDataArchive::releaseJavaVersion(c.release);
        EXPECT_EQ(version, c.version) << c.release;
        EXPECT_EQ(ClassDataArchive::featureVersion(version), c.feature) << c.release;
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
