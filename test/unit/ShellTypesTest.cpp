// The file types and link schemes of the packaging command: what it takes, what it refuses,
// and the registry values that make the shell start the application for them.
#include "ShellTypes.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

// Each row goes through one of the two parsers inside thrownMessage, which gives the error's text,
// or "no error" when nothing is thrown. The problem column is a fragment searched for in that
// text, so a refusal can be reworded around it without breaking the row.
TEST(ShellTypes, FileTypesAndSchemesAreTakenOrRefusedWithWhatToGive) {
    const struct {
        const wchar_t* value;
        bool scheme;
        const char* problem; // a part of the refusal, or null: taken
    } cases[] = {
        {L"myext|My App document", false, nullptr},
        {L".myext|My App document|C:\\icons\\doc.ico|application/x-myext", false, nullptr},
        {L"myext|Doc||text/plain", false, nullptr},
        {L"myext", false, "give EXT|DESCRIPTION"},
        {L"a|b|c.ico|d/e|f", false, "give EXT|DESCRIPTION"},
        {L"|Doc", false, "1 to 32 characters"},
        {L"tar.gz|Archive", false, "only letters A to Z, digits"},
        {L"my ext|Doc", false, "only letters A to Z, digits"},
        {L"myext|", false, "give a description"},
        {L"myext|Doc|doc.png", false, "must be an .ico file"},
        {L"myext|Doc|doc.ico|text", false, "must be a MIME type"},
        {L"myapp", true, nullptr},
        {L"web+my.app-2:|My links", true, nullptr},
        {L"2app", true, "starts with a letter"},
        {L"my app", true, "starts with a letter"},
        {L"HTTPS", true, "the system and the browsers own that scheme"},
        {L"myapp|", true, "give a description"},
    };
    for (const auto& c : cases) {
        const std::string message = thrownMessage([&] {
            if (c.scheme) {
                parseUrlScheme(c.value);
            } else {
                parseFileType(c.value);
            }
        });
        if (c.problem) {
            EXPECT_NE(message.find(c.problem), std::string::npos)
                << utf8(c.value) << ": " << message;
        } else {
            EXPECT_EQ(message, "no error") << utf8(c.value);
        }
    }
    // The optional leading dot of the extension and the trailing colon of the scheme are taken but
    // not stored: ".myext" is kept as "myext", "myapp:" as "myapp".
    const FileType full =
        parseFileType(L".myext|My App document|C:\\icons\\doc.ico|application/x-myext");
    EXPECT_EQ(full.extension, L"myext");
    EXPECT_EQ(full.description, L"My App document");
    EXPECT_EQ(full.icon, L"C:\\icons\\doc.ico");
    EXPECT_EQ(full.contentType, L"application/x-myext");
    EXPECT_EQ(parseUrlScheme(L"myapp:").scheme, L"myapp");
}

TEST(ShellTypes, TheProgIdIsTheNameAndExtensionAProgIdCanHold) {
    EXPECT_EQ(progIdOf(L"Hello", L"myext"), L"Hello.myext");
    // Blanks, brackets and the accented letter drop out of the name, and the hyphen out of the
    // extension, so "doc-x" becomes "docx".
    EXPECT_EQ(progIdOf(L"My App [1] \u00e9", L"doc-x"), L"MyApp1.docx");
    // A name that begins with a digit gets "App" in front.
    EXPECT_EQ(progIdOf(L"7zip", L"x"), L"App7zip.x");
    // A ProgID holds at most 39 characters. The name gives way, not the extension: 50 letters are
    // cut to 35, and ".ext" adds the last 4.
    const tstring longest = progIdOf(tstring(50, L'a'), L"ext");
    EXPECT_EQ(longest.size(), 39u);
    EXPECT_EQ(longest.substr(35), L".ext");
}

TEST(ShellTypes, TheRegistrationNamesTheProgIdItsVerbAndIconAndEachScheme) {
    const ShellRegistration shell =
        shellRegistration(L"Hello", {parseFileType(L"myext|Doc|/in/doc.ico|application/x-myext")},
                          {parseUrlScheme(L"hello")});
    std::vector<std::string> lines;
    for (const ClassesValue& v : shell.values) {
        // Indexed by the numeric value of v.text, so the order here must follow that enumeration;
        // reordering it changes the labels below.
        const char* kinds[] = {"plain", "command", "exe icon", "type icon"};
        lines.push_back(utf8(v.key) + " [" + utf8(v.name) + "] " + kinds[static_cast<int>(v.text)] +
                        " " + utf8(v.value));
    }
    // The order counts as well: the file type's five values, then the scheme's four. The icon
    // given as "/in/doc.ico" is registered by its file name alone. Command and exe icon rows have
    // an empty value, and only their kind tells them from plain empty text.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Hello.myext [] plain Doc",
                         "Hello.myext\\DefaultIcon [] type icon doc.ico",
                         "Hello.myext\\shell\\open\\command [] command ",
                         ".myext\\OpenWithProgids [Hello.myext] plain ",
                         ".myext [Content Type] plain application/x-myext",
                         "hello [] plain URL:Hello",
                         "hello [URL Protocol] plain ",
                         "hello\\DefaultIcon [] exe icon ",
                         "hello\\shell\\open\\command [] command ",
                     }));
    // Only the file type yields a default, the scheme none. The extension carries its dot here,
    // unlike FileType::extension.
    ASSERT_EQ(shell.defaults.size(), 1u);
    EXPECT_EQ(shell.defaults[0].extension, L".myext");
    EXPECT_EQ(shell.defaults[0].progId, L"Hello.myext");
}
