// Jars as the packager reads them: the zip reader on well-formed and hostile archives, and the
// manifest's main section in the forms build tools write it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "JarManifest.h"
#include "TestSupport.h"
#include "ZipFixture.h"
#include "ZipReader.h"

namespace {

// Serves the archive from memory the way a file would be read: a request past the end gives
// nothing, and one that crosses the end gives what is left. The lambda holds its own copy of the
// bytes, so the source stays usable after the argument is gone.
ZipSource sourceOf(const std::string& bytes) {
    ZipSource zip;
    zip.size = bytes.size();
    zip.read = [bytes](uint64_t offset, size_t size) {
        return offset >= bytes.size() ? std::string() : bytes.substr(offset, size);
    };
    return zip;
}

// What reading the entry gives: its bytes, "(none)", or the refusal.
std::string readOrProblem(const std::string& archive, const std::string& name,
                          size_t maxSize = 1 << 20) {
    try {
        // The default limit of 1 << 20 is the 1048576 bytes quoted in the refusals below.
        const std::optional<std::string> bytes = readZipEntry(sourceOf(archive), name, maxSize);
        return bytes ? *bytes : "(none)";
    } catch (const ZipError& e) {
        return std::string("refused: ") + e.what();
    }
}

// Overwrites four bytes in place, so no offset in the archive moves. Four bytes must exist at the
// position, or the replacement would lengthen the text.
void put32(std::string& bytes, size_t pos, uint32_t value) {
    std::string le;
    appendLittleEndian(le, value, 4);
    bytes.replace(pos, 4, le);
}

// One stored and one deflated entry. The manifest has 5003 bytes, which the size cases below rely
// on, and the five letters of a.txt enter the offset calculations.
const std::vector<ZipFixtureEntry> twoEntries = {
    {"a.txt", "stored text", false},
    {"META-INF/MANIFEST.MF", std::string(5000, 'm') + "end"},
};

} // namespace

TEST(ZipReader, ReadsStoredAndDeflatedEntriesInEveryLayout) {
    ZipFixtureLayout script;
    // With a script in front, the archive no longer starts at offset 0 of the file, as with jars
    // that can be run directly from a shell.
    script.prefix = "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n";
    ZipFixtureLayout zip64;
    zip64.zip64 = true;
    ZipFixtureLayout scriptZip64 = script;
    scriptZip64.zip64 = true;
    ZipFixtureLayout comment;
    // A comment that holds an end record's signature must not be taken for the end record.
    comment.comment = "PK\x05\x06 not the end";
    const std::pair<const char*, ZipFixtureLayout> layouts[] = {
        {"plain", ZipFixtureLayout()},
        {"start script", script},
        {"zip64", zip64},
        {"start script and zip64", scriptZip64},
        {"comment", comment}};
    for (const auto& layout : layouts) {
        const std::string archive = zipArchive(twoEntries, layout.second);
        EXPECT_EQ(readOrProblem(archive, "a.txt"), "stored text") << layout.first;
        EXPECT_EQ(readOrProblem(archive, "META-INF/MANIFEST.MF"), twoEntries[1].data)
            << layout.first;
        // Names must match in full and in case: neither the manifest's name in small letters nor
        // the beginning of a.txt finds an entry.
        EXPECT_EQ(readOrProblem(archive, "META-INF/manifest.mf"), "(none)") << layout.first;
        EXPECT_EQ(readOrProblem(archive, "a.tx"), "(none)") << layout.first;
    }
    // An archive without entries is still a valid archive, so the answer is that the entry is
    // missing and not a refusal.
    EXPECT_EQ(readOrProblem(zipArchive({}), "a.txt"), "(none)");
}

