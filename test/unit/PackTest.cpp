// The packaging command's portable parts: the configuration writer against the launcher's own
// reader, versions, names, options, PE headers and icon files.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include <zlib.h>

#include "Bytes.h"
#include "CfgFile.h"
#include "CfgWriter.h"
#include "FileNames.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "IconFile.h"
#include "ImageLayout.h"
#include "ImagePaths.h"
#include "PackOptions.h"
#include "PeHeaders.h"
#include "PngImage.h"
#include "TestSupport.h"
#include "VersionBlock.h"

namespace {

// A list of pairs rather than a map, because a key may come several times in a section and the
// order of its values has to survive.
typedef std::vector<std::pair<CfgFile::PropertyKey, tstring>> Values;
typedef std::vector<std::pair<CfgFile::SectionKey, Values>> Sections;

// Writes the sections, reads the file with the launcher's reader and compares every value.
void expectRoundTrip(const Sections& sections) {
    CfgWriter writer;
    for (const auto& section : sections) {
        writer.section(section.first);
        for (const auto& value : section.second) {
            writer.property(value.first, value.second);
        }
    }
    // The text goes through a real file, so what is tested is the path the launcher takes: bytes
    // on disk, decoding, then parsing.
    const TempDir dir(L"cfgw");
    writeFile(dir / L"app.cfg", writer.text());
    const CfgFile cfg = CfgFile::load(dir / L"app.cfg");
    for (const auto& section : sections) {
        // Values of the same key are gathered in the order they were written, which is the form in
        // which the reader returns them.
        std::map<tstring, tstring_array> expected;
        for (const auto& value : section.second) {
            expected[value.first.name()].push_back(value.second);
        }
        const CfgFile::PropertyTable& read = cfg.sectionProperties(section.first);
        // Comparing the number of keys catches a property the reader made up, for instance from a
        // value split in two. The loop below catches those lost or changed.
        EXPECT_EQ(read.size(), expected.size()) << writer.text();
        for (const auto& property : expected) {
            const auto found = read.find(CfgFile::PropertyKey(property.first.c_str()));
            // This one is an ASSERT because the next line dereferences the iterator, which must
            // not happen at the end of the table.
            ASSERT_NE(found, read.end()) << utf8(property.first) << "\n" << writer.text();
            EXPECT_EQ(found->second, property.second) << writer.text();
        }
    }
}

void appendBigEndian(std::string& out, uint32_t value) {
    // PNG stores its numbers highest byte first, so the header's length of 13 is written as 00 00
    // 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// A PNG file of the pixels as the rows give them (without the filter bytes), in the colour type
// and depth given, with a palette when there is one.
std::string pngFile(uint32_t width, uint32_t height, int depth, int colorType,
                    const std::string& rows, const std::string& palette = std::string(),
                    bool interlaced = false) {
    // A chunk is length, type, data and CRC. The length counts the data alone, while the CRC
    // covers type and data, which is why the two are joined before it is computed.
    const auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        appendBigEndian(out, static_cast<uint32_t>(data.size()));
        const std::string body = type + data;
        out += body;
        appendBigEndian(out,
                        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
        return out;
    };
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += static_cast<char>(depth);
    header += static_cast<char>(colorType);
    // The compression and filter methods, for both of which PNG defines just the value 0. The
    // explicit length is needed, as a string made from the bare literal would end at its first
    // zero byte.
    header += std::string("\0\0", 2);
    header += static_cast<char>(interlaced ? 1 : 0);
    std::string raw;
    // The row length is taken from the data, so rows must hold whole rows of equal length and
    // height must not be 0. Two 16-bit RGBA pixels in one row give 16 bytes.
    const size_t stride = rows.size() / height;
    for (uint32_t y = 0; y < height; ++y) {
        // Every row starts with its filter type. Type 0 means unfiltered, so the bytes that follow
        // are the pixels as given.
        raw += '\0';
        raw += rows.substr(y * stride, stride);
    }
    // compressBound gives the most the output can need. compress then sets size to what it really
    // wrote, and the resize below cuts off the unused rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           (palette.empty() ? std::string() : chunk("PLTE", palette)) + chunk("IDAT", packed) +
           chunk("IEND", std::string());
}

// An .ico file whose directory gives each image's offset and size over the bytes after it.
std::string icoFile(const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                    const std::string& images) {
    std::string out;
    // The header of an .ico file: a reserved 0, the type 1 for icons, and the number of images.
    appendLittleEndian(out, 0, 2);
    appendLittleEndian(out, 1, 2);
    appendLittleEndian(out, static_cast<uint32_t>(entries.size()), 2);
    for (const auto& entry : entries) {
        // Width and height 1, no colour count and a reserved byte. These stay the same whatever
        // the image is, so a test that checks sizes has to take them from the image's own header.
        out += std::string("\1\1\0\0", 4);
        appendLittleEndian(out, 1, 2);
        appendLittleEndian(out, 32, 2);
        // The file wants the size before the offset, while the pairs in entries give the offset
        // first; that is why second is written ahead of first.
        appendLittleEndian(out, entry.second, 4);
        appendLittleEndian(out, entry.first, 4);
    }
    return out + images;
}

// A 1 x 1 bitmap of an icon, 32 bits per pixel, with the height its header gives.
std::string iconBitmapOf(uint32_t doubleHeight) {
    std::string out;
    // The bitmap header starts with its own size, 40, then the width and the doubled height: 2
    // means one colour row and one mask row, while 1 leaves no row at all.
    for (const uint32_t value : {40u, 1u, doubleHeight}) {
        appendLittleEndian(out, value, 4);
    }
    appendLittleEndian(out, 1, 2);
    appendLittleEndian(out, 32, 2);
    // The fields so far take 16 bytes, and 24 zeros fill the header up to its 40. With one pixel
    // of 4 bytes and one mask row of 4 the whole bitmap is 48 bytes.
    out.append(24, '\0');
    return out + std::string("\x10\x20\x30\xff", 4) + std::string(4, '\0');
}

} // namespace

TEST(CfgWriter, WritesUtf8WithCrLfAndNoByteOrderMark) {
    CfgWriter writer;
    writer.section(SectionName::Application)
        .property(PropertyName::mainjar, L"$APPDIR\\caf\u00e9.jar");
    // The backslash is written as it stands, without escaping, the accented letter becomes the two
    // bytes C3 A9, and the last line ends in CR LF too.
    EXPECT_EQ(writer.text(), "[Application]\r\napp.mainjar=$APPDIR\\caf\xc3\xa9.jar\r\n");
}

TEST(CfgWriter, TheLaunchersReaderGivesBackEveryValue) {
    // Each value holds something a reader could take for syntax or tidy away: separators, a
    // comment sign, section brackets, outer blanks, a closing backslash, or nothing at all.
    const tstring tricky[] = {
        L"",
        L"a=b",
        L"\\=x",
        L"x\\",
        L" lead and trail ",
        L"; not a comment",
        L"[not a section]",
        L"=",
        L"\t",
        L"caf\u00e9 \u20ac",
        L"\U0001F600",
        L"-Dk=v=w",
        L"C:\\a b\\",
        L"\"quoted\"",
        L"\\\\server\\share",
    };
    // All of them go under one key, so the round trip also shows that repeated properties keep
    // their number and order, the empty value included.
    Values values;
    for (const tstring& value : tricky) {
        values.push_back({PropertyName::javaOptions, value});
    }
    expectRoundTrip({
        {SectionName::Application,
         {{PropertyName::mainclass, L"a.B"},
          {PropertyName::classpath, L"$APPDIR\\a.jar"},
          {PropertyName::classpath, L"$APPDIR\\sub dir\\b.jar"},
          {PropertyName::runtime, L"C:\\Program Files\\jre"}}},
        {SectionName::JavaOptions, values},
        {SectionName::ArgOptions,
         {{PropertyName::arguments, L""}, {PropertyName::arguments, L"x"}}},
    });
}

TEST(CfgWriter, RandomValuesRoundTrip) {
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a value
    // that fails once fails again on the next run.
    std::mt19937 random(20261220);
    const wchar_t alphabet[] = L"ab =\\;[]\t\"\u00e9\u20ac\xd83d\xde00#";
    // The array ends with the literal's terminating zero, which is no letter to pick; hence the 1
    // taken off.
    const size_t letters = sizeof(alphabet) / sizeof(alphabet[0]) - 1;
    for (int round = 0; round < 200; ++round) {
        Values values;
        // There are 0 to 5 values of 0 to 11 picks each, so some rounds write a section without
        // any property and some values are empty.
        for (size_t n = random() % 6; n > 0; --n) {
            tstring value;
            for (size_t length = random() % 12; length > 0; --length) {
                const size_t pick = random() % letters;
                // Picking either half of the pair appends the whole character. A lone half is not
                // valid Unicode, and the writer would refuse it instead of writing it.
                if (alphabet[pick] == 0xd83d || alphabet[pick] == 0xde00) {
                    value += L"\U0001F600"; // only whole pairs
                } else {
                    value += alphabet[pick];
                }
            }
            values.push_back({PropertyName::arguments, value});
        }
        expectRoundTrip({{SectionName::ArgOptions, values}});
    }
}

TEST(CfgWriter, RefusesWhatTheFormatCannotCarry) {
    // The surrogates are tried alone in both forms, a first half at the end and a second half at
    // the start. The last value has a proper pair and must give no problem.
    const std::pair<tstring, std::string> cases[] = {
        {L"a\nb", "it contains a line break"},
        {L"a\r", "it contains a line break"},
        {L"a\x1a", "it contains the character 0x1A (Ctrl+Z), which ends a text file"},
        {tstring(L"a\xd800"), "it contains text that is not valid Unicode"},
        {tstring(L"\xdc00z"), "it contains text that is not valid Unicode"},
        {L"fine \U0001F600", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CfgWriter::problemWith(c.first), c.second);
    }
    // property() makes the same check itself and throws, so a caller that never asked
    // problemWith() still cannot write a value that would break the file.
    EXPECT_EQ(thrownMessage([] { CfgWriter().property(PropertyName::arguments, L"a\nb"); }),
              "The value \"a\nb\" of property \"arguments\" cannot be written into the launcher "
              "config file: it contains a line break");
}

TEST(PackOptions, Versions) {
    // Numbers left out count as 0, so 1.4.2 gives {1, 4, 2, 0}. Leading zeros do not make a number
    // octal: 007.08 is 7 and 8. A suffix is accepted and dropped.
    const std::pair<const wchar_t*, VersionNumber> valid[] = {
        {L"1", {1, 0, 0, 0}},
        {L"1.4.2", {1, 4, 2, 0}},
        {L"65535.0.0.1", {65535, 0, 0, 1}},
        {L"007.08", {7, 8, 0, 0}},
        // The suffixes builds give pre-releases and builds.
        {L"1.4.2-SNAPSHOT", {1, 4, 2, 0}},
        {L"2.0.0-rc.1+build.5", {2, 0, 0, 0}},
        {L"3+20261220", {3, 0, 0, 0}},
        {L"1.2.3.4-beta_2", {1, 2, 3, 4}},
    };
    for (const auto& c : valid) {
        EXPECT_EQ(parseVersion(c.first), c.second) << utf8(c.first);
    }
    // A part may not be empty or go above 65535, there are at most four, and a suffix does not
    // excuse a bad number before it, as 65536-x shows. The suffix itself needs at least one
    // character and takes neither blanks nor accented letters.
    for (const wchar_t* invalid :
         {L"", L"1.", L".1", L"1..2", L"1.2.3.4.5", L"65536", L"a", L"-1", L" 1", L"1.4.2 beta",
          L"999999", L"1.4.2-", L"1.4.2+", L"-SNAPSHOT", L"1.4.2-a b", L"1.2.3.4.5-x",
          L"1.4.2-caf\u00e9", L"1.4.2.-x", L"65536-x"}) {
        EXPECT_EQ(thrownMessage([&] { parseVersion(invalid); }),
                  "The version \"" + utf8(invalid) +
                      "\" is not a version: give one to four numbers from 0 to 65535 separated "
                      "by dots, such as 1.4.2, optionally followed by a suffix that starts with - "
                      "or +, such as 1.4.2-SNAPSHOT")
            << utf8(invalid);
    }
}

TEST(FileNames, WhatWindowsCannotHold) {
    // An empty answer means the name can be used. Device names count in any case and with an
    // extension, so LPT9.app is refused, but CONSOLE merely begins like one and passes.
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"Hello", ""},
        {L"My App 2", ""},
        {L"caf\u00e9", ""},
        {L"CONSOLE", ""},
        {L"", "it is empty"},
        {L"CON", "it is the name of a device"},
        {L"nul", "it is the name of a device"},
        {L"Com1", "it is the name of a device"},
        {L"LPT9.app", "it is the name of a device"},
        {L"a<b", "it contains one of the characters < > : \" / \\ | ? *"},
        {L"a:b", "it contains one of the characters < > : \" / \\ | ? *"},
        {L"a/b", "it contains one of the characters < > : \" / \\ | ? *"},
        {L"a?", "it contains one of the characters < > : \" / \\ | ? *"},
        {L"a\tb", "it contains a control character"},
        {L"App.", "it ends with a dot or a blank"},
        {L"App ", "it ends with a dot or a blank"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problemWithFileName(c.first), c.second) << utf8(c.first);
    }
}

