// The class-data archive's texts: the runtime's version out of its release file, the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "ClassDataArchive.h"
#include "ContentHash.h"
#include "FileUtils.h"
#include "RuntimeRelease.h"
#include "TestSupport.h"
#include "WinHeaders.h"

namespace {

// A fixed last write time, so that the stamps in the key's text are the same on every run.
void setWriteTime(const tstring& path, uint64_t time) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and the listing test
    // stamps folders as well as files. FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs.
    const HANDLE entry = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A failed ASSERT leaves only this function, not the calling test, which then goes on with an
    // unstamped entry and fails on the text. ASSERT also requires the function to return void.
    ASSERT_NE(entry, INVALID_HANDLE_VALUE) << utf8(path);
    // FILETIME takes the low 32 bits first, then the high 32. The two null pointers in the next
    // call leave the creation and access times as they are.
    FILETIME written{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    EXPECT_TRUE(SetFileTime(entry, nullptr, nullptr, &written)) << utf8(path);
    CloseHandle(entry);
}

} // namespace

TEST(ClassDataArchive, TheRuntimesVersionComesFromItsReleaseFile) {
    // The line must begin with exactly JAVA_VERSION=, so a leading blank or JAVA_RUNTIME_VERSION
    // finds nothing, while the quotes are optional. The feature number is the leading number,
    // except that 1.8.0_292 gives 8, the number after "1.". A number too large for an int gives 0,
    // the same as no version, although the version text itself is still returned.
    const struct {
        const char* release;
        const wchar_t* version;
        int feature;
    } cases[] = {
        {"JAVA_VERSION=\"17.0.2\"\n", L"17.0.2", 17},
        {"IMPLEMENTOR=\"X\"\r\nJAVA_VERSION=\"21\"\r\nOS_NAME=\"Windows\"\r\n", L"21", 21},
        {"JAVA_VERSION=19.0.1", L"19.0.1", 19},
        {"JAVA_VERSION=\"1.8.0_292\"\n", L"1.8.0_292", 8},
        {"JAVA_VERSION=\"22-ea\"\n", L"22-ea", 22},
        {"JAVA_RUNTIME_VERSION=\"17.0.2+8\"\n", L"", 0},
        {" JAVA_VERSION=\"17\"\n", L"", 0},
        {"JAVA_VERSION=\"\"\n", L"", 0},
        {"JAVA_VERSION=\"99999999999999\"\n", L"99999999999999", 0},
        {"", L"", 0},
    };
    for (const auto& c : cases) {
        const tstring version = RuntimeRelease::javaVersion(c.release);
        EXPECT_EQ(version, c.version) << c.release;
        EXPECT_EQ(RuntimeRelease::featureVersion(version), c.feature) << c.release;
    }
}

TEST(ClassDataArchive, TheKeyIsSixteenHexDigitsThatFollowEveryCharacter) {
    const tstring key = ClassDataArchive::keyOf(L"runtime\t17\n");
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of(L"0123456789abcdef"), tstring::npos);
    EXPECT_EQ(ClassDataArchive::keyOf(L"runtime\t17\n"), key);
    // One changed digit, a missing line end, a character outside ASCII and no text at all must
    // each lead to another key.
    for (const wchar_t* other : {L"runtime\t18\n", L"runtime\t17", L"runtime\t\u0117\n", L""}) {
        EXPECT_NE(ClassDataArchive::keyOf(other), key) << other;
    }
}

