/*
 * Checks how launcher config files are parsed, looked up, changed and macro-expanded, and the
 * exact wording of the errors. Config text is written to a temporary file first, since
 * CfgFile::load takes a path. Most results are flattened into "Section/property=value" lines, so
 * that one comparison covers sections, properties and values together, and an unwanted value fails
 * a test as surely as a lost one. For refusals the thrown message is compared whole.
 */
#include "CfgFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "ErrorHandling.h"
#include "TestSupport.h"

namespace {

// dump() visits just these sections, in this order, so the array also fixes the order of the
// expected lines: in LookupsAndReplace the JavaOptions line comes before the ArgOptions ones
// although it is set last. A section left out here would not show up in a dump.
const CfgFile::SectionKey allSections[] = {
    SectionName::Application, SectionName::JavaOptions, SectionName::AppCDSJavaOptions,
    SectionName::AppCDSGenerateCacheJavaOptions, SectionName::ArgOptions};

// Every stored value as "Section/property=value", in table order.
std::vector<std::string> dump(const CfgFile& cfg) {
    std::vector<std::string> lines;
    for (const auto& section : allSections) {
        // Inside a section the order is that of the property table, not of the file: the CR LF
        // case has app.mainjar on the earlier line and still expects app.classpath first.
        for (const auto& property : cfg.sectionProperties(section)) {
            for (const auto& value : property.second) {
                lines.push_back(utf8(section.name()) + "/" + utf8(property.first.name()) + "=" +
                                utf8(value));
            }
        }
    }
    return lines;
}

CfgFile loadText(const std::string& bytes) {
    // The returned object outlives dir, so it must not need the file once load has returned.
    const TempDir dir(L"cfg");
    writeFile(dir / L"app.cfg", bytes);
    return CfgFile::load(dir / L"app.cfg");
}

std::string loadError(const tstring& path) {
    return thrownMessage([&] { CfgFile::load(path); });
}

} // namespace

TEST(CfgFile, Format) {
    // An empty expected list means that the text loads without an error and leaves no value
    // behind. "app.mainjar = a.jar" has a key ending in a blank, which matches no property, while
    // the blank in "app.mainjar= a.jar" belongs to the value. Repeated keys add up within one
    // block, but java-options=c in a second [JavaOptions] block drops a and b. The literal after
    // \x1a is split because the "a" of "app" would otherwise be read as one more hex digit.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> expected;
    } cases[] = {
        {"empty file", "", {}},
        {"last line without line end",
         "[Application]\napp.mainjar=a.jar",
         {"Application/app.mainjar=a.jar"}},
        {"CR LF ends",
         "[Application]\r\napp.mainjar=a.jar\r\napp.classpath=b\r\n",
         {"Application/app.classpath=b", "Application/app.mainjar=a.jar"}},
        {"lone CR stays", "[Application]\napp.mainjar=a\rb\n", {"Application/app.mainjar=a\rb"}},
        {"a leading byte-order mark is skipped",
         "\xEF\xBB\xBF[Application]\napp.mainjar=a.jar\n"
         "[JavaOptions]\njava-options=-Xmx1g\n",
         {"Application/app.mainjar=a.jar", "JavaOptions/java-options=-Xmx1g"}},
        {"only one byte-order mark is skipped",
         "\xEF\xBB\xBF\xEF\xBB\xBF[Application]\napp.mainjar=a\n",
         {}},
        {"blank before = makes another key", "[Application]\napp.mainjar = a.jar\n", {}},
        {"blank after = stays in the value",
         "[Application]\napp.mainjar= a.jar\n",
         {"Application/app.mainjar= a.jar"}},
        {"blanks inside brackets", "[ Application ]\napp.mainjar=a.jar\n", {}},
        {"other letter case", "[application]\napp.mainjar=a.jar\n", {}},
        {"text after the last bracket",
         "[Application] more\napp.mainjar=a.jar\n",
         {"Application/app.mainjar=a.jar"}},
        {"empty section name", "[]\napp.mainjar=a.jar\n", {}},
        {"hash is no comment",
         "[Application]\n#app.mainjar=x\napp.mainjar=a\n",
         {"Application/app.mainjar=a"}},
        {"semicolon is a comment", "[Application]\n;app.mainjar=x\n", {}},
        {"repeated keys accumulate",
         "[Application]\napp.mainjar=1\napp.mainjar=2\n",
         {"Application/app.mainjar=1", "Application/app.mainjar=2"}},
        {"later section replaces",
         "[JavaOptions]\njava-options=a\njava-options=b\n[JavaOptions]\njava-options=c\n",
         {"JavaOptions/java-options=c"}},
        {"later section without recognised lines keeps the earlier",
         "[JavaOptions]\njava-options=a\njava-options=b\n[JavaOptions]\nunknown=c\n",
         {"JavaOptions/java-options=a", "JavaOptions/java-options=b"}},
        {"bare key adds an empty value", "[ArgOptions]\narguments\n", {"ArgOptions/arguments="}},
        {"value with =", "[JavaOptions]\njava-options=-Dx=1\n", {"JavaOptions/java-options=-Dx=1"}},
        {"escaped = stays in the key",
         "[Application]\napp.mainjar\\=x=c\napp.mainclass\\==d\n",
         {}},
        {"lines before the first header", "app.mainjar=a.jar\n[Application]\n", {}},
        {"0x1A ends the input",
         "[Application]\napp.mainjar=a\n\x1a"
         "app.mainclass=b\n",
         {"Application/app.mainjar=a"}},
        {"invalid UTF-8 lines nobody reads are dropped",
         "\xff=1\n[Application]\n; \xff\nunknown=\xff\n[Unknown]\napp.mainjar=\xff\n"
         "[Application]\napp.mainclass=M\xc3\xa4in\n",
         {"Application/app.mainclass=M\xc3\xa4in"}},
        {"known property in any known section",
         "[JavaOptions]\napp.runtime=rt\n",
         {"JavaOptions/app.runtime=rt"}},
        {"empty key", "[Application]\n=x\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(loadText(c.content)), c.expected) << c.name;
    }
}