TEST(ImagePaths, LengthsAreThoseBelowTheFolderTheImageIsInstalledIn) {
    // Below C:\Users\<36>\AppData\Local\Programs\App (72) and C:\Program Files\App (20).
    EXPECT_EQ(installFolder(L"App", false).size(), 72u);
    EXPECT_EQ(installFolder(L"App", true), L"C:\\Program Files\\App");
    const auto path = [](size_t length) { return L"app\\" + tstring(length - 4, L'x'); };
    const struct {
        const char* name;
        tstring path;
        bool perMachine;
        bool taken;
    } cases[] = {
        {"per user, at the limit", path(259 - 73), false, true},
        {"per user, one past it", path(260 - 73), false, false},
        {"per machine, where per user is past it", path(259 - 21), true, true},
        {"per machine, one past it", path(260 - 21), true, false},
    };
    // The install folder and one separator come before the path. Per user that is 72 + 1, so a
    // path of 186 characters reaches 259 and is taken, and 187 gives 260. Per machine it is 20 +
    // 1, and 238 still fits, where per user it would come to 311.
    for (const auto& c : cases) {
        const std::string message = thrownMessage([&] {
            checkImagePaths({{c.path, L"C:\\src\\x"}}, L"App", c.perMachine);
        });
        if (c.taken) {
            EXPECT_EQ(message, "no error") << c.name;
        } else {
            // Both refused cases are just one character too long, so the same total of 260 is
            // right for either folder.
            EXPECT_EQ(message, "The file \"C:\\src\\x\" (" + utf8(c.path) +
                                   ") would have a path of 260 characters where the image is "
                                   "installed, in " +
                                   utf8(installFolderText(L"App", c.perMachine)) +
                                   ", more than the 259 that Windows programs can open. Shorten "
                                   "its path, or choose a shorter --name")
                << c.name;
        }
    }
    // Names are checked part by part, and a name counts in whatever case it comes.
    EXPECT_EQ(problemWithImagePath(L"app\\lib\\a.jar"), "");
    // Climbing out with .. needs no rule of its own: as a file name it ends with a dot. In the
    // same way a leading backslash shows up as an empty first name, and a drive letter as a
    // forbidden colon.
    EXPECT_EQ(problemWithImagePath(L"app\\..\\x"),
              "the name \"..\" cannot be a file's on Windows: it ends with a dot or a blank");
    EXPECT_EQ(problemWithImagePath(L"\\x"),
              "the name \"\" cannot be a file's on Windows: it is empty");
    EXPECT_EQ(problemWithImagePath(L"app\\C:x"),
              "the name \"C:x\" cannot be a file's on Windows: it contains one of the characters "
              "< > : \" / \\ | ? *");
    // The folders on the way to a file are compared as well: Lib appears just as the parent of
    // a.jar and still clashes with lib, and the message names the source behind each of the two.
    EXPECT_EQ(
        thrownMessage([] {
            checkImagePaths({{L"app\\Lib\\a.jar", L"a"}, {L"app\\lib", L"b", true}}, L"App", false);
        }),
        "The image would hold app\\Lib and app\\lib, which differ only in case, and Windows "
        "takes them for one: \"a\" (app\\Lib\\a.jar) and \"b\" (app\\lib). Rename one of "
        "them");
}