// Archives written under one key are found again only if the same inputs give the same key:
// every file below a folder, in one listing sorted as a whole, and the hash of that text.
TEST(ClassDataArchive, TheKeyOfAFolderListingStaysTheSame) {
    const TempDir dir(L"key");
    const tstring classes = dir / L"classes";
    const struct {
        const wchar_t* name;
        const char* bytes;
    } files[] = {
        {L"a.class", "abc"},     {L"a-b.class", "a"},       {L"B.class", "bb"},
        {L"a\\z.class", "zzzz"}, {L"a\\deep\\x.class", ""},
    };
    // Every file gets its own time, one higher than the one before, so that a stamp attached to
    // the wrong file shows: a.class ends in 0, a-b.class in 1, and so on up to 5 for lib.jar.
    uint64_t time = 133500000000000000ull;
    for (const auto& f : files) {
        writeFile(FileUtils::joinPath(classes, f.name), f.bytes);
        setWriteTime(FileUtils::joinPath(classes, f.name), time++);
    }
    makeDirs(classes + L"\\empty");
    writeFile(dir / L"lib.jar", "jar");
    setWriteTime(dir / L"lib.jar", time);
    // Folders are stamped after everything has been created, because adding an entry to a folder
    // changes that folder's own write time.
    for (const wchar_t* folder : {L"a\\deep", L"a", L"empty", L""}) {
        setWriteTime(FileUtils::joinPath(classes, folder), 133400000000000000ull);
    }
    // A stamp is the size, a blank and the write time; a folder counts as size 0.
    const tstring folderStamp = L"0 133400000000000000";

    // missing.jar is never created. It still gets a line, with nothing after the tab, so the key
    // changes once the file appears.
    const tstring text = ClassDataArchive::keyText(
        L"17.0.2", L"C:\\rt", {classes, dir / L"lib.jar", dir / L"missing.jar"}, {L"-Xmx64m"});
    // Names sort by character code over the whole relative path, not folder by folder: "B" comes
    // before "a", and after the "a" the order is "-", ".", "\". Subfolders get no line of their
    // own, so "empty" leaves no trace in the listing.
    EXPECT_EQ(utf8(text), utf8(L"runtime\t17.0.2\tC:\\rt\n"
                               L"path\t" +
                               classes + L"\t" + folderStamp +
                               L"\n"
                               L"file\tB.class\t2 133500000000000002\n"
                               L"file\ta-b.class\t1 133500000000000001\n"
                               L"file\ta.class\t3 133500000000000000\n"
                               L"file\ta\\deep\\x.class\t0 133500000000000004\n"
                               L"file\ta\\z.class\t4 133500000000000003\n"
                               L"path\t" +
                               dir / L"lib.jar" +
                               L"\t3 133500000000000005\n"
                               L"path\t" +
                               dir / L"missing.jar" +
                               L"\t\n"
                               L"option\t-Xmx64m\n"));
    // Hashes a fixed text rather than the one built above, which contains the path of the
    // temporary folder and so could not be matched with a constant.
    EXPECT_EQ(ClassDataArchive::keyOf(L"runtime\t17.0.2\tC:\\rt\n"
                                      L"path\tC:\\app\\classes\t0 133400000000000000\n"
                                      L"file\tB.class\t2 133500000000000002\n"
                                      L"file\ta\\z.class\t4 133500000000000003\n"
                                      L"option\t-Xmx64m\n"),
              L"02743701cbc66173");
}

