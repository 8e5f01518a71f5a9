// The POSIX half of the file tree on this host's file system: files and trees copied as they
// are, links removed as themselves and never walked round, renames that never replace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "FileTree.h"
#include "FileUtils.h"
#include "PosixFileTree.h"
#include "TestSupport.h" // thrownMessage only: the rest is the Windows tests'
#include "tstrings.h"

namespace {

// A fresh folder, removed with everything in it at the end.
struct Folder {
    tstring path;
    Folder() {
        // mkdtemp writes the name it chose over the X's, so it needs a writable array rather than
        // a literal.
        char name[] = "/tmp/twtreeXXXXXX";
        path = mkdtemp(name) ? tstrings::fromUtf8(name) : tstring();
    }
    // Runs as well when an assertion leaves the test early. The links that tests put in the folder
    // may lead anywhere, so this relies on removeTree not following them.
    ~Folder() { FileTree::removeTree(path); }
    tstring operator/(const tstring& relative) const { return path + L"/" + relative; }
};

// A file with its folders, as the tests lay out their inputs.
void put(const tstring& path, const std::string& bytes) {
    FileTree::makeDirs(FileUtils::dirName(path));
    FileTree::writeBytes(path, bytes);
}

// The target comes first, as in symlink. It is stored as text and need not exist, which is how the
// dangling links are made.
void link(const tstring& target, const tstring& at) {
    ASSERT_EQ(symlink(tstrings::toUtf8(target).c_str(), tstrings::toUtf8(at).c_str()), 0);
}

// A FIFO, a socket and links to a device, to a FIFO and to nothing beside a file, in the
// folder; their names and what each is.
std::vector<std::pair<tstring, std::string>> putSpecialEntries(const tstring& dir) {
    put(dir + L"/plain.txt", "plain");
    FileTree::makeDirs(dir + L"/sub");
    const std::string fifo = tstrings::toUtf8(dir + L"/sub/fifo");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    link(L"/dev/zero", dir + L"/zero");
    link(dir + L"/sub/fifo", dir + L"/fifo link");
    link(dir + L"/nowhere", dir + L"/dead");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tstrings::toUtf8(dir + L"/socket");
    // The address starts out zeroed and its last byte is left alone, so the path stays
    // null-terminated.
    socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Closing the socket leaves its entry in the folder; only unlinking would remove it.
    close(s);
    // The order is that of the sorted paths, since a test joins these entries into the message it
    // expects from listTree.
    return {{L"dead", "a link to nothing"},
            {L"fifo link", "a link to a FIFO"},
            {L"socket", "a socket"},
            {L"sub/fifo", "a FIFO"},
            {L"zero", "a link to a device"}};
}

} // namespace

