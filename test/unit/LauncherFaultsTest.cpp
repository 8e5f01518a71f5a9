// Faults of rare and failure paths of the launcher, each pinned by the case that showed it.
#include <gtest/gtest.h>

#include <algorithm>

#include "CfgFile.h"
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