// What each runtime version is given in each state of the folder, and the runtime's notes that
// are silenced with it.
TEST(ClassDataArchive, ThePlanFollowsTheVersionAndWhatTheFolderHolds) {
    using ClassDataArchive::Found;
    using ClassDataArchive::Mode;
    const tstring_array none;
    const tstring_array cds = {L"-Xlog:cds=off", L"-Xlog:cds+dynamic=off"};
    const tstring_array aot = {L"-Xlog:aot=off", L"-Xlog:cds=off"};
    // The runtime takes a diagnostic option such as DisplayVMOutput only after
    // UnlockDiagnosticVMOptions, so the order of these two matters.
    const tstring_array recording = {L"-Xlog:aot=off", L"-Xlog:cds=off",
                                     L"-XX:+UnlockDiagnosticVMOptions", L"-XX:-DisplayVMOutput"};
    // An archive is written under a .part name and mapped only under its published name, which
    // carries the hash of its content.
    const tstring writeDynamic = L"-XX:ArchiveClassesAtExit=C:\\F\\k.part";
    const tstring mapDynamic = L"-XX:SharedArchiveFile=C:\\F\\k-0123456789abcdef.jsa";
    const tstring_array record = {L"-XX:AOTMode=record",
                                  L"-XX:AOTConfiguration=C:\\F\\k.aotconf.part"};
    const tstring mapCache = L"-XX:AOTCache=C:\\F\\k-0123456789abcdef.aot";
    // Up to version 24 the plan uses a dynamic archive, from 25 on it records for an ahead-of-time
    // cache. With nothing in the folder, version 17 writes only in Mode::Write, yet in Mode::Auto
    // it still uses an archive already published. Two failures allow another try, three do not. A
    // part file asks for finish and adds no options, and a configured archive option wins even
    // over a published file. No row has both writes and finish set.
    const struct {
        Mode mode;
        int feature;
        Found found;
        unsigned failures;
        const wchar_t* option;
        tstring_array args;
        tstring_array quiet;
        bool writes;
        bool finish;
        const wchar_t* reason;
    } cases[] = {
        {Mode::Auto,
         21,
         Found::Nothing,
         0,
         L"",
         {writeDynamic},
         cds,
         true,
         false,
         L"the runtime (version 21) writes at exit"},
        {Mode::Auto, 21, Found::Nothing, 2, L"", {writeDynamic}, cds, true, false, L"the runtime"},
        {Mode::Auto, 21, Found::Nothing, 3, L"", none, none, false, false, L"none: 3 archives"},
        {Mode::Auto, 21, Found::Part, 0, L"", none, none, false, true, L"none yet: "},
        {Mode::Auto,
         21,
         Found::Published,
         0,
         L"",
         {mapDynamic},
         cds,
         false,
         false,
         L"the runtime (version 21) uses"},
        {Mode::Auto, 21, Found::Damaged, 0, L"", none, none, false, false,
         L"none: the published file"},
        {Mode::Auto, 21, Found::Published, 0, L"-Xshare:off", none, none, false, false,
         L"none: the configured JVM option \"-Xshare:off\""},
        {Mode::Auto, 24, Found::Nothing, 0, L"", {writeDynamic}, cds, true, false, L"the runtime"},
        {Mode::Auto, 17, Found::Nothing, 0, L"", none, none, false, false, L"none: no archive"},
        {Mode::Write,
         17,
         Found::Nothing,
         0,
         L"",
         {writeDynamic},
         cds,
         true,
         false,
         L"none yet: the runtime (version 17) writes"},
        {Mode::Write, 17, Found::Nothing, 3, L"", none, none, false, false, L"none: 3 archives"},
        {Mode::Auto, 17, Found::Part, 0, L"", none, none, false, true, L"none yet: "},
        {Mode::Auto, 17, Found::Published, 0, L"", {mapDynamic}, cds, false, false, L"using "},
        {Mode::Auto, 25, Found::Nothing, 0, L"", record, recording, true, false,
         L"the runtime (version 25) records at exit"},
        {Mode::Write, 26, Found::Nothing, 1, L"", record, recording, true, false,
         L"the runtime (version 26) records"},
        {Mode::Auto, 25, Found::Nothing, 3, L"", none, none, false, false, L"none: 3 archives"},
        {Mode::Auto, 25, Found::Part, 0, L"", none, none, false, true, L"none yet: "},
        {Mode::Auto,
         25,
         Found::Published,
         0,
         L"",
         {mapCache},
         aot,
         false,
         false,
         L"the runtime (version 25) uses the ahead-of-time cache"},
        {Mode::Auto, 25, Found::Damaged, 0, L"", none, none, false, false, L"none: "},
        {Mode::Auto, 25, Found::Nothing, 0, L"-XX:AOTCache=C:\\mine.aot", none, none, false, false,
         L"none: the configured JVM option"},
    };
    for (const auto& c : cases) {
        ClassDataArchive::State state;
        state.mode = c.mode;
        state.feature = c.feature;
        state.found = c.found;
        state.failures = c.failures;
        state.configuredOption = c.option;
        state.folder = L"C:\\F";
        state.key = L"k";
        // Only these two states have a published file to name. Its kind follows the version, so 21
        // gets a .jsa name and 25 an .aot name, both with the hash that mapDynamic and mapCache
        // expect.
        if (c.found == Found::Published || c.found == Found::Damaged) {
            state.published = ClassDataArchive::publishedName(
                L"k", ClassDataArchive::kindOf(c.feature), 0x0123456789abcdefull);
        }
        const ClassDataArchive::Plan p = ClassDataArchive::plan(state);
        const std::string name = std::to_string(c.feature) + " state " +
                                 std::to_string(static_cast<int>(c.found)) + " failures " +
                                 std::to_string(c.failures) + " " + utf8(c.option);
        EXPECT_EQ(p.args, c.args) << name;
        EXPECT_EQ(p.quiet, c.quiet) << name;
        EXPECT_EQ(p.writes, c.writes) << name;
        EXPECT_EQ(p.finish, c.finish) << name;
        // rfind with position 0 can match only at the very start, so the table needs just the
        // beginning of each reason.
        EXPECT_EQ(p.reason.rfind(c.reason, 0), 0u) << name << ": " << utf8(p.reason);
    }
}

