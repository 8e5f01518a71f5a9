/*
 * Pins down the string helpers that convert between UTF-8 and wide text, format, change case,
 * compare, replace, split, join and build text. Most tests run a table of inputs against exact
 * results, with the empty and boundary cases among the rows. The tests share no state, so they can
 * run in any order. Failure rows print the input, which tells which row broke.
 */
#include "tstrings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ErrorHandling.h"

TEST(Strings, Utf8RoundTripKeepsEveryPlane) {
    // The text with a NUL passes its length, 3 + 1 + 6 = 10, because a constructor given only the
    // pointer would stop at the NUL and leave that case untested.
    const tstring texts[] = {L"", L"plain", L"\u00e4\u00f6\u00fc \u20ac",
                             L"\U0001F600 and \U00010348", tstring(L"nul\0inside", 10)};
    for (const tstring& text : texts) {
        EXPECT_EQ(tstrings::fromUtf8(tstrings::toUtf8(text)), text);
    }
    EXPECT_EQ(tstrings::toUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Strings, InvalidUtf8DecodesToEmpty) {
    // One bad byte costs the whole text: "a\xff" gives nothing, not "a". "\xc3" is the first byte
    // of a two-byte sequence that is cut off.
    for (const std::string& bytes : {std::string(""), std::string("a\xff"), std::string("\xc3"),
                                     std::string("\xed\xa0\x80") /* lone surrogate */}) {
        EXPECT_EQ(tstrings::fromUtf8(bytes), L"") << bytes;
    }
}

TEST(Strings, FormatReturnsTextsLongerThanOneBufferWhole) {
    // The suffix "|42" adds three characters, so the results are 3, 4, 258, 259, 260 and 1003
    // long.
    for (size_t length : {0u, 1u, 255u, 256u, 257u, 1000u}) {
        const tstring long_(length, L'x');
        EXPECT_EQ(tstrings::format(L"%s|%d", long_.c_str(), 42), long_ + L"|42") << length;
    }
    EXPECT_THROW(tstrings::format(nullptr), std::invalid_argument);
    // EXPECT_THROW checks the type only; this second call is there to read the message.
    try {
        tstrings::format(nullptr);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Destination buffer can't be NULL");
    }
}

TEST(Strings, ToLowerTouchesAsciiCapitalsOnly) {
    // '@' and '[' are the direct neighbours of 'A' and 'Z' in ASCII, so a range check that is off
    // by one would change them.
    EXPECT_EQ(tstrings::toLower(L"C:\\Program Files\\APP@[Z]"), L"c:\\program files\\app@[z]");
    EXPECT_EQ(tstrings::toLower(L"\u00c4\u00c9"), L"\u00c4\u00c9");
}

// An empty affix matches at both ends, and an affix longer than the text is simply no match.
TEST(Strings, StartsAndEndsWithAreCaseSensitive) {
    struct Case {
        tstring text, affix;
        bool starts, ends;
    } cases[] = {
        {L"-splash:x", L"-splash:", true, false},
        {L"-SPLASH:x", L"-splash:", false, false},
        {L"abc", L"", true, true},
        {L"ab", L"abc", false, false},
        {L"abc", L"abc", true, true},
        {L"x.exe", L".exe", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tstrings::startsWith(c.text, c.affix), c.starts) << c.text << L" " << c.affix;
        EXPECT_EQ(tstrings::endsWith(c.text, c.affix), c.ends) << c.text << L" " << c.affix;
    }
}

TEST(Strings, Replace) {
    // The search goes from left to right without overlaps: in "aaa" the first two letters become
    // "b" and the third stays. An empty search text changes nothing.
    struct Case {
        tstring text, search, replacement, expected;
    } cases[] = {
        {L"$A\\x;$A\\y", L"$A", L"C:\\P", L"C:\\P\\x;C:\\P\\y"},
        {L"aaa", L"aa", L"b", L"ba"},
        {L"abc", L"", L"x", L"abc"},
        {L"aXa", L"a", L"aa", L"aaXaa"}, // the inserted text is not searched again
        {L"", L"a", L"b", L""},
        {L"none", L"z", L"y", L"none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tstrings::replace(c.text, c.search, c.replacement), c.expected) << c.text;
    }
}

// With n delimiters there are n + 1 pieces: the four in ";a;;b;" give five. An empty text or an
// empty delimiter gives no piece at all.
TEST(Strings, SplitKeepsEmptyPieces) {
    struct Case {
        tstring text, delimiter;
        tstring_array pieces;
    } cases[] = {
        {L";a;;b;", L";", {L"", L"a", L"", L"b", L""}},
        {L"a", L";", {L"a"}},
        {L"", L";", {}},
        {L"a;b", L"", {}},
        {L"a::b", L"::", {L"a", L"b"}},
        {L";", L";", {L"", L""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tstrings::split(c.text, c.delimiter), c.pieces) << c.text;
    }
}

TEST(Strings, Join) {
    EXPECT_EQ(tstrings::join({}, L";"), L"");
    EXPECT_EQ(tstrings::join({L"a"}, L";"), L"a");
    EXPECT_EQ(tstrings::join({L"a", L"", L"b"}, L";"), L"a;;b");
    EXPECT_EQ(tstrings::join({L"", L""}, L", "), L", ");
}

TEST(Strings, BuilderWidensCStringsButDecodesStdStrings) {
    const char bytes[] = "\xc3\xa4"; // UTF-8 of U+00E4
    // Streaming a char pointer turns each byte into one character, so the two bytes stay two; a
    // std::string or the constructor decodes them as UTF-8 into one.
    EXPECT_EQ((tstrings::Builder() << bytes).text(), L"\u00c3\u00a4");
    EXPECT_EQ((tstrings::Builder() << std::string(bytes)).text(), L"\u00e4");
    EXPECT_EQ(tstrings::Builder(bytes).text(), L"\u00e4");
    // 4294967295 does not fit a signed 32-bit number, nor 18000000000000000000 a signed 64-bit
    // one: treated as signed, they would print as negative.
    EXPECT_EQ((tstrings::Builder()
               << int32_t(-5) << " " << uint32_t(4294967295u) << " " << int64_t(-9000000000) << " "
               << uint64_t(18000000000000000000u))
                  .text(),
              L"-5 4294967295 -9000000000 18000000000000000000");
    EXPECT_EQ((tstrings::Builder() << L"\u00e4").utf8(), "\xc3\xa4");
}
