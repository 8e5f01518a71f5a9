// What the packaging command takes in: the PE checksum it writes, versions as builds name
// them, version blocks, icon images and names the launcher would expand.
#include <gtest/gtest.h>

#include "FileTree.h"
#include "PeHeaders.h"
#include "TestSupport.h"
#include "WinHeaders.h"

namespace {

// The checksum the system's own image helper computes for the bytes.
DWORD systemChecksum(std::string bytes) {
    typedef PIMAGE_NT_HEADERS(WINAPI * CheckSumMappedFileFn)(PVOID, DWORD, PDWORD, PDWORD);
    static HMODULE imagehlp = LoadLibraryW(L"imagehlp.dll");
    const auto checkSum = reinterpret_cast<CheckSumMappedFileFn>(
        reinterpret_cast<void*>(GetProcAddress(imagehlp, "CheckSumMappedFile")));
    EXPECT_NE(checkSum, nullptr);
    DWORD inHeader = 0;
    DWORD computed = 0;
    EXPECT_NE(checkSum(&bytes[0], static_cast<DWORD>(bytes.size()), &inHeader, &computed), nullptr);
    return computed;
}

} // namespace

TEST(PeChecksum, IsTheOneTheSystemComputes) {
    const std::string launcher = FileTree::readBytes(binDir() + L"\\launcher.exe");
    // A file of odd length ends in half a word.
    for (const std::string& file :
         {launcher, launcher + "\x7f", launcher + std::string(3, '\xff')}) {
        std::string stamped = file;
        ASSERT_TRUE(writeChecksum(stamped));
        const PeHeaders headers = readPeHeaders(stamped);
        EXPECT_EQ(headers.checksum, systemChecksum(file)) << file.size();
        EXPECT_NE(headers.checksum, 0u);
        // The field itself does not count: writing it again gives the same value.
        EXPECT_EQ(computeChecksum(stamped, headers.checksumOffset), headers.checksum);
        EXPECT_EQ(stamped.substr(0, headers.checksumOffset),
                  file.substr(0, headers.checksumOffset));
        EXPECT_EQ(stamped.substr(headers.checksumOffset + 4),
                  file.substr(headers.checksumOffset + 4));
    }
    std::string notPe = "MZ but nothing more";
    EXPECT_FALSE(writeChecksum(notPe));
    EXPECT_EQ(notPe, "MZ but nothing more");
}