TEST(ClassDataArchive, PublishedNamesHoldTheKeyTheHashAndTheKind) {
    using ClassDataArchive::Kind;
    // The hash is padded with zeros to 16 digits, which lets the parser insist on one fixed
    // length.
    EXPECT_EQ(ClassDataArchive::publishedName(L"0123456789abcdef", Kind::Dynamic, 0xfeull),
              L"0123456789abcdef-00000000000000fe.jsa");
    EXPECT_EQ(ClassDataArchive::publishedName(L"k", Kind::Cache, ~0ull), L"k-ffffffffffffffff.aot");
    // Parsing is strict, so that a name is accepted only in the form publishedName writes: the key
    // in full, 16 lowercase digits and the ending of the requested kind. The rows with 15 and 17
    // digits, with "FE", with the keys j and kk and with a further .part each break one of these
    // rules.
    const struct {
        const wchar_t* name;
        Kind kind;
        bool published;
    } cases[] = {
        {L"k-00000000000000fe.jsa", Kind::Dynamic, true},
        {L"k-00000000000000fe.aot", Kind::Cache, true},
        {L"k-00000000000000fe.aot", Kind::Dynamic, false},
        {L"k-00000000000000FE.jsa", Kind::Dynamic, false},
        {L"k-0000000000000fe.jsa", Kind::Dynamic, false},
        {L"k-00000000000000fe0.jsa", Kind::Dynamic, false},
        {L"k.jsa", Kind::Dynamic, false},
        {L"j-00000000000000fe.jsa", Kind::Dynamic, false},
        {L"kk-00000000000000fe.jsa", Kind::Dynamic, false},
        {L"k-00000000000000fe.jsa.part", Kind::Dynamic, false},
    };
    for (const auto& c : cases) {
        // Looked at only after a successful parse; nothing is expected of it when a name is
        // refused.
        uint64_t hash = 0;
        EXPECT_EQ(ClassDataArchive::parsePublished(c.name, L"k", c.kind, hash), c.published)
            << utf8(c.name);
        if (c.published) {
            EXPECT_EQ(hash, 0xfeull) << utf8(c.name);
        }
    }
    // The removal of old archives keeps the key's own files, and only them.
    const struct {
        const wchar_t* name;
        bool archive;
        bool own;
    } names[] = {
        {L"k.part", true, true},
        {L"k.aotconf.part", true, true},
        {L"k.failed", true, true},
        {L"k-00000000000000fe.jsa", true, true},
        {L"k-00000000000000fe.aot", true, true},
        {L"k.aot.part", true, false},
        {L"k.hs_err.log", true, false},
        {L"k.jsa", true, false},
        {L"j.part", true, false},
        {L"j-00000000000000fe.aot", true, false},
        {L"archive.lock", false, false},
        {L"notes.txt", false, false},
    };
    // A name that is an archive name but not an own one is what a removal may take: files of the
    // key j, but also k.aot.part and k.jsa, which carry the key k. archive.lock and notes.txt are
    // no archive names at all, so they stay out of reach.
    for (const auto& n : names) {
        EXPECT_EQ(ClassDataArchive::isArchiveName(n.name), n.archive) << utf8(n.name);
        EXPECT_EQ(ClassDataArchive::isOwnName(n.name, L"k"), n.own) << utf8(n.name);
    }
}