TEST(ImagePaths, NamesThatWindowsTakesForOneAreRefused) {
    // Case is matched letter for letter beyond ASCII, even where the capital lies in another
    // block, as with U+00FF and U+0178. A spelling of another length, such as SS for the sharp s,
    // is a different name, and so is the dotless i beside the plain one.
    const struct {
        const wchar_t* first;
        const wchar_t* second;
        bool one; // Windows takes them for one name
    } cases[] = {
        {L"README.txt", L"readme.txt", true},
        {L"\u00c9t\u00e9.txt", L"\u00e9T\u00c9.txt", true},     // Latin-1
        {L"\u0141\u00f3d\u017a", L"\u0142\u00d3D\u0179", true}, // Latin Extended-A, both orders
        {L"\u00ff", L"\u0178", true},
        {L"\u03a3\u03bf\u03c6\u03af\u03b1", L"\u03c3\u039f\u03a6\u03af\u0391", true},
        {L"\u0424\u0430\u0439\u043b \u0401", L"\u0444\u0410\u0419\u041b \u0451", true},
        {L"stra\u00dfe", L"STRASSE", false},
        {L"i", L"\u0131", false},
        {L"a.txt", L"b.txt", false},
    };
    for (const auto& c : cases) {
        // The first operand of the + is a literal, so the name must become a tstring first: two
        // plain pointers cannot be added.
        const tstring first = L"app\\" + tstring(c.first);
        const tstring second = L"app\\" + tstring(c.second);
        const std::string message = thrownMessage([&] {
            checkImagePaths({{first, L"a"}, {second, L"b"}}, L"App", false);
        });
        EXPECT_EQ(message, c.one ? "The image would hold " + utf8(first) + " and " + utf8(second) +
                                       ", which differ only in case, and Windows takes them for "
                                       "one: \"a\" (" +
                                       utf8(first) + ") and \"b\" (" + utf8(second) +
                                       "). Rename one of them"
                                 : "no error")
            << utf8(first) << " " << utf8(second);
    }
}