TEST(CfgFile, MissingBracketNamesTheLineCountingEveryLine) {
    const TempDir dir(L"cfg");
    writeFile(dir / L"app.cfg", "; comment\n\n[JavaOptions]\njava-options=x\n\n[Application\n");
    EXPECT_EQ(loadError(dir / L"app.cfg"),
              "Error parsing [" + utf8(dir / L"app.cfg") + "] file at 6: Missing ']' character");
}

TEST(CfgFile, TextThatIsNotUtf8IsRefusedWhereTheLauncherWouldUseIt) {
    const TempDir dir(L"cfg");
    const tstring path = dir / L"app.cfg";
    // The byte 0xFC cannot occur in UTF-8 and stands here in the value of a known property in a
    // known section, so the load fails; the Format test shows such bytes being dropped in
    // comments, unknown keys and unknown sections. UTF-16 is recognised for the whole file, so its
    // message has no line number.
    const std::pair<std::string, std::string> cases[] = {
        // Saved in a legacy code page: the property would vanish without a word.
        {"[Application]\napp.mainclass=M\n\napp.classpath=C:\\M\xfcller\\a.jar\n",
         "Error parsing [" + utf8(path) +
             "] file at 4: the line is not valid UTF-8 text. Save the launcher config file as "
             "UTF-8"},
        {"\xFF\xFE[\0A\0p\0p\0]\0", "The launcher config file \"" + utf8(path) +
                                        "\" is saved as UTF-16 text: save it as UTF-8"},
        {"\xFE\xFF\0[\0A", "The launcher config file \"" + utf8(path) +
                               "\" is saved as UTF-16 text: save it as UTF-8"},
    };
    for (const auto& c : cases) {
        writeFile(path, c.first);
        EXPECT_EQ(loadError(path), c.second);
    }
}