TEST(ZipReader, RefusesHostileArchivesWithTheirProblem) {
    const std::string good = zipArchive(twoEntries);
    // Without a comment the end record is exactly 22 bytes long and closes the file. Its field at
    // offset 16 holds the start of the central directory.
    const size_t end = good.size() - 22;
    const size_t directory = readLittleEndian(good, end + 16, 4);
    // The second entry's central header, after the first one's 46 bytes and name.
    const size_t manifestHeader = directory + 46 + 5;
    // The field at offset 42 of a central header holds the position of the entry's local header.
    const size_t manifestLocal = readLittleEndian(good, manifestHeader + 42, 4);
    const std::string manifest = "META-INF/MANIFEST.MF";
    // The limit is part of each case, so that an undamaged archive can be refused just for being
    // too large.
    struct Case {
        const char* name;
        std::string bytes;
        std::string problem;
        size_t maxSize;
    };
    // Copies the good archive and changes one little-endian field, of four bytes or of two. All
    // other fields stay valid, so the refusal can be traced to that one change.
    auto patched = [&](size_t pos, uint32_t value, size_t size = 4) {
        std::string bytes = good;
        if (size == 4) {
            put32(bytes, pos, value);
        } else {
            bytes[pos] = static_cast<char>(value & 0xFF);
            bytes[pos + 1] = static_cast<char>(value >> 8);
        }
        return bytes;
    };
    const std::string noEnd = "refused: it has no end record of a zip archive, so it is no jar "
                              "or it is cut short";
    // The offsets follow the zip format. In the end record, 4 is the disk number, 12 the
    // directory's size and 16 its start. In a central header, 8 holds the flags, with bit 0 for
    // encryption, 10 the method, 16 the checksum, 20 and 24 the compressed and full sizes, 28 the
    // name's length and 42 the local header's position. The huge values stay below 0xFFFFFFFF,
    // which would point to zip64 fields instead. Cutting off 30 bytes removes the 22-byte end
    // record and the last 8 bytes of the directory.
    const Case cases[] = {
        {"empty file", "", noEnd, 1 << 20},
        {"text", "Manifest-Version: 1.0\n", noEnd, 1 << 20},
        {"cut short", good.substr(0, good.size() - 30), noEnd, 1 << 20},
        {"directory past the end", patched(end + 16, 0x7FFFFFF0),
         "refused: its central directory lies outside the file", 1 << 20},
        {"directory larger than the file", patched(end + 12, 0x7FFFFFF0),
         "refused: its central directory lies outside the file", 1 << 20},
        {"damaged directory", patched(manifestHeader, 0x12345678),
         "refused: its central directory is damaged", 1 << 20},
        {"name longer than the directory", patched(manifestHeader + 28, 0xFFFF, 2),
         "refused: its central directory is damaged", 1 << 20},
        {"header offset past the directory", patched(manifestHeader + 42, 0x7FFFFFF0),
         "refused: its entry " + manifest + " lies outside the archive", 1 << 20},
        {"header offset at no header", patched(manifestHeader + 42, manifestLocal + 1),
         "refused: its entry " + manifest + " has no header where its directory says", 1 << 20},
        {"huge size", patched(manifestHeader + 24, 0xFFFFFFF0),
         "refused: its entry " + manifest + " is larger than the 1048576 bytes it may have",
         1 << 20},
        {"over the limit", good,
         "refused: its entry " + manifest + " is larger than the 4096 bytes it may have", 4096},
        {"data past the directory", patched(manifestHeader + 20, 0x00100000),
         "refused: its entry " + manifest + " lies outside the archive", 1 << 20},
        {"wrong size", patched(manifestHeader + 24, 5002),
         "refused: its entry " + manifest + " does not inflate to the size its directory gives",
         1 << 20},
        {"wrong checksum", patched(manifestHeader + 16, 0x1234),
         "refused: its entry " + manifest + " does not match its checksum", 1 << 20},
        {"encrypted", patched(manifestHeader + 8, 1, 2),
         "refused: its entry " + manifest + " is encrypted", 1 << 20},
        {"other method", patched(manifestHeader + 10, 14, 2),
         "refused: its entry " + manifest +
             " is compressed with method 14; jars are stored or deflated",
         1 << 20},
        {"split archive", patched(end + 4, 1, 2), "refused: it is split into several files",
         1 << 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readOrProblem(c.bytes, manifest, c.maxSize), c.problem) << c.name;
    }
    // Damage to another entry's data does not keep the manifest from being read.
    std::string otherDamaged = good;
    // A local header has 30 fixed bytes, followed by the five letters of the name, so this changes
    // the first byte of the stored text. The entry no longer fits its checksum, but only the entry
    // asked for is verified.
    otherDamaged[30 + 5] = 'X';
    EXPECT_EQ(readOrProblem(otherDamaged, manifest), twoEntries[1].data);
}