TEST(ImagePaths, NothingIsWrittenOutsideTheImageWhatEverThePlanSays) {
    const TempDir dir(L"layout");
    writeFile(dir / L"in\\x.txt", "x");
    // Two ways out of the image: climbing with .. from a relative place, and an absolute path that
    // ignores the image folder altogether.
    for (const tstring& place : {tstring(L"..\\..\\escaped.txt"), dir / L"escaped.txt"}) {
        PackPlan plan;
        plan.options.name = L"App";
        plan.options.linkRuntime = true;
        plan.exe = "exe";
        // The plan is put together by hand and add() accepts the place as given, so the refusal
        // has to come from layOutImage() itself, the last step before files are written.
        plan.appFiles.add(place, dir / L"in\\x.txt", L"--content");
        PackReport report;
        const std::string message =
            thrownMessage([&] { layOutImage(plan, dir / L"run\\App", report); });
        EXPECT_NE(message.find(", which may lie outside the image: the name "), std::string::npos)
            << message;
        // The message alone would not prove that nothing was written first, so the disk is checked
        // too: the absolute place's target, and the name inside app, where it would land with its
        // folders stripped.
        EXPECT_FALSE(FileUtils::pathExists(dir / L"escaped.txt")) << utf8(place);
        EXPECT_FALSE(FileUtils::pathExists(dir / L"run\\App\\app\\escaped.txt")) << utf8(place);
    }
}

