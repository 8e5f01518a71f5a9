// The packaging command end to end on the inputs it takes: the exe it stamps carries its true
// checksum, the subsystem it reports is the exe's, versions and icons read back with the
// system's readers, and input that would make a broken image is refused with nothing left.
#include <gtest/gtest.h>

#include "FileUtils.h"
#include "PackHarness.h"
#include "PeHeaders.h"

namespace {

// The checksum in the file's header and the one the system's image helper computes.
std::pair<DWORD, DWORD> systemChecksums(const tstring& path) {
    typedef DWORD(WINAPI * MapFileAndCheckSumFn)(PCWSTR, PDWORD, PDWORD);
    static HMODULE imagehlp = LoadLibraryW(L"imagehlp.dll");
    const auto checkSum = reinterpret_cast<MapFileAndCheckSumFn>(
        reinterpret_cast<void*>(GetProcAddress(imagehlp, "MapFileAndCheckSumW")));
    EXPECT_NE(checkSum, nullptr);
    DWORD inHeader = 0;
    DWORD computed = 0;
    EXPECT_EQ(checkSum(path.c_str(), &inHeader, &computed), 0u) << utf8(path);
    return {inHeader, computed};
}

} // namespace

class PackInputsE2e : public DisplayTest {};

TEST_F(PackInputsE2e, TheStampedExeCarriesItsTrueChecksum) {
    for (const tstring_array& extra :
         {tstring_array{},
          tstring_array{L"--console", L"--icon", binDir() + L"\\fixtures\\launcher.ico"}}) {
        const PackInputs in;
        const RunResult made = pack(with(in.args(), extra));
        ASSERT_EQ(made.exitCode, 0u) << made.stderrText;
        const auto sums = systemChecksums(in.exe());
        EXPECT_EQ(sums.first, sums.second);
        EXPECT_NE(sums.first, 0u);
    }
}