TEST(JarManifest, ReadsTheMainSectionAsBuildToolsWriteIt) {
    // 72-byte lines: what follows is a continuation line starting with one blank.
    const std::string wrapped = "Class-Path: lib/commons-lang3-3.12.0.jar lib/commons-text-1.10.0"
                                "\r\n .jar lib/my%20lib.jar\r\n";
    // The table covers line ends, continuation lines, class path decoding and sections. The
    // longest line allowed is counted without its line end: "X-Long: " takes 8 bytes and 503 more
    // make 511. Percent escapes are decoded before separators are turned round, so lib%2Fa.jar
    // comes out as lib\a.jar. A last line without a line end is tolerated here because it carries
    // nothing needed for the start.
    struct Case {
        const char* name;
        std::string text;
        std::string mainClass;
        std::vector<std::string> classPath; // relative paths; "!" marks an absolute entry
    } cases[] = {
        {"CR LF", "Manifest-Version: 1.0\r\nMain-Class: hello.Main\r\n\r\n", "hello.Main", {}},
        {"LF", "Manifest-Version: 1.0\nMain-Class: hello.Main\n", "hello.Main", {}},
        {"CR", "Manifest-Version: 1.0\rMain-Class: hello.Main\r", "hello.Main", {}},
        {"names in any case, blanks around values",
         "main-class:   hello.Main  \n",
         "hello.Main",
         {}},
        {"continued name",
         "Main-Class: org.example.a.very.long.package.name.that.goes.on.and.on.an\r\n d.Main\r\n",
         "org.example.a.very.long.package.name.that.goes.on.and.on.and.Main",
         {}},
        {"continued class path",
         wrapped,
         "",
         {"lib\\commons-lang3-3.12.0.jar", "lib\\commons-text-1.10.0.jar", "lib\\my lib.jar"}},
        {"class path with extra blanks, absolute entries and URLs",
         "Class-Path:  a.jar   ../b.jar /opt/c.jar file:/d.jar C:/e.jar http://x/f.jar\n",
         "",
         {"a.jar", "..\\b.jar", "!/opt/c.jar", "!file:/d.jar", "!C:/e.jar", "!http://x/f.jar"}},
        {"other sections are not the main section",
         "Manifest-Version: 1.0\n\nName: hello/Main.class\nMain-Class: not.This\n",
         "",
         {}},
        {"no main class", "Manifest-Version: 1.0\nCreated-By: 17 (Vendor)\n", "", {}},
        // The JVM ignores a last line without a line end.
        {"a last line without a line end that says nothing of the start",
         "Main-Class: hello.Main\nCreated-By: hand",
         "hello.Main",
         {}},
        {"a later section's last line without a line end",
         "Main-Class: hello.Main\n\nName: a/B.class\nX-Y: z",
         "hello.Main",
         {}},
        {"a line of 511 bytes",
         "Main-Class: hello.Main\nX-Long: " + std::string(503, 'x') + "\r\n",
         "hello.Main",
         {}},
        {"separators escaped in the class path are separators",
         "Class-Path: lib%2Fa.jar lib%5Cb.jar my%20lib/c%2Ejar\n",
         "",
         {"lib\\a.jar", "lib\\b.jar", "my lib\\c.jar"}},
        {"an escaped climb is a climb, for the image to refuse",
         "Class-Path: ..%2F..%2F..%2Fx.jar\n",
         "",
         {"..\\..\\..\\x.jar"}},
        {"empty main class", "Main-Class: \n", "", {}},
    };
    for (const Case& c : cases) {
        const JarManifest manifest = parseJarManifest(c.text);
        // A manifest counts as present once it has been parsed, even if it names no main class.
        EXPECT_TRUE(manifest.present);
        EXPECT_EQ(utf8(manifest.mainClass), c.mainClass) << c.name;
        std::vector<std::string> classPath;
        for (const ClassPathEntry& entry : manifest.classPath) {
            // An entry without a relative path is absolute or a URL; it keeps its original text,
            // which the exclamation mark sets apart from the converted paths.
            classPath.push_back(entry.relative.empty() ? "!" + utf8(entry.text)
                                                       : utf8(entry.relative));
        }
        EXPECT_EQ(classPath, c.classPath) << c.name;
    }
    const JarManifest modes = parseJarManifest(
        "Main-Class: a.B\nAdd-Opens: java.base/java.lang\nLauncher-Agent-Class: a.Agent\n");
    // These attributes take effect only when the JVM is started with -jar. They are collected as
    // whole "Name: value" texts, in the order of the manifest, while Main-Class is left out.
    EXPECT_EQ(modes.jarModeOnly,
              (tstring_array{L"Add-Opens: java.base/java.lang", L"Launcher-Agent-Class: a.Agent"}));
    try {
        // The byte E9 is an accented e in Latin-1, but in UTF-8 it opens a sequence of three
        // bytes, and the line break after it cannot continue one.
        parseJarManifest("Main-Class: caf\xE9\n");
        ADD_FAILURE() << "a Latin-1 manifest was taken";
    } catch (const ZipError& e) {
        EXPECT_STREQ(e.what(), "its manifest's Main-Class attribute is not valid UTF-8 text");
    }
}