TEST(PackOptions, CommandLine) {
    // An option that needs a value takes the next argument whatever it looks like, so
    // --default-arg gets --verbose, and an empty string counts as a value. In the other form the
    // first = splits: --java-option=-Dk=a b gives -Dk=a b.
    const PackOptions o = parsePackOptions(
        {L"--name", L"Hello", L"--java-option", L"-Xmx1g", L"--default-arg", L"--verbose",
         L"--java-option=-Dk=a b", L"--console", L"--default-arg", L"", L"--output=out"});
    EXPECT_EQ(o.name, L"Hello");
    EXPECT_EQ(o.output, L"out");
    EXPECT_TRUE(o.console);
    EXPECT_FALSE(o.force);
    EXPECT_EQ(o.javaOptions, (tstring_array{L"-Xmx1g", L"-Dk=a b"}));
    EXPECT_EQ(o.defaultArgs, (tstring_array{L"--verbose", L""}));
    // The version was not on the command line, so this is the default.
    EXPECT_EQ(o.version, L"1.0");

    // Options that make a list may be repeated, as above, but a second --name is refused rather
    // than replacing the first, and a switch such as --force does not accept a value.
    const std::pair<tstring_array, std::string> errors[] = {
        {{L"--nmae", L"x"}, "The option --nmae is not known"},
        {{L"--name"}, "The option --name needs a value"},
        {{L"--name", L"a", L"--name", L"b"}, "The option --name is given twice; give it once"},
        {{L"--force=yes"}, "The option --force takes no value"},
    };
    for (const auto& e : errors) {
        EXPECT_EQ(thrownMessage([&] { parsePackOptions(e.first); }),
                  e.second + ". Run tarnwick-pack --help for the options");
    }
}