TEST(CfgFile, OpenErrorQuotesThePath) {
    const TempDir dir(L"cfg");
    // Set by hand so that crtErrorText() yields the text for a missing file before load has run.
    errno = ENOENT;
    const std::string expected =
        "Error opening \"" + utf8(dir / L"missing.cfg") + "\" file: " + crtErrorText();
    EXPECT_EQ(loadError(dir / L"missing.cfg"), expected);
}

TEST(CfgFile, LookupsAndReplace) {
    CfgFile cfg = loadText("[Application]\napp.classpath=a.jar\napp.classpath=\n"
                           "app.classpath=b.jar\n[ArgOptions]\narguments=x\n");
    const auto& app = cfg.sectionProperties(SectionName::Application);
    const auto classpath = app.find(PropertyName::classpath);
    ASSERT_NE(classpath, app.end());
    EXPECT_EQ(CfgFile::lastValue(classpath), L"b.jar");
    // The empty second value keeps its place, hence the two semicolons in a row.
    EXPECT_EQ(CfgFile::joinedValues(classpath), L"a.jar;;b.jar");
    EXPECT_TRUE(cfg.sectionProperties(SectionName::JavaOptions).empty());

    // The first call drops the x read from the file, the second fills a section the file did not
    // have. $APPDIR is stored as it stands, because replacing does not expand macros.
    cfg.replaceValues(SectionName::ArgOptions, PropertyName::arguments, {L"1", L"$APPDIR"})
        .replaceValues(SectionName::JavaOptions, PropertyName::javaOptions, {L"-Xss1m"});
    EXPECT_EQ(dump(cfg), (std::vector<std::string>{
                             "Application/app.classpath=a.jar", "Application/app.classpath=",
                             "Application/app.classpath=b.jar", "JavaOptions/java-options=-Xss1m",
                             "ArgOptions/arguments=1", "ArgOptions/arguments=$APPDIR"}));
    // Keys compare by text, not by which constant they are.
    const CfgFile::SectionKey sameText(L"Application");
    // Comparing addresses also shows that app, taken before the two replacements, still refers to
    // the live table: changing other sections must not move it.
    EXPECT_EQ(&cfg.sectionProperties(sameText), &app);
}

TEST(CfgFile, MacroExpansion) {
    // Each value probes a rule: both $APPDIR in one value are replaced, $appdir stays because
    // letter case counts, and $APPDIRX becomes C:\P\appX because a macro name needs no word end
    // after it.
    const CfgFile cfg = loadText(
        "[Application]\napp.classpath=$APPDIR\\x;$APPDIR\\y\napp.mainjar=$appdir\\a.jar\n"
        "app.runtime=$ROOTDIR\\runtime\napp.mainclass=$APPDIRX\n"
        "[JavaOptions]\njava-options=-Dbin=$BINDIR\n[ArgOptions]\narguments=$BINDIR$APPDIR\n");
    CfgFile::MacroTable macros;
    macros[L"$APPDIR"] = L"C:\\P\\app";
    macros[L"$BINDIR"] = L"C:\\P";
    macros[L"$ROOTDIR"] = L"C:\\P";
    const CfgFile expanded = cfg.withMacrosExpanded(macros);
    EXPECT_EQ(dump(expanded),
              (std::vector<std::string>{
                  "Application/app.classpath=C:\\P\\app\\x;C:\\P\\app\\y",
                  "Application/app.mainclass=C:\\P\\appX", "Application/app.mainjar=$appdir\\a.jar",
                  "Application/app.runtime=C:\\P\\runtime", "JavaOptions/java-options=-Dbin=C:\\P",
                  "ArgOptions/arguments=C:\\PC:\\P\\app"}));
    EXPECT_EQ(dump(cfg)[0], "Application/app.classpath=$APPDIR\\x;$APPDIR\\y"); // unchanged
}