TEST(JarManifest, RefusesWhatTheJvmRefusesNamingTheLine) {
    // Ends the messages about manifests the JVM itself rejects. It is missing where the JVM would
    // merely ignore the last line, and for class path entries that cannot name a file beside the
    // jar.
    const std::string refuses = ", and the JVM refuses such a manifest";
    const std::pair<std::string, std::string> cases[] = {
        {"\xEF\xBB\xBFMain-Class: a.B\n", "its manifest starts with a byte-order mark" + refuses},
        {"Manifest-Version: 1.0\nMain-Class:a.B\n",
         "its manifest's line 2, \"Main-Class:a.B\", has no blank after the colon" + refuses},
        {"Main-Class: a.\n\tB\n",
         "its manifest's line 2, \"?B\", starts with a tab (a continuation line starts with one "
         "blank)" +
             refuses},
        {"Main-Class: a.B\nX-Long: " + std::string(504, 'x') + "\n",
         "its manifest's line 2, \"X-Long: " + std::string(52, 'x') +
             "...\", is 512 bytes long, more than the 511 a line may have" + refuses},
        {"Main-Class: a.B\n\nName: c\n " + std::string(600, 'y') + "\r\n",
         "its manifest's line 4, \" " + std::string(59, 'y') +
             "...\", is 601 bytes long, more than the 511 a line may have" + refuses},
        {"garbage\nMain-Class: a.B\n",
         "its manifest's line 1, \"garbage\", is not an attribute (Name: value)" + refuses},
        {"Main Class: a.B\n",
         "its manifest's line 1, \"Main Class: a.B\", has a name that is not 1 to 70 letters, "
         "digits, - or _" +
             refuses},
        {std::string(71, 'N') + ": v\nMain-Class: a.B\n",
         "its manifest's line 1, \"" + std::string(60, 'N') +
             "...\", has a name that is not 1 to 70 letters, digits, - or _" + refuses},
        {" Main-Class: a.B\n",
         "its manifest's line 1, \" Main-Class: a.B\", starts with a blank but continues no "
         "attribute" +
             refuses},
        {"\nMain-Class: a.B\n",
         "its manifest's line 2, \"Main-Class: a.B\", starts a section without a Name "
         "attribute" +
             refuses},
        {"Main-Class: a.B\r\r\nX: y\n",
         "its manifest's line 3, \"X: y\", starts a section without a Name attribute" + refuses},
        {"Manifest-Version: 1.0\nMain-Class: a.B",
         "its manifest's line 2, \"Main-Class: a.B\", has no line end, so the JVM ignores it: "
         "end the manifest with a line break"},
        {"Main-Class: a.\n B",
         "its manifest's line 2, \" B\", continues an attribute but has no line end" + refuses},
        {"Class-Path: a%00.jar\n", "its manifest's Class-Path entry \"a%00.jar\" decodes to a "
                                   "path with a NUL character, which no file name has"},
        {"Class-Path: C%3A%5Cx.jar\n",
         "its manifest's Class-Path entry \"C%3A%5Cx.jar\" decodes to a path with a drive or a "
         "stream (':'), which a path beside the jar cannot have"},
        {"Class-Path: %5C%5Cserver%5Cshare%5Cx.jar\n",
         "its manifest's Class-Path entry \"%5C%5Cserver%5Cshare%5Cx.jar\" decodes to an "
         "absolute path or a share (it starts with a separator), which a path beside the jar "
         "cannot be"},
        {"Class-Path: %2Fetc%2Fx.jar\n",
         "its manifest's Class-Path entry \"%2Fetc%2Fx.jar\" decodes to an absolute path or a "
         "share (it starts with a separator), which a path beside the jar cannot be"},
        {"Class-Path: caf%E9.jar\n",
         "its manifest's Class-Path entry \"caf%E9.jar\" does not decode to UTF-8 text"},
    };
    for (const auto& c : cases) {
        try {
            parseJarManifest(c.first);
            // ADD_FAILURE does not leave the test, so the remaining cases still run after a
            // manifest was wrongly accepted.
            ADD_FAILURE() << "taken: " << c.first;
        } catch (const ZipError& e) {
            EXPECT_EQ(e.what(), c.second) << c.first;
        }
    }
}