TEST(PeHeaders, TellsExecutablesLibrariesAndOtherFiles) {
    const PeHeaders gui = readPeHeaders(FileTree::readBytes(binDir() + L"\\launcher.exe"));
    EXPECT_TRUE(gui.valid);
    EXPECT_EQ(gui.machine, PeHeaders::machineAmd64);
    EXPECT_FALSE(gui.isDll);
    EXPECT_EQ(gui.subsystem, PeHeaders::subsystemWindowsGui);
    EXPECT_EQ(gui.signatureSize, 0u);
    const PeHeaders console =
        readPeHeaders(FileTree::readBytes(binDir() + L"\\launcher-console.exe"));
    EXPECT_EQ(console.subsystem, PeHeaders::subsystemWindowsConsole);
    const std::string dll = FileTree::readBytes(binDir() + L"\\jli.dll");
    EXPECT_TRUE(readPeHeaders(dll).isDll);
    // Nothing at all, the two opening letters alone, 4096 bytes of no format, and a real library
    // cut off after 200 bytes. The answer is valid set to false, not an exception, so callers have
    // to look at valid before the other fields.
    for (const std::string& bad :
         {std::string(), std::string("MZ"), std::string(4096, 'x'), dll.substr(0, 200)}) {
        EXPECT_FALSE(readPeHeaders(bad).valid) << bad.size();
    }
}