TEST(HostFileTree, CopiesTreesAsTheyAre) {
    const Folder dir;
    const tstring from = dir / L"N\u00e4tive App";
    put(from + L"/a.txt", "a");
    // makeDirs returns just the folders it had to make, outermost first; the one above them is
    // there already, since a.txt was put into it.
    EXPECT_EQ(FileTree::makeDirs(from + L"/sub/deeper"),
              (tstring_array{from + L"/sub", from + L"/sub/deeper"}));
    // The length is given because the first byte is zero, at which a plain C string would end.
    put(from + L"/sub/deeper/\u00fc.bin", std::string("\0\1\2", 3));
    put(from + L"/run.sh", "#!/bin/sh\n");
    chmod(tstrings::toUtf8(from + L"/run.sh").c_str(), 0755);
    FileTree::makeDirs(from + L"/sub/empty/\u00e9mpty too");
    FileTree::makeDirs(from + L"/logs");

    const tstring to = dir / L"copy/of it";
    // The three files are a.txt, run.sh and the .bin file. The folder above the target does not
    // exist yet either, so copyTree has to make both.
    EXPECT_EQ(FileTree::copyTree(from, to), 3u);
    EXPECT_EQ(FileTree::listFiles(to),
              (tstring_array{L"a.txt", L"run.sh", L"sub/deeper/\u00fc.bin"}));
    const FileTree::Listing copied = FileTree::listTree(to);
    EXPECT_EQ(copied.files, FileTree::listFiles(to));
    // Only the innermost empty folders are listed: sub/empty holds a folder and is left out, as
    // the path below it implies it.
    EXPECT_EQ(copied.emptyFolders, (tstring_array{L"logs", L"sub/empty/\u00e9mpty too"}));
    EXPECT_EQ(FileTree::readBytes(to + L"/sub/deeper/\u00fc.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(FileTree::fileSize(to + L"/run.sh"), 10u);
    struct stat info;
    ASSERT_EQ(stat(tstrings::toUtf8(to + L"/run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "a program copied is no longer one";
    EXPECT_EQ(FileTree::entryNames(from), (tstring_array{L"a.txt", L"logs", L"run.sh", L"sub"}));
    EXPECT_FALSE(FileTree::removeEmptyDir(from + L"/sub"));
    FileTree::makeDirs(dir / L"empty");
    EXPECT_TRUE(FileTree::removeEmptyDir(dir / L"empty"));
    EXPECT_FALSE(FileTree::exists(dir / L"empty"));
}

// Puts links to a folder, to a file and to nothing into a tree, removes the tree and checks that
// the link targets outside still have their bytes.
TEST(HostFileTree, RemovingNeverGoesThroughALink) {
    const Folder dir;
    const tstring outside = dir / L"shared runtime";
    put(outside + L"/bin/jli.dll", "keep");
    put(dir / L"notes.txt", "keep too");
    const tstring image = dir / L"image";
    put(image + L"/app/a.jar", "a");
    link(outside, image + L"/runtime");
    link(dir / L"notes.txt", image + L"/notes");
    link(dir / L"nowhere", image + L"/dangling");
    // isLink looks at the entry itself and isDirectory at what it leads to, so both hold here. A
    // removal that asked only isDirectory would go on into the shared runtime.
    EXPECT_TRUE(FileTree::isLink(image + L"/runtime"));
    EXPECT_TRUE(FileTree::isDirectory(image + L"/runtime"));
    EXPECT_FALSE(FileTree::removeEmptyDir(image + L"/runtime"));

    FileTree::removeTree(image);
    EXPECT_FALSE(FileTree::exists(image));
    EXPECT_EQ(FileTree::readBytes(outside + L"/bin/jli.dll"), "keep");
    EXPECT_EQ(FileTree::readBytes(dir / L"notes.txt"), "keep too");
    FileTree::removeTree(image); // a missing folder is no error
}

// A folder swapped for a link between the moment the walk finds it and the moment it opens it
// (as a user who can write the output may do to a run removing leftovers as root) is removed
// as the link: nothing outside is touched, wherever in the tree the swap happens.
TEST(HostFileTree, RemovalNeverFollowsAFolderSwappedForALinkWhileItWalks) {
    struct Case {
        const char* name;
        const wchar_t* swapped; // relative to the tree
        bool toFile;            // the link leads to a file, not a folder
    };
    const Case cases[] = {
        {"the tree itself", L"", false},
        {"a folder in it", L"d", false},
        {"a folder deeper in it", L"d/e", false},
        {"a folder, for a link to a file", L"d", true},
    };
    for (const Case& c : cases) {
        const Folder dir;
        const tstring outside = dir / L"outside";
        put(outside + L"/keep/precious.txt", "keep");
        put(dir / L"outside.txt", "keep too");
        const tstring tree = dir / L".tw-4000000";
        for (int i = 0; i < 3; ++i) {
            put(tree + L"/d/e/f" + std::to_wstring(i), "planted");
        }
        // The callback compares whole paths, so the tree itself must be named without a trailing
        // slash.
        const tstring target = tstring(c.swapped).empty() ? tree : tree + L"/" + c.swapped;
        bool swapped = false;
        PosixFileTree::removeTreeWatched(tree, [&](const tstring& path) {
            // The flag makes the swap happen once: a second one would rename onto "moved away",
            // which exists by then and which rename refuses to replace.
            if (path == target && !swapped) {
                swapped = true;
                FileTree::rename(target, dir / L"moved away");
                link(c.toFile ? dir / L"outside.txt" : outside, target);
            }
        });
        // Without this the row would pass even if the walk never reported the target and no swap
        // took place.
        EXPECT_TRUE(swapped) << c.name;
        EXPECT_FALSE(FileTree::exists(tree)) << c.name;
        EXPECT_FALSE(FileTree::exists(target)) << c.name << ": the link stays";
        EXPECT_EQ(FileTree::readBytes(outside + L"/keep/precious.txt"), "keep") << c.name;
        EXPECT_EQ(FileTree::readBytes(dir / L"outside.txt"), "keep too") << c.name;
    }
}

// Where the file system refuses renameat2's RENAME_NOREPLACE the fallback keeps the promise:
// both ways give the same outcome for every kind of entry at either end.
TEST(HostFileTree, RenamesNeverReplaceWhatExists) {
    const std::pair<const char*, std::function<bool(const tstring&, const tstring&)>> ways[] = {
        {"renameIfAbsent", FileTree::renameIfAbsent},
        {"without renameat2", PosixFileTree::renameIfAbsentWithoutRenameat2},
    };
    for (const auto& way : ways) {
        const Folder dir;
        put(dir / L"new/file", "new");
        put(dir / L"new file", "new file");
        put(dir / L"taken", "taken");
        FileTree::makeDirs(dir / L"empty");
        put(dir / L"full/x", "x");
        // Six pairs for each way. A plain POSIX rename would silently replace a file by a file and
        // an empty folder by a folder, so those pairs show whether the promise is kept.
        for (const tstring& from : {dir / L"new", dir / L"new file"}) {
            for (const tstring& to : {dir / L"taken", dir / L"empty", dir / L"full"}) {
                EXPECT_FALSE(way.second(from, to)) << way.first << ": " << tstrings::toUtf8(from)
                                                   << " to " << tstrings::toUtf8(to);
            }
        }
        EXPECT_EQ(FileTree::readBytes(dir / L"taken"), "taken") << way.first;
        EXPECT_EQ(FileTree::entryNames(dir / L"empty"), tstring_array{}) << way.first;
        EXPECT_EQ(FileTree::entryNames(dir / L"full"), tstring_array{L"x"}) << way.first;
        // The sources must have outlived the six refusals, and a name that is free must be
        // accepted, for a folder and for a file.
        EXPECT_TRUE(way.second(dir / L"new", dir / L"moved")) << way.first;
        EXPECT_EQ(FileTree::readBytes(dir / L"moved/file"), "new") << way.first;
        EXPECT_TRUE(way.second(dir / L"new file", dir / L"moved file")) << way.first;
        EXPECT_EQ(FileTree::readBytes(dir / L"moved file"), "new file") << way.first;
        EXPECT_EQ(FileTree::entryNames(dir.path),
                  (tstring_array{L"empty", L"full", L"moved", L"moved file", L"taken"}))
            << way.first;
    }
    const Folder dir;
    put(dir / L"new/file", "new");
    FileTree::makeDirs(dir / L"empty");
    // rename reports by an exception what renameIfAbsent reports by returning false, and an empty
    // folder counts as existing here too.
    EXPECT_EQ(thrownMessage([&] { FileTree::rename(dir / L"new", dir / L"empty"); }),
              "Cannot rename \"" + tstrings::toUtf8(dir / L"new") + "\" to \"" +
                  tstrings::toUtf8(dir / L"empty") + "\": that exists already");
}

TEST(HostFileTree, LinksAreFollowedForListingButNeverRound) {
    const Folder dir;
    put(dir / L"libs/a.jar", "a");
    put(dir / L"elsewhere/b.jar", "b");
    link(dir / L"elsewhere", dir / L"libs/more");
    EXPECT_EQ(FileTree::listFiles(dir / L"libs"), (tstring_array{L"a.jar", L"more/b.jar"}));
    // targetId follows the link, while fileId gives the identity of the link itself, so only the
    // first equals that of the folder.
    EXPECT_EQ(FileTree::targetId(dir / L"libs/more"), FileTree::fileId(dir / L"elsewhere"));
    EXPECT_NE(FileTree::fileId(dir / L"libs/more"), FileTree::fileId(dir / L"elsewhere"));
    EXPECT_EQ(FileTree::fileId(dir / L"libs/../libs/a.jar"), FileTree::fileId(dir / L"libs/a.jar"));
    // Nothing named "not yet" exists: the part of the path that exists is resolved through the
    // link, and the rest is appended as it stands.
    EXPECT_EQ(FileTree::resolvedPath(dir / L"libs/more/not yet/c.jar"),
              FileTree::resolvedPath(dir / L"elsewhere") + L"/not yet/c.jar");

    // Closes the ring: libs/more leads to elsewhere, and elsewhere/back leads to libs. The walk
    // has to notice at libs/more/back that it is already inside libs, and stop with the error.
    link(dir / L"libs", dir / L"elsewhere/back");
    EXPECT_EQ(thrownMessage([&] { FileTree::listFiles(dir / L"libs"); }),
              "The folder \"" + tstrings::toUtf8(dir / L"libs/more/back") + "\" leads back to \"" +
                  tstrings::toUtf8(dir / L"libs") +
                  "\", which holds it, through a link, so the folder tree never ends: remove the "
                  "link, or give a folder without such a loop");
}

TEST(HostFileTree, OnlyRegularFilesAreReadAndEveryOtherEntryIsNamed) {
    const Folder dir;
    const tstring tree = dir / L"tree";
    const auto special = putSpecialEntries(tree);
    // Builds the list as the message has it, each path in quotes with its kind in brackets, and a
    // comma before all but the first.
    std::string named;
    for (const auto& entry : special) {
        named += std::string(named.empty() ? "" : ", ") + "\"" +
                 tstrings::toUtf8(tree + L"/" + entry.first) + "\" (" + entry.second + ")";
    }
    EXPECT_EQ(thrownMessage([&] { FileTree::listTree(tree); }),
              "The folder \"" + tstrings::toUtf8(tree) +
                  "\" holds entries that are neither files nor folders: " + named +
                  ". Only files and folders are copied: remove them, or give a folder without "
                  "such entries");
    // copyTree must refuse with the same words as listTree, and before it makes the target, so
    // that no half copy is left.
    EXPECT_EQ(thrownMessage([&] { FileTree::copyTree(tree, dir / L"copy"); }),
              thrownMessage([&] { FileTree::listTree(tree); }));
    EXPECT_FALSE(FileTree::exists(dir / L"copy"));

    // Read one by one, each is refused before a byte is read, none waits for a writer.
    for (const auto& entry : special) {
        const tstring path = tree + L"/" + entry.first;
        // One text serves readBytes, the FileReader constructor and copyFile alike. An ordinary
        // blocking open of the FIFO for reading would hang here until a writer came.
        const std::string refusal = "\"" + tstrings::toUtf8(path) + "\" is " + entry.second +
                                    ", not a regular file: only regular files are read";
        EXPECT_FALSE(FileTree::isFile(path)) << entry.second;
        EXPECT_EQ(FileTree::specialKind(path), tstrings::fromUtf8(entry.second));
        EXPECT_EQ(thrownMessage([&] { FileTree::readBytes(path); }), refusal);
        EXPECT_EQ(thrownMessage([&] { FileTree::FileReader reader(path); }), refusal);
        EXPECT_EQ(thrownMessage([&] { FileTree::copyFile(path, dir / L"copied"); }), refusal);
        EXPECT_FALSE(FileTree::exists(dir / L"copied")) << entry.second;
    }
    // An empty kind means nothing special, for folders as well as for regular files.
    EXPECT_EQ(FileTree::specialKind(tree + L"/plain.txt"), L"");
    EXPECT_EQ(FileTree::specialKind(tree + L"/sub"), L"");
    const FileTree::FileReader reader(tree + L"/plain.txt");
    EXPECT_EQ(reader.size(), 5u);
    // The arguments are an offset and a length. In "plain", offset 1 and length 3 give "lai";
    // offset 3 leaves only two of the ten bytes asked for; offset 9 is past the end and gives an
    // empty string, not an error.
    EXPECT_EQ(reader.read(1, 3), "lai");
    EXPECT_EQ(reader.read(3, 10), "in");
    EXPECT_EQ(reader.read(9, 10), "");
}
