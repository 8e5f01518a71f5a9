// Faults of rare and failure paths of the launcher, each pinned by the case that showed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "Executor.h"
#include "HelperProcess.h"
#include "OwnedHandle.h"
#include "TestSupport.h"
#include "WinHeaders.h"
#include "tstrings.h"

TEST(LauncherFaults, EveryTextFitsAUtf8AnsiCodePage) {
    const tstring texts[] = {L"plain",
                             L"\u0437\u0430\u0432\u0438\u0441\u0438\u043c\u043e\u0441"
                             L"\u0442\u044c.jar",
                             L"caf\u00e9 \u20ac \U0001F600"};
    for (const tstring& text : texts) {
        EXPECT_TRUE(tstrings::fitsCodePage(text, CP_UTF8)) << utf8(text);
    }
    EXPECT_FALSE(tstrings::fitsCodePage(tstring(1, wchar_t(0xD800)), CP_UTF8));
    // A legacy code page still tells its losses, best-fit mappings among them.
    EXPECT_TRUE(tstrings::fitsCodePage(L"caf\u00e9", 1252));
    EXPECT_FALSE(tstrings::fitsCodePage(L"\u0437", 1252));
    EXPECT_FALSE(tstrings::fitsCodePage(L"\u0101", 1252)); // a with macron: best fit a
}

namespace {

CfgFile loadBytes(const std::string& bytes) {
    const TempDir dir(L"cfg");
    writeFile(dir / L"app.cfg", bytes);
    return CfgFile::load(dir / L"app.cfg");
}

tstring_array values(const CfgFile& cfg, CfgFile::PropertyKey property) {
    const auto& app = cfg.sectionProperties(SectionName::Application);
    const auto found = app.find(property);
    return found == app.end() ? tstring_array() : found->second;
}

} // namespace

TEST(LauncherFaults, EndOfFileAndLineEndRulesHoldBeyondTheFirst64KiB) {
    // Many short CR LF lines, then 0x1A right after a CR LF, at offsets around and beyond the
    // C library's buffer sizes: the same result at any offset.
    const std::string lines = "[Application]\r\napp.mainjar=a.jar\r\n";
    for (const size_t at : {100u, 4096u, 65536u, 70000u, 131072u, 300000u}) {
        for (size_t offset = at; offset <= at + 4; ++offset) {
            std::string bytes = lines;
            while (bytes.size() + 14 <= offset) {
                bytes += ";comment\r\n";
            }
            bytes += ";" + std::string(offset - bytes.size() - 3, 'c') + "\r\n";
            bytes += "\x1a\r\n[Application]\r\napp.mainclass=Late\r\napp.classpath=x\ry\r\n";
            ASSERT_EQ(bytes[offset], '\x1a');
            const CfgFile cfg = loadBytes(bytes);
            EXPECT_EQ(values(cfg, PropertyName::mainjar), tstring_array{L"a.jar"}) << offset;
            EXPECT_TRUE(values(cfg, PropertyName::mainclass).empty()) << offset;

            bytes.erase(offset, 1); // without the 0x1A, a lone CR stays in its line
            EXPECT_EQ(values(loadBytes(bytes), PropertyName::classpath), tstring_array{L"x\ry"})
                << offset;
        }
    }
}

TEST(LauncherFaults, Utf16WithoutAByteOrderMarkIsRefused) {
    const TempDir dir(L"cfg");
    const tstring path = dir / L"app.cfg";
    const std::string expected =
        "The launcher config file \"" + utf8(path) + "\" is saved as UTF-16 text: save it as UTF-8";
    const std::string text = "[Application]\r\napp.mainclass=M\r\n";
    std::string little, big;
    for (const char c : text) {
        little += std::string{c, '\0'};
        big += std::string{'\0', c};
    }
    for (const std::string& bytes : {little, big, std::string("A", 2)}) {
        writeFile(path, bytes);
        EXPECT_EQ(thrownMessage([&] { CfgFile::load(path); }), expected);
    }
    writeFile(path, text);
    EXPECT_EQ(thrownMessage([&] { CfgFile::load(path); }), "no error");
}

TEST(LauncherFaults, AValueThatSettlesAfterManyPassesExpandsExactly) {
    // An image folder whose name ends in "$": each pass forms one more $ROOTDIR from the
    // replacement and the text after it, so the value settles after one pass per ROOTDIR.
    const CfgFile::MacroTable macros{
        {L"$APPDIR", L"C:\\img$\\app"}, {L"$BINDIR", L"C:\\img$"}, {L"$ROOTDIR", L"C:\\img$"}};
    for (const int passes : {1, 31, 32, 33, 200}) {
        std::string value = "$ROOTDIR";
        tstring expected;
        for (int i = 1; i < passes; ++i) {
            value += "ROOTDIR";
            expected += L"C:\\img";
        }
        expected += L"C:\\img$";
        const CfgFile cfg = loadBytes("[Application]\napp.classpath=" + value + "\n");
        EXPECT_EQ(values(cfg.withMacrosExpanded(macros), PropertyName::classpath),
                  tstring_array{expected})
            << passes;
    }
}

namespace {

DWORD WINAPI endChildThread(void* process) {
    Executor::endChild(static_cast<HANDLE>(process));
    return 0;
}

} // namespace

TEST(LauncherFaults, EndingAChildThatCannotBeEndedNeverWaitsForIt) {
    const HelperProcess child = startHelper(L"sleep 60000");
    ASSERT_TRUE(child.process.valid());
    // A handle without the right to end the process: TerminateProcess fails on it.
    const OwnedHandle limited(OpenProcess(SYNCHRONIZE, FALSE, child.id));
    ASSERT_TRUE(limited.valid());
    const OwnedHandle ending(CreateThread(nullptr, 0, &endChildThread, limited.get(), 0, nullptr));
    const DWORD waited = WaitForSingleObject(ending.get(), Executor::childEndWaitMs / 2);
    TerminateProcess(child.process.get(), 0);
    WaitForSingleObject(ending.get(), INFINITE);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "endChild waited for a child it could not end";

    // A child it can end is ended and waited for.
    const HelperProcess second = startHelper(L"sleep 60000");
    ASSERT_TRUE(second.process.valid());
    Executor::endChild(second.process.get());
    EXPECT_EQ(WaitForSingleObject(second.process.get(), 0), WAIT_OBJECT_0);
}

TEST(LauncherFaults, SystemTextsNeverShowAnUnfilledInsert) {
    // 193 is the loader's answer for a library of another architecture or no library at all.
    const tstring badFormat = SysError::systemErrorText(ERROR_BAD_EXE_FORMAT, nullptr);
    EXPECT_EQ(badFormat.find(L'%'), tstring::npos) << utf8(badFormat);
    EXPECT_NE(badFormat.find(L"the file"), tstring::npos) << utf8(badFormat);
    for (unsigned long code = 0; code < 16000; ++code) {
        const tstring text = SysError::systemErrorText(code, nullptr);
        for (size_t pos = text.find(L'%'); pos != tstring::npos; pos = text.find(L'%', pos + 1)) {
            ASSERT_FALSE(pos + 1 < text.size() && iswdigit(text[pos + 1]) && text[pos + 1] != L'0')
                << code << ": " << utf8(text);
        }
    }
}