TEST(IconFile, ReadsIcoAndPngFiles) {
    const auto ico = readIconImages(FileTree::readBytes(binDir() + L"\\fixtures\\launcher.ico"),
                                    L"launcher.ico");
    ASSERT_GE(ico.size(), 2u);
    for (const IconImage& image : ico) {
        // A bitmap's header alone takes 40 bytes, so an image must hold more than that to have any
        // pixels.
        EXPECT_GT(image.data.size(), 40u);
    }
    const auto png =
        readIconImages(FileTree::readBytes(binDir() + L"\\fixtures\\icon48.png"), L"icon48.png");
    ASSERT_EQ(png.size(), 1u);
    EXPECT_EQ(png[0].width, 48);
    EXPECT_EQ(png[0].height, 48);
    EXPECT_EQ(png[0].bitCount, 32);
    const std::string directory = groupIconDirectory(png, 7);
    // In a resource the directory entry takes 14 bytes instead of the 16 in a file, because it
    // ends with a 2-byte resource id where the file has a 4-byte offset.
    ASSERT_EQ(directory.size(), 6u + 14u);
    // The first entry starts right after the 6-byte header, with the width. Its id follows 12
    // bytes later, at 18, and with one image it is the starting id 7 itself.
    EXPECT_EQ(directory[6], 48);
    EXPECT_EQ(static_cast<unsigned char>(directory[18]), 7u); // the image's resource id
}

TEST(IconFile, RefusesWhatIsNoIcon) {
    const std::string ico = FileTree::readBytes(binDir() + L"\\fixtures\\launcher.ico");
    // The first directory entry runs to byte 22, so 20 bytes cut it short. With 100 bytes the
    // directory is complete, but it points to images beyond the end.
    const std::pair<std::string, std::string> cases[] = {
        {"hello", "it is neither an .ico file nor a PNG image"},
        {ico.substr(0, 20), "its image directory is cut short"},
        {ico.substr(0, 100), "an image lies outside the file"},
        {FileTree::readBytes(binDir() + L"\\fixtures\\huge.png"),
         "the image is 300 x 20 pixels, and an image larger than 256 x 256 must be square to be "
         "scaled to the icon sizes"},
        {std::string("\x89PNG\r\n\x1a\n", 8) + "junk", "its PNG header is missing or damaged"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownMessage([&] { readIconImages(c.first, L"x.ico"); }),
                  "The icon file \"x.ico\" cannot be used: " + c.second +
                      ". Give an .ico file, or a PNG image of at most 256 x 256 pixels or a square "
                      "one of at most 1024 x 1024");
    }
}

TEST(IconFile, RefusesImagesThatShareBytesOrHaveNoPixels) {
    const std::string bitmap = iconBitmapOf(2);
    // Where the images begin when the directory has two entries: 6 + 32 = 38. With bitmaps of 48
    // bytes the second one starts at 86, and the file ends at 134.
    const uint32_t first = 6 + 16 * 2;
    const uint32_t size = static_cast<uint32_t>(bitmap.size());
    const struct {
        const char* name;
        std::string bytes;
        std::string problem; // empty when taken
    } cases[] = {
        {"two images side by side", icoFile({{first, size}, {first + size, size}}, bitmap + bitmap),
         ""},
        {"two entries for one image", icoFile({{first, size}, {first, size}}, bitmap + bitmap),
         "two of its images overlap in the file"},
        {"an image that starts inside another",
         icoFile({{first + size, size}, {first + size - 4, size}}, bitmap + bitmap + bitmap),
         "two of its images overlap in the file"},
        {"an image over the directory",
         icoFile({{first - 16, size}, {first, size}}, bitmap + bitmap),
         "an image overlaps the image directory"},
        {"an image past the end",
         icoFile({{first, size}, {first + size, size + 1}}, bitmap + bitmap),
         "an image lies outside the file"},
        {"a bitmap of height 1, which holds no row", icoFile({{first - 16, size}}, iconBitmapOf(1)),
         "an image's bitmap header gives a size of 1 x 0 pixels, not one of 1 to 256 pixels"},
    };
    // Worked through: an image at 82 runs into the one at 86, although the directory lists the
    // later one first. An offset of 22 lies on the second entry, yet is right in the last case,
    // which has one entry. A size of 49 from 86 ends at 135, one byte past the file.
    for (const auto& c : cases) {
        if (c.problem.empty()) {
            EXPECT_EQ(readIconImages(c.bytes, L"x.ico").size(), 2u) << c.name;
        } else {
            EXPECT_EQ(thrownMessage([&] { readIconImages(c.bytes, L"x.ico"); }),
                      "The icon file \"x.ico\" cannot be used: " + c.problem +
                          ". Give an .ico file, or a PNG image of at most 256 x 256 pixels or a "
                          "square one of at most 1024 x 1024")
                << c.name;
        }
    }
}

