/*
 * Works on real files and folders in a temporary directory to check the tree operations: creating,
 * copying, listing, renaming, resolving and removing. The stress is on the cases that could lose
 * data or stop halfway, such as long paths, read-only files, files in use and rename targets that
 * exist.
 */
#include "FileTree.h"

#include <gtest/gtest.h>

#include <string>

#include "FileUtils.h"
#include "OwnedHandle.h"
#include "TestSupport.h"
#include "WinHeaders.h"

TEST(FileTree, PathsPastTheClassicLimitAreWrittenListedAndRemoved) {
    const TempDir dir(L"ft");
    // Each name stays below the 255 characters a single component may have, while the whole path
    // goes past MAX_PATH, which is 260.
    const tstring deep = dir / tstring(120, L'a') + L"\\" + tstring(120, L'b');
    const tstring file = deep + L"\\" + tstring(60, L'c') + L".txt";
    ASSERT_GT(file.size(), 300u);
    // Only the folders that were really created are returned, outermost first; the temporary
    // folder existed already and is missing from the list.
    EXPECT_EQ(FileTree::makeDirs(deep), (tstring_array{dir / tstring(120, L'a'), deep}));
    FileTree::writeBytes(file, "long");
    EXPECT_EQ(FileTree::readBytes(file), "long");
    EXPECT_EQ(FileTree::fileSize(file), 4u);
    FileTree::copyFile(file, file + L".copy");
    EXPECT_EQ(FileTree::listFiles(dir.path()).size(), 2u);
    FileTree::removeTree(dir / tstring(120, L'a'));
    EXPECT_TRUE(FileTree::entryNames(dir.path()).empty());
}

TEST(FileTree, RemovingTakesReadOnlyFilesAndRefusesWhatIsInUse) {
    const TempDir dir(L"ft");
    writeFile(dir / L"t\\ro.txt", "x");
    writeFile(dir / L"t\\sub\\used.txt", "y");
    SetFileAttributesW((dir / L"t\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    {
        // Without FILE_SHARE_DELETE the open handle blocks deletion, yet others may still read, so
        // the content can be checked below.
        const OwnedHandle used(CreateFileW((dir / L"t\\sub\\used.txt").c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(used.valid());
        EXPECT_NE(thrownMessage([&] { FileTree::removeTree(dir / L"t"); }), "no error");
        EXPECT_EQ(readFile(dir / L"t\\sub\\used.txt"), "y");
    }
    FileTree::removeTree(dir / L"t");
    EXPECT_FALSE(FileTree::exists(dir / L"t"));
    EXPECT_NO_THROW(FileTree::removeTree(dir / L"t"));
}

TEST(FileTree, EmptyFoldersAndRenamesNeverTakeWhatIsThere) {
    const TempDir dir(L"ft");
    writeFile(dir / L"full\\f.txt", "f");
    makeDirs(dir / L"empty");
    EXPECT_FALSE(FileTree::removeEmptyDir(dir / L"full"));
    EXPECT_FALSE(FileTree::removeEmptyDir(dir / L"missing"));
    EXPECT_TRUE(FileTree::removeEmptyDir(dir / L"empty"));
    EXPECT_FALSE(FileTree::exists(dir / L"empty"));

    makeDirs(dir / L"other");
    // An existing target is refused even when it is an empty folder, and both sides stay as they
    // were.
    EXPECT_FALSE(FileTree::renameIfAbsent(dir / L"full", dir / L"other"));
    EXPECT_EQ(readFile(dir / L"full\\f.txt"), "f");
    EXPECT_TRUE(FileTree::entryNames(dir / L"other").empty());
    const FileTree::FileId id = FileTree::fileId(dir / L"full");
    EXPECT_TRUE(FileTree::renameIfAbsent(dir / L"full", dir / L"moved"));
    // The same ID after the rename shows that the folder itself was moved and not copied.
    EXPECT_EQ(FileTree::fileId(dir / L"moved"), id);
    EXPECT_NE(FileTree::fileId(dir / L"other"), id);
}

TEST(FileTree, PlainEntriesAreNoLinksAndResolveToThemselves) {
    const TempDir dir(L"ft");
    writeFile(dir / L"d\\f.txt", "f");
    EXPECT_FALSE(FileTree::isLink(dir / L"d"));
    EXPECT_FALSE(FileTree::isLink(dir / L"d\\f.txt"));
    EXPECT_FALSE(FileTree::isLink(dir / L"missing"));
    const tstring resolved = FileTree::resolvedPath(dir.path());
    // Expected paths build on the resolved temporary folder, since its own path may contain a link
    // or a short name.
    EXPECT_EQ(FileTree::resolvedPath(dir / L"d\\..\\d\\f.txt"), resolved + L"\\d\\f.txt");
    EXPECT_EQ(FileTree::resolvedPath(dir / L"d\\not\\yet"), resolved + L"\\d\\not\\yet");
}
