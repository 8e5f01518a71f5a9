// The Windows build of tarnwick-pack checks an image on its own (--check) and at the end of
// every run, where a finding that keeps the image from starting refuses the run.
#include <gtest/gtest.h>

#include <string>

#include "Bytes.h"
#include "FileUtils.h"
#include "PackHarness.h"
#include "TestSupport.h"

namespace {

// A copy of the library whose header says it is for 32-bit x86.
void write32BitCopy(const tstring& from, const tstring& to) {
    std::string bytes = readFile(from);
    const size_t pe = readLittleEndian(bytes, 60, 4);
    bytes[pe + 4] = '\x4c';
    bytes[pe + 5] = '\x01';
    writeFile(to, bytes);
}

const std::string finding = "Hello\\runtime\\bin\\awt.dll: is built for 32-bit x86 (i386), not "
                            "for 64-bit x86 Windows (x64): a 64-bit process cannot load it. "
                            "Replace it with its x64 build\n";

} // namespace

TEST(CheckE2e, AnImageIsCheckedOnItsOwnAndAtTheEndOfTheRunThatMakesIt) {
    const PackInputs in;
    ASSERT_EQ(pack(in.args()).exitCode, 0u);
    const RunResult clean = pack({L"--check", in.image});
    EXPECT_EQ(clean.exitCode, 0u) << clean.stdoutText << clean.stderrText;
    EXPECT_EQ(clean.stdoutText, "The image \"" + utf8(in.image) +
                                    "\" has no findings: it should start on a clean 64-bit "
                                    "Windows 10 or 11\n");

    write32BitCopy(binDir() + L"\\jvm.dll", in.image + L"\\runtime\\bin\\awt.dll");
    const RunResult broken = pack({L"--check", in.image});
    EXPECT_EQ(broken.exitCode, 1u);
    EXPECT_EQ(broken.stdoutText, finding);

    // The same runtime given to a run: refused, and nothing published.
    const PackInputs again;
    write32BitCopy(binDir() + L"\\jvm.dll", again.runtime + L"\\bin\\awt.dll");
    const RunResult refused = pack(again.args());
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_EQ(refused.stderrText, "The image would not start on a clean Windows:\n" + finding);
    EXPECT_FALSE(FileUtils::pathExists(again.image));
}