TEST(ClassDataArchive, OptionsThatChooseTheRuntimesArchiveThemselvesAreFound) {
    // The first matching option is returned whole, so AOTMode=off is reported and not the
    // -Xshare:on after it. A match must start the option, which is why "-Xshare:off" inside the
    // value of -Dx does not count, and -Xlog:cds only sets logging.
    const struct {
        tstring_array options;
        const wchar_t* found;
    } cases[] = {
        {{L"-Xmx64m", L"-Dx=-Xshare:off"}, L""},
        {{L"-Xmx64m", L"-Xshare:auto"}, L"-Xshare:auto"},
        {{L"-XX:SharedArchiveFile=C:\\a.jsa"}, L"-XX:SharedArchiveFile=C:\\a.jsa"},
        {{L"-XX:ArchiveClassesAtExit=a"}, L"-XX:ArchiveClassesAtExit=a"},
        {{L"-XX:AOTMode=off", L"-Xshare:on"}, L"-XX:AOTMode=off"},
        {{L"-XX:+AutoCreateSharedArchive"}, L"-XX:+AutoCreateSharedArchive"},
        {{L"-XX:+UseSerialGC", L"-Xlog:cds"}, L""},
        {{}, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassDataArchive::archiveOption(c.options), c.found) << utf8(c.found);
    }
}

// The hash in a published file's name: the same however the bytes are read, and another for
// a file damaged anywhere or cut short by a byte.
TEST(ClassDataArchive, TheContentHashFollowsEveryByteHoweverTheyAreRead) {
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Keeps bits 11 to 18 of the product, which are the same whether size_t has 32 or 64 bits,
        // so the pinned hash of these bytes holds for both. For i = 1 the byte is 0xEF.
        bytes[i] = static_cast<char>(i * 2654435761u >> 11);
    }
    // Feeds the text in pieces of the given size, with min shortening the last one: pieces of 999
    // split the 1000 bytes into 999 and 1. The size must not be 0, or the loop would not advance.
    const auto hashOf = [](const std::string& text, size_t piece) {
        ContentHash hash;
        for (size_t at = 0; at < text.size(); at += piece) {
            hash.add(text.data() + at, std::min(piece, text.size() - at));
        }
        return hash.value();
    };
    const uint64_t whole = hashOf(bytes, bytes.size());
    // Sizes around 8 and 32 leave a different remainder pending between calls to add, which must
    // not affect the result.
    for (const size_t piece : {1u, 7u, 8u, 31u, 32u, 33u, 999u}) {
        EXPECT_EQ(hashOf(bytes, piece), whole) << piece;
    }
    // Pinned: published names written by one build are read by the next.
    EXPECT_EQ(hashOf("", 1), ContentHash().value());
    EXPECT_EQ(hashOf("abc", 3), 0xdcbcf9cd17c5ded7ull);
    EXPECT_EQ(whole, 0x3938b9a908b3ac8full);
    // Flipping a single bit always changes the byte. The places include the first and the last
    // byte, and 992, where the 8 bytes left after 31 runs of 32 begin.
    for (const size_t at : {0u, 7u, 8u, 31u, 500u, 992u, 999u}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        EXPECT_NE(hashOf(damaged, 64), whole) << at;
    }
    for (const size_t size : {999u, 992u, 32u, 0u}) {
        EXPECT_NE(hashOf(bytes.substr(0, size), 64), whole) << size;
    }
    // An added zero byte must count as well, so the hash cannot simply fill up a short end with
    // zeros and ignore the length.
    EXPECT_NE(hashOf(bytes + std::string(1, '\0'), 64), whole);
}