TEST(JarManifest, AJarWhoseManifestTheJvmFindsOtherwiseIsRefused) {
    const TempDir dir(L"mfjar");
    const std::string classEntry = "a/B.class";
    // The result is either the main class or the refusal with its prefix, so a jar that is
    // accepted by mistake shows up as a mismatch too. Manifest entries are counted without regard
    // to case, which makes META-INF/MANIFEST.MF and meta-inf/Manifest.mf two of them. A single one
    // in the wrong case is refused as well, since the launcher looks for the exact name.
    const struct {
        const char* name;
        std::vector<ZipFixtureEntry> entries;
        std::string result;
    } cases[] = {
        {"one manifest", {{"META-INF/MANIFEST.MF", "Main-Class: a.B\n"}, {classEntry, "x"}}, "a.B"},
        {"two manifests",
         {{"META-INF/MANIFEST.MF", "Main-Class: a.B\n"},
          {classEntry, "x"},
          {"META-INF/MANIFEST.MF", "Main-Class: a.C\n"}},
         "refused: it has 2 manifest entries (META-INF/MANIFEST.MF), of which the JVM reads one, "
         "and not always the same; build it again with one manifest"},
        {"two manifests in two cases",
         {{"META-INF/MANIFEST.MF", "Main-Class: a.B\n"},
          {"meta-inf/Manifest.mf", "Main-Class: a.C\n"}},
         "refused: it has 2 manifest entries (META-INF/MANIFEST.MF), of which the JVM reads one, "
         "and not always the same; build it again with one manifest"},
        {"a manifest in another case",
         {{"meta-inf/manifest.mf", "Main-Class: a.B\n"}},
         "refused: its manifest entry is named meta-inf/manifest.mf, which the JVM's launcher "
         "does not find under META-INF/MANIFEST.MF"},
    };
    // Also where only the long form of a path reaches it.
    const tstring deep = dir / tstring(120, L'a') + L"\\" + tstring(120, L'b') + L"\\app.jar";
    // The two folder names and the separator between them already take 241 characters; the check
    // makes sure that the temporary folder and the file name bring the path past MAX_PATH.
    ASSERT_GT(deep.size(), 260u);
    for (const auto& c : cases) {
        // Each case writes its jar to the same path, so the archive read next is the one just
        // built.
        writeFile(deep, zipArchive(c.entries));
        try {
            EXPECT_EQ(utf8(readJarManifest(deep).mainClass), c.result) << c.name;
        } catch (const ZipError& e) {
            EXPECT_EQ(std::string("refused: ") + e.what(), c.result) << c.name;
        }
    }
}