TEST(CfgFile, MacrosThatLeadToOtherMacrosExpandToTheirFixedPoint) {
    const CfgFile cfg = loadText("[Application]\napp.classpath=$ROOTDIR\\lib\n");
    CfgFile::MacroTable macros;
    macros[L"$ROOTDIR"] = L"$BINDIR\\.."; // expanded in a later pass
    macros[L"$BINDIR"] = L"$APPDIR\\bin";
    macros[L"$APPDIR"] = L"C:\\app";
    // The value goes from $ROOTDIR\lib to $BINDIR\..\lib, then $APPDIR\bin\..\lib, then
    // C:\app\bin\..\lib, where no macro is left. The ".." stays, since expansion does not tidy
    // paths.
    EXPECT_EQ(dump(cfg.withMacrosExpanded(macros)),
              std::vector<std::string>{"Application/app.classpath=C:\\app\\bin\\..\\lib"});
}

TEST(CfgFile, LongValuesThatSettleExpandExactly) {
    // A class path of 200,000 characters naming 2,000 jars under a deep install folder.
    std::string value;
    tstring expected;
    const tstring appDir = L"C:\\Program Files\\Some Vendor\\Some Application\\app";
    for (int i = 0; i < 2000; ++i) {
        std::string jar = "\\lib\\library-number-" + std::to_string(i) + ".jar;";
        // Pads each jar to 93 characters, inserting after the 5 of "\lib\"; with the 7 of
        // "$APPDIR" that makes 100 per entry and 200,000 for 2,000 entries.
        jar.insert(5, 93 - jar.size(), 'x');
        value += "$APPDIR" + jar;
        expected += appDir + utf16(jar);
    }
    const CfgFile cfg = loadText("[Application]\napp.classpath=" + value + "\n");
    const CfgFile expanded = cfg.withMacrosExpanded({{L"$APPDIR", appDir}, {L"$BINDIR", L"C:\\b"}});
    const auto& app = expanded.sectionProperties(SectionName::Application);
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(value.size(), 200000u);
    EXPECT_EQ(app.begin()->second, tstring_array{expected});
}

TEST(CfgFile, ALongValueThatNeverSettlesIsQuotedInPart) {
    // The value has 507 characters, of which the message quotes the first 200, followed by "...".
    // The quote is the text as configured, not the partly expanded one, which would begin with
    // C:\.
    const std::string value = "$APPDIR" + std::string(500, 'x');
    const CfgFile cfg = loadText("[Application]\napp.mainclass=" + value + "\n");
    EXPECT_EQ(thrownMessage([&] {
                  cfg.withMacrosExpanded({{L"$APPDIR", L"C:\\$APPDIR"}});
              }),
              "Macros in the value \"" + value.substr(0, 200) +
                  "\"... of property \"app.mainclass\" in section \"Application\" of the launcher "
                  "config file do not settle: an application path contains a macro name");
}

TEST(CfgFile, MacroThatNeverSettlesIsRefusedPromptly) {
    const CfgFile cfg =
        loadText("[Application]\napp.mainclass=Main\napp.classpath=$APPDIR\\a.jar\n");
    // Three ways never to settle: the value grows by a fixed piece in each pass, doubles its
    // macros in each pass, or swaps between two names, as in $APPDIR\a.jar, $ROOTDIR\a\a.jar,
    // $APPDIR\r\a\a.jar. A limit has to stop the doubling early, before the text becomes huge.
    struct Case {
        const char* name;
        CfgFile::MacroTable macros;
    } cases[] = {
        {"path containing its own macro", {{L"$APPDIR", L"C:\\x\\$APPDIR\\app"}}},
        {"path doubling its macro", {{L"$APPDIR", L"$APPDIR$APPDIR"}}},
        {"two macros naming each other",
         {{L"$APPDIR", L"$ROOTDIR\\a"}, {L"$ROOTDIR", L"$APPDIR\\r"}}},
    };
    for (const auto& c : cases) {
        try {
            cfg.withMacrosExpanded(c.macros);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const TwErrorBase& e) {
            // app.mainclass holds no macro and so cannot be blamed; the short value is quoted
            // whole, without "...".
            EXPECT_EQ(std::string(e.bareMessage()),
                      "Macros in the value \"$APPDIR\\a.jar\" of property \"app.classpath\" in "
                      "section \"Application\" of the launcher config file do not settle: an "
                      "application path contains a macro name")
                << c.name;
        }
    }
}