TEST(IconFile, StoresPngImagesOtherThanEightBitRgbaConverted) {
    // Two pixels: opaque red, and half-transparent blue where the form has alpha.
    const std::string rgba = std::string("\xff\0\0\xff\0\0\xff\x80", 8);
    // Forms without an alpha channel must come out fully opaque, so the blue pixel has FF here
    // where rgba has 80.
    const std::string opaque = std::string("\xff\0\0\xff\0\0\xff\xff", 8);
    // A grey value is repeated in red, green and blue: 40 becomes 40 40 40, with FF as alpha.
    const std::string grey = std::string("\x40\x40\x40\xff\xc0\xc0\xc0\xff", 8);
    const struct {
        const char* name;
        std::string png;
        std::string pixels;
    } cases[] = {
        {"8-bit RGBA", pngFile(2, 1, 8, 6, rgba), rgba},
        {"8-bit RGB", pngFile(2, 1, 8, 2, std::string("\xff\0\0\0\0\xff", 6)), opaque},
        {"16-bit RGBA",
         pngFile(2, 1, 16, 6, std::string("\xff\xff\0\0\0\0\xff\xff\0\0\0\0\xff\xff\x80\x80", 16)),
         rgba},
        {"palette", pngFile(2, 1, 8, 3, std::string("\0\1", 2), std::string("\xff\0\0\0\0\xff", 6)),
         opaque},
        {"grey", pngFile(2, 1, 8, 0, std::string("\x40\xc0", 2)), grey},
        {"grey with alpha", pngFile(2, 1, 8, 4, std::string("\x40\xff\xc0\xff", 4)), grey},
        {"interlaced 8-bit RGBA", pngFile(1, 1, 8, 6, rgba.substr(0, 4), "", true),
         rgba.substr(0, 4)},
    };
    for (const auto& c : cases) {
        // Each PNG is read twice, as a file of its own and as the single image of an .ico file,
        // where it starts at 6 + 16 = 22. Both ways must store the same form.
        for (const bool inIco : {false, true}) {
            const std::string file =
                inIco ? icoFile({{6 + 16, static_cast<uint32_t>(c.png.size())}}, c.png) : c.png;
            const auto images = readIconImages(file, L"x.png");
            ASSERT_EQ(images.size(), 1u) << c.name;
            const std::string& stored = images[0].data;
            // Signature and header chunk together take 33 bytes, so the three header bytes looked
            // at below are sure to exist.
            ASSERT_GT(stored.size(), 33u) << c.name;
            EXPECT_EQ(stored[24], 8) << c.name << ": bits per channel";
            EXPECT_EQ(stored[25], 6) << c.name << ": colour type";
            EXPECT_EQ(stored[28], 0) << c.name << ": interlaced";
            EXPECT_EQ(images[0].bitCount, 32) << c.name;
            RgbaImage pixels;
            // A converted image may be compressed in many ways, so its bytes are not compared; it
            // is decoded again and the pixels are.
            ASSERT_TRUE(decodePng(stored, pixels)) << c.name;
            EXPECT_EQ(pixels.pixels, c.pixels) << c.name;
            // Just the form that needs no conversion, 8 bits, RGBA and not interlaced, has to be
            // stored byte for byte. The interlaced case has the right depth and colour type but is
            // still rewritten.
            if (c.png[25] == 6 && c.png[24] == 8 && c.png[28] == 0) {
                EXPECT_EQ(stored, c.png) << c.name << ": taken as it is";
            }
        }
    }
}
