// Arguments from a file (@FILE): one per line as a build keeps them in its repository.
#include <gtest/gtest.h>

#include "PackOptions.h"
#include "TestSupport.h"

// Each case's text is written to args.txt and expanded through @args.txt. An expected list is
// compared argument by argument, a refusal by its whole message, which names the file.
TEST(ArgumentFiles, TakeOneArgumentPerLineAndRefuseWhatIsNoUtf8Text) {
    const TempDir dir(L"argf");
    struct Case {
        const char* name;
        std::string text;
        tstring_array expected; // empty: refused with message
        std::string message;
    } cases[] = {
        {"LF and CR LF",
         "--name\nHello\r\n--jar\r\nhello world.jar",
         {L"--name", L"Hello", L"--jar", L"hello world.jar"},
         ""},
        {"comments, blank lines, blanks around lines",
         "# packaging\n\n   \n  --name  \n\t# indented comment\nHello\n",
         {L"--name", L"Hello"},
         ""},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF--name\nCaf\xC3\xA9\n",
         {L"--name", L"Caf\u00e9"},
         ""},
        {"an @ inside a file is text",
         "--default-arg\n@other.txt\n",
         {L"--default-arg", L"@other.txt"},
         ""},
        {"empty file", "", {}, ""},
        {"Latin-1",
         "--name\nCaf\xE9\n",
         {},
         "has text that is not UTF-8 on line 2: save it as UTF-8"},
        {"UTF-16",
         std::string("\xFF\xFE-\0-\0", 6),
         {},
         "is saved as UTF-16 text: save it as UTF-8"},
    };
    for (const Case& c : cases) {
        const tstring file = dir / L"args.txt";
        writeFile(file, c.text);
        // The message, not the expected list, chooses the branch: the empty file has neither, and
        // it must expand to nothing rather than be refused.
        if (c.message.empty()) {
            // The plain arguments on both sides show that the file's lines land where @args.txt
            // stood, in their order, and that the neighbours stay untouched.
            tstring_array expected = {L"--first"};
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            expected.push_back(L"--last");
            EXPECT_EQ(expandArgumentFiles({L"--first", L"@" + file, L"--last"}), expected)
                << c.name;
        } else {
            EXPECT_EQ(thrownMessage([&] { expandArgumentFiles({L"@" + file}); }),
                      "The argument file \"" + utf8(file) + "\" " + c.message)
                << c.name;
        }
    }
    // A doubled @ stands for a literal one: @@home comes out as @home and is not taken for the
    // name of an argument file.
    EXPECT_EQ(expandArgumentFiles({L"--default-arg", L"@@home"}),
              (tstring_array{L"--default-arg", L"@home"}));
}
