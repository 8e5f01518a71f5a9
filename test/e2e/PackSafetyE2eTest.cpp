// The packaging command never touches anything outside its output, even through links, other
// runs or failures, and reports success only with the image in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FileLock.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "Links.h"
#include "OwnedHandle.h"
#include "PackHarness.h"
#include "SysInfo.h"
#include "WinHeaders.h"
#include "ZipFixture.h"

namespace {

// Every file below the folder with its content, links followed.
std::map<tstring, std::string> contents(const tstring& dir) {
    // The keys are paths relative to the folder and the values are the files' bytes, so two
    // snapshots are equal only if no file was added, removed, renamed or changed between them. An
    // empty folder leaves no trace here.
    std::map<tstring, std::string> files;
    for (const tstring& file : FileTree::listFiles(dir)) {
        files[file] = readFile(FileUtils::joinPath(dir, file));
    }
    return files;
}

// A runtime of many files, so that a run is still copying while a test acts.
void addRuntimeFiles(const PackInputs& in, int count) {
    // The files hold one byte each: their number, not their size, stretches the copying, since
    // each one has to be opened and created by itself. A count of 1500 gives m0.txt to m1499.txt.
    for (int i = 0; i < count; ++i) {
        writeFile(in.runtime + L"\\many\\m" + std::to_wstring(i) + L".txt", "m");
    }
}

// The names in the output but the image's: what a run left beside it.
tstring_array besideImage(const PackInputs& in) {
    tstring_array names = FileTree::entryNames(in.output);
    // The kept names stay in the order entryNames gave them, so a caller can compare the result
    // with a literal list. Only the exact name Hello is dropped; a folder left by a run remains
    // and makes an emptiness check fail.
    names.erase(std::remove(names.begin(), names.end(), L"Hello"), names.end());
    return names;
}

// What the marker in a run's folder holds: with nobody holding its lock, the folder is a dead
// run's.
const char runMarkerText[] =
    "A run of tarnwick-pack works in this folder for as long as it holds a lock on this file.\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits until the run lays out the image in its folder in the fresh output (its marker made by
// then) and gives the folder's name; empty when the run ended first.
tstring waitForRunFolder(const PackInputs& in, HANDLE run) {
    // The one-millisecond wait is both the pause between two looks and the check for the run's
    // end. A result other than a timeout leaves the loop, so a run that fails early does not hang
    // the caller.
    while (WaitForSingleObject(run, 1) == WAIT_TIMEOUT) {
        if (FileTree::isDirectory(in.output)) {
            const tstring_array names = FileTree::entryNames(in.output);
            // Only the first entry is examined, which is why the output must be fresh: something
            // else listed before the run's folder would hide it until the run ended.
            if (!names.empty() &&
                FileTree::isDirectory(in.output + L"\\" + names[0] + L"\\image")) {
                return names[0];
            }
        }
    }
    return tstring();
}

} // namespace

// Makes an ordinary image, swaps parts of it for links to a shared folder, then replaces it with
// --force. Deleting the old image by walking through those links would empty the shared folder,
// which the snapshots taken before and after would show.
TEST(PackSafetyE2e, ReplacingAnImageNeverGoesThroughItsLinks) {
    const PackInputs in;
    // Locals are destroyed in reverse order, so this object, declared after the inputs, is
    // destroyed before them. Keep the two declarations in this order.
    const HostLinksRemoved cleanUp{in.dir.path()};
    ASSERT_EQ(pack(in.args()).exitCode, 0u);
    const tstring shared = in.dir / L"shared\\jre";
    writeFile(shared + L"\\bin\\jli.dll", "shared runtime");
    writeFile(shared + L"\\lib\\modules", "modules");
    writeFile(in.dir / L"shared\\tool.jar", "shared jar");
    // The real runtime folder has to go first, because the link is made under the same name.
    removeTree(in.image + L"\\runtime");
    makeLink(in.image + L"\\runtime", shared);
    // This link is an extra entry that does not come from the inputs. The new image must therefore
    // lack it, which also shows that the old folder was replaced and not merely written over.
    makeLink(in.image + L"\\app\\tool.jar", in.dir / L"shared\\tool.jar");
    // Both snapshots are taken after the links are in place and just before the run under test, so
    // a difference can only come from that run.
    const auto before = contents(in.dir / L"shared");
    const auto inputs = contents(in.dir / L"in");

    const RunResult r = pack(with(in.args(), {L"--force"}));
    EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
    EXPECT_EQ(contents(in.dir / L"shared"), before) << "files outside the output changed";
    // Comparing inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print both maps with the
    // contents of the files.
    EXPECT_TRUE(contents(in.dir / L"in") == inputs) << "an input changed";
    EXPECT_FALSE(FileTree::isLink(in.image + L"\\runtime"));
    // The linked runtime held the text "shared runtime" in this file, so a match with the real DLL
    // shows that the runtime was copied afresh and not reached through the old link.
    EXPECT_EQ(readFile(in.image + L"\\runtime\\bin\\jli.dll"), readFile(binDir() + L"\\jli.dll"));
    EXPECT_FALSE(FileUtils::pathExists(in.image + L"\\app\\tool.jar"));
    // Where the system cannot remove a link by itself (Wine), the old copy stays, named.
    for (const tstring& left : besideImage(in)) {
        EXPECT_TRUE(contains(r.stderrText, "Warning: The image it replaced, moved to \"" +
                                               utf8(in.output + L"\\" + left) + "\\old-image\""))
            << r.stderrText;
    }
}

// Here the image folder itself is the link, and --force makes no difference: both rounds must end
// with the same message, with the link and its target as they were.
TEST(PackSafetyE2e, AnImageFolderThatIsALinkIsRefused) {
    const PackInputs in;
    const HostLinksRemoved cleanUp{in.dir.path()};
    const tstring elsewhere = in.dir / L"elsewhere";
    writeFile(elsewhere + L"\\keep.txt", "keep");
    // The link is made inside the output folder, which no run has created yet at this point.
    makeDirs(in.output);
    makeLink(in.image, elsewhere);
    for (const bool force : {false, true}) {
        const RunResult r = pack(force ? with(in.args(), {L"--force"}) : in.args());
        EXPECT_EQ(r.exitCode, 1u);
        // The message names the place the link finally leads to, so the expected text uses the
        // resolved path; the plain one could differ if the test folder is itself reached through a
        // link.
        EXPECT_EQ(r.stderrText, "The image folder \"" + utf8(in.image) + "\" is a link to \"" +
                                    utf8(FileTree::resolvedPath(elsewhere)) +
                                    "\": replacing it would change what it points to. Remove "
                                    "the link, or choose another --output or --name\n");
        EXPECT_EQ(readFile(elsewhere + L"\\keep.txt"), "keep");
        EXPECT_EQ(FileTree::listFiles(elsewhere).size(), 1u);
        EXPECT_TRUE(FileTree::isLink(in.image));
        EXPECT_TRUE(besideImage(in).empty());
    }
}

// Stages a race: the image path is free when the run starts and taken before it finishes. With
// --force the outcome is the same, so that option covers only an image that was there beforehand,
// not one that turns up during the work.
TEST(PackSafetyE2e, AFolderThatAppearsDuringTheRunIsNeverReplaced) {
    for (const bool force : {false, true}) {
        // Each round gets its own inputs and output, because waitForRunFolder needs an output in
        // which the run's folder is the first entry.
        const PackInputs in;
        addRuntimeFiles(in, 1500);
        RunResult r;
        bool appeared = false;
        RunOptions options;
        options.args = force ? with(in.args(), {L"--force"}) : in.args();
        options.detached = true;
        options.remove(L"TARNWICK_DEBUG");
        // Another run's image lands at the image path while this one copies the runtime.
        std::thread other;
        options.whileSuspended = [&](HANDLE process) {
            HANDLE own = nullptr;
            // The handle passed in belongs to the code that starts the process, which may close it
            // while the thread still waits. The duplicate stays valid until the OwnedHandle in the
            // thread closes it.
            DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            // The handle is captured by value since the variable ends with the callback. The
            // inputs and the flag are captured by reference, which holds because the thread is
            // joined before either goes out of scope.
            other = std::thread([&in, &appeared, own]() {
                const OwnedHandle run(own);
                if (!waitForRunFolder(in, run.get()).empty()) {
                    writeFile(in.image + L"\\mine.txt", "the other run's");
                    // The flag is set only if the run is still alive after the file was written.
                    // Otherwise the folder came too late to test anything, and the assertion below
                    // says so instead of blaming the run's message.
                    appeared = WaitForSingleObject(run.get(), 0) == WAIT_TIMEOUT;
                }
            });
        };
        r = runProcess(binDir() + L"\\tarnwick-pack.exe", options);
        // The join comes before the first assertion: it makes the thread's write to the flag
        // visible here, and an early return with the thread still joinable would end the whole
        // test program.
        other.join();
        ASSERT_TRUE(appeared) << "the run ended before the other folder appeared";
        EXPECT_EQ(r.exitCode, 1u) << force;
        EXPECT_EQ(r.stderrText, "The image folder \"" + utf8(in.image) +
                                    "\" appeared while this run was making the image (another "
                                    "run into the same output?): it was left as it is. Give "
                                    "--force to replace it, or choose another --output or "
                                    "--name\n");
        EXPECT_EQ(FileTree::listFiles(in.image), tstring_array{L"mine.txt"});
        EXPECT_EQ(readFile(in.image + L"\\mine.txt"), "the other run's");
        EXPECT_TRUE(besideImage(in).empty());
    }
}

// Two runs in sequence: the first replaces an image with a file held open and can only set the old
// one aside, the second finds that leftover free and removes it. The inner block marks the time
// during which the file is in use.
TEST(PackSafetyE2e, AnOldImageStillInUseIsLeftWithAWarningAndRemovedLater) {
    const PackInputs in;
    ASSERT_EQ(pack(in.args()).exitCode, 0u);
    tstring left;
    {
        const tstring used = in.image + L"\\app\\hello.jar";
        // The share mode leaves out FILE_SHARE_DELETE, so Windows refuses to delete this file
        // while the handle is open. Others can still open it for reading.
        const OwnedHandle inUse(CreateFileW(used.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(inUse.valid());
        const RunResult r = pack(with(in.args(), {L"--force"}));
        EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
        EXPECT_TRUE(contains(r.stdoutText, "Made the image " + utf8(in.image))) << r.stdoutText;
        // The new image is complete although the old copy of this same file is still open, since
        // that copy now lies under old-image.
        EXPECT_EQ(readFile(in.image + L"\\app\\hello.jar"), readFile(in.jar));
        const tstring_array names = besideImage(in);
        ASSERT_EQ(names.size(), 1u);
        // Kept beyond the block because the later run must name exactly this folder when it
        // removes it.
        left = in.output + L"\\" + names[0];
        EXPECT_TRUE(contains(r.stderrText, "Warning: The image it replaced, moved to \"" +
                                               utf8(left) +
                                               "\\old-image\", could not be removed completely"))
            << r.stderrText;
        EXPECT_TRUE(contains(r.stderrText, "Delete that folder once nothing uses it"));
    }
    // The handle was closed at the end of the block, so nothing stands in the way of the removal
    // any more, and this run must end without a warning.
    const RunResult later = pack(with(in.args(), {L"--force"}));
    EXPECT_EQ(later.exitCode, 0u) << later.stderrText;
    EXPECT_TRUE(
        contains(later.stdoutText, "Removing \"" + utf8(left) + "\", left by an earlier run"))
        << later.stdoutText;
    EXPECT_TRUE(besideImage(in).empty());
    EXPECT_TRUE(later.stderrText.empty()) << later.stderrText;
}

TEST(PackSafetyE2e, AnImageThatCannotBeMovedAsideStaysAsItWas) {
    const PackInputs in;
    ASSERT_EQ(pack(in.args()).exitCode, 0u);
    const auto before = contents(in.image);
    // The handle is to the folder itself, which CreateFileW opens only with
    // FILE_FLAG_BACKUP_SEMANTICS. Without FILE_SHARE_DELETE in the share mode the folder cannot be
    // renamed, so the run fails at moving the old image aside, before the new one can take its
    // place.
    const OwnedHandle inUse(CreateFileW(in.image.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(inUse.valid());
    const RunResult r = pack(with(in.args(), {L"--force"}));
    EXPECT_EQ(r.exitCode, 1u);
    // The message is checked in two pieces around the parenthesis, because the text inside it is
    // not fixed by this test.
    EXPECT_TRUE(contains(r.stderrText, "The image folder \"" + utf8(in.image) +
                                           "\" cannot be replaced while something uses it ("))
        << r.stderrText;
    EXPECT_TRUE(contains(r.stderrText, "): close the application and whatever has files of it "
                                       "open, and run again\n"));
    EXPECT_TRUE(contents(in.image) == before) << "the old image changed";
    EXPECT_TRUE(besideImage(in).empty());
}

// Kills one run in the middle of its work to get a real leftover, sets entries with similar names
// beside it, and expects the next run to remove the leftover alone.
TEST(PackSafetyE2e, TheFoldersAndScratchFilesOfRunsThatEndedAreRemovedByALaterRun) {
    const PackInputs in;
    addRuntimeFiles(in, 1500);
    RunOptions options;
    options.args = in.args();
    options.remove(L"TARNWICK_DEBUG");
    DWORD killedId = 0;
    tstring killedFolder;
    {
        const OwnedHandle killed(
            startProcess(binDir() + L"\\tarnwick-pack.exe", options, &killedId));
        killedFolder = in.output + L"\\" + waitForRunFolder(in, killed.get());
        // waitForRunFolder gives an empty name when the run ended first, which leaves just the
        // output path and its backslash. That case is caught here, before anything is killed.
        ASSERT_NE(killedFolder, in.output + L"\\") << "the run ended before it was killed";
        TerminateProcess(killed.get(), 9);
        // TerminateProcess only starts the ending. The wait lets the process finish, so that its
        // lock on the marker is released before the next run looks at it.
        WaitForSingleObject(killed.get(), 10000);
    }
    // The leftover must really be there with its marker, or the removal expected below would prove
    // nothing.
    ASSERT_TRUE(FileTree::isDirectory(killedFolder));
    ASSERT_TRUE(FileTree::isFile(killedFolder + L"\\lock"));
    // A live run's folder (its marker held, whatever its process id says), an older version's
    // scratch file and the user's own entries stay.
    const tstring running = L".tw-4194304999";
    makeDirs(in.output + L"\\" + running);
    // This lock lives to the end of the test and so is held during the whole next run. The held
    // lock is what tells this folder from the killed run's, whose marker is there but free.
    const FileLock live(in.output + L"\\" + running + L"\\lock", runMarkerText);
    writeFile(in.output + L"\\" + running + L"\\x", "running");
    writeFile(in.output + L"\\.tw-7.msi", "an older version's");
    // The name has the same form as that of a run's folder, a prefix and a number, but there is no
    // marker inside. The name alone must not be enough for a removal.
    writeFile(in.output + L"\\.tw-5\\x", "the user's");
    writeFile(in.output + L"\\.tw-notes\\x", "the user's");

    const RunResult r = pack(in.args());
    EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
    EXPECT_TRUE(
        contains(r.stdoutText, "Removing \"" + utf8(killedFolder) + "\", left by an earlier run"))
        << r.stdoutText;
    // The arrays are compared element by element, so the expected names stand in the order in
    // which entryNames lists them.
    EXPECT_EQ(besideImage(in),
              (tstring_array{L".tw-4194304999", L".tw-5", L".tw-7.msi", L".tw-notes"}));
    EXPECT_EQ(readFile(in.output + L"\\" + running + L"\\x"), "running");
}

// Both cases would have the run write to or replace something it also reads. They must be refused
// before a file changes, so the snapshots of the old image and of the inputs are compared after
// each.
TEST(PackSafetyE2e, ARuntimeOrOutputThatReachesIntoTheImageOrAnInputIsRefused) {
    const PackInputs in;
    const HostLinksRemoved cleanUp{in.dir.path()};
    ASSERT_EQ(pack(in.args()).exitCode, 0u);
    const tstring oldRuntime = in.image + L"\\runtime";
    const auto imageBefore = contents(in.image);
    const tstring viaLink = in.dir / L"via";
    makeLink(viaLink, in.libs);
    const auto inputs = contents(in.dir / L"in");
    struct Case {
        const char* name;
        tstring_array args;
        std::string message;
    } cases[] = {
        {"linked runtime inside the image",
         {L"--name", L"Hello", L"--jar", in.jar, L"--runtime", oldRuntime, L"--link-runtime",
          L"--output", in.output, L"--force"},
         "The image folder \"" + utf8(in.image) +
             "\" would lie inside or around the folder of --runtime, \"" + utf8(oldRuntime) +
             "\": choose an --output outside it\n"},
        {"output through a link into the library folder",
         {L"--name", L"Hello", L"--jar", in.jar, L"--lib-dir", in.libs, L"--main-class", L"a.B",
          L"--runtime", in.runtime, L"--output", viaLink},
         "The image folder \"" + utf8(viaLink) +
             "\\Hello\" would lie inside or around the folder of --lib-dir, \"" + utf8(in.libs) +
             "\" (through links they are \"" + utf8(FileTree::resolvedPath(in.libs)) +
             "\\Hello\" and \"" + utf8(FileTree::resolvedPath(in.libs)) +
             "\"): choose an --output outside it\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = pack(c.args);
        EXPECT_EQ(r.exitCode, 1u) << c.name;
        EXPECT_EQ(r.stderrText, c.message) << c.name;
        EXPECT_TRUE(contents(in.image) == imageBefore) << c.name << ": the old image changed";
        EXPECT_TRUE(contents(in.dir / L"in") == inputs) << c.name << ": an input changed";
    }
}

// The run fails halfway through copying the runtime, after it has made the folders leading to its
// output. Those must go again, while folders that were there before must stay.
TEST(PackSafetyE2e, AFailedRunRemovesTheFoldersItMadeOnTheWayToTheOutput) {
    const PackInputs in;
    const tstring locked = in.runtime + L"\\lib\\file30.txt";
    // A share mode of 0 keeps every other open of the file from succeeding while the handle lives,
    // so the copy fails at this file with a CreateFile error.
    const OwnedHandle lock(
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock.valid());
    writeFile(in.dir / L"existing\\other.txt", "the user's");
    // In the first path three folders are new, in the second only the last one. Afterwards the
    // whole of made must be gone, but existing must remain with its one file.
    const tstring_array outputs = {in.dir / L"made\\by\\the run", in.dir / L"existing\\made"};
    for (const tstring& output : outputs) {
        const RunResult r = pack(replacing(in.args(), {L"--output", output}));
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_TRUE(contains(r.stderrText, "CreateFile(" + utf8(locked))) << r.stderrText;
    }
    EXPECT_FALSE(FileUtils::pathExists(in.dir / L"made"));
    EXPECT_EQ(FileTree::entryNames(in.dir / L"existing"), tstring_array{L"other.txt"});
}

// Each case gives two inputs that would end up at the same place under app. One would overwrite or
// mix with the other, so the run must name both and stop before it makes the output folder.
TEST(PackSafetyE2e, InputsThatWouldLandOnOneNameAreRefusedNamingBoth) {
    const PackInputs in;
    // The name differs from the main jar's hello.jar only in case, which Windows treats as the
    // same file name. The comparison must therefore ignore case.
    const tstring splashJar = in.dir / L"in\\img\\HELLO.jar";
    writeFile(splashJar, "splash");
    // With --name Hello the launcher's configuration is app\\Hello.cfg, so a jar of that name
    // collides with a file the run generates itself, not with another input.
    const tstring cfgJar = in.dir / L"in\\cfg\\Hello.cfg";
    writeJar(cfgJar, "Main-Class: a.B\r\n\r\n");
    const tstring libsWithMods = in.dir / L"in\\libs2";
    writeFile(libsWithMods + L"\\mods\\x.jar", "x");
    const tstring base[] = {L"--name", L"Hello", L"--runtime", in.runtime, L"--output", in.output};
    struct Case {
        const char* name;
        tstring_array args;
        std::string message;
    } cases[] = {
        {"splash and main jar",
         {L"--jar", in.jar, L"--splash", splashJar},
         "Two inputs would be app\\HELLO.jar in the image: \"" + utf8(in.jar) +
             "\" (--jar) and \"" + utf8(splashJar) + "\" (--splash). Rename one of them\n"},
        {"a jar named like the configuration",
         {L"--jar", cfgJar},
         "Two inputs would be app\\Hello.cfg in the image: the launcher config file and \"" +
             utf8(cfgJar) + "\" (--jar). Rename one of them\n"},
        {"mods of the library folder and the module path",
         {L"--lib-dir", libsWithMods, L"--module-path", in.mods, L"--module", L"app/app.Main"},
         "Two inputs would share app\\mods in the image: \"" + utf8(libsWithMods) +
             "\\mods\\x.jar\" (--lib-dir) and \"" + utf8(in.mods) +
             "\" (--module-path). Rename one of them\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = pack(with({std::begin(base), std::end(base)}, c.args));
        EXPECT_EQ(r.exitCode, 1u) << c.name;
        EXPECT_EQ(r.stderrText, c.message) << c.name;
        EXPECT_FALSE(FileUtils::pathExists(in.output)) << c.name;
    }
}

// Windows programs without long path support are bound by MAX_PATH, 260 characters with the
// terminating null, which leaves 259 for the path. The test builds one image exactly at that limit
// and one a single character beyond it.
TEST(PackSafetyE2e, PathsUpToTheLimitWorkAndLongerOnesAreRefused) {
    const PackInputs in;
    // The image's longest path is its runtime's splash library.
    const tstring longest = L"\\Hello\\runtime\\bin\\splashscreen.dll";
    for (const size_t length : {size_t(259), size_t(260)}) {
        const tstring base = in.dir / L"o";
        // Pads the folder name so that the longest path has exactly the wanted length. That path's
        // tail has 35 characters, so with a base of 60 and a length of 259 the padding is 259 - 60
        // - 1 - 35 = 163, and 60 + 1 + 163 + 35 gives 259 again.
        const tstring output =
            base + L"\\" + tstring(length - base.size() - 1 - longest.size(), L'p');
        const tstring image = output + L"\\Hello";
        const RunResult r = pack(replacing(in.args(), {L"--output", output}));
        if (length == 259) {
            EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
            EXPECT_EQ(FileTree::fileSize(output + longest),
                      FileTree::fileSize(in.runtime + L"\\bin\\splashscreen.dll"));
            EXPECT_EQ(FileTree::entryNames(output), tstring_array{L"Hello"});
        } else {
            EXPECT_EQ(r.exitCode, 1u);
            EXPECT_EQ(r.stderrText, "The image would hold a path of 260 characters, more than the "
                                    "259 that Windows programs can open: \"" +
                                        utf8(output + longest) +
                                        "\". Choose a shorter --output or --name\n");
            // The length is worked out before anything is written, so not even the first folder on
            // the way to the output exists.
            EXPECT_FALSE(FileUtils::pathExists(base));
        }
        removeTree(base);
    }
}

TEST(PackSafetyE2e, AFolderLinkLoopInTheLibrariesIsNamed) {
    const PackInputs in;
    const HostLinksRemoved cleanUp{in.dir.path()};
    // Following links, a walk would go from the library folder through sub dir\\loop back to the
    // library folder and on without end. The run must notice the return and name the link's own
    // path.
    makeLink(in.libs + L"\\sub dir\\loop", in.libs);
    const RunResult r = pack(in.args());
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.stderrText, "The folder \"" + utf8(in.libs) + "\\sub dir\\loop\" leads back to \"" +
                                utf8(in.libs) +
                                "\", which holds it, through a link, so the folder tree never "
                                "ends: remove the link, or give a folder without such a loop\n");
    EXPECT_FALSE(FileUtils::pathExists(in.output));
}

// Killed while its installer tool works, a run takes the tool with it: the tool runs in a job
// that ends with the run's handle to it.
TEST(PackSafetyE2e, AHelperEndsWithAKilledRun) {
    const PackInputs in;
    const tstring tools = in.dir / L"tools";
    makeDirs(tools);
    // The test helper takes the place of the installer tool under its name. With its folder first
    // in PATH below, the run finds it ahead of a real one.
    ASSERT_TRUE(
        CopyFileW((binDir() + L"\\tw_helper.exe").c_str(), (tools + L"\\wixl.exe").c_str(), FALSE));
    // --msi needs msibuild as well, which the run, killed while wixl runs, never reaches.
    ASSERT_TRUE(CopyFileW((binDir() + L"\\tw_helper.exe").c_str(),
                          (tools + L"\\msibuild.exe").c_str(), FALSE));
    RunOptions options;
    options.args = with(in.args(), {L"--msi"});
    options.env = {{L"PATH", tools + L";" + SysInfo::getEnvVariable(L"PATH")}};
    options.remove(L"TARNWICK_DEBUG");
    DWORD runId = 0;
    const OwnedHandle run(startProcess(binDir() + L"\\tarnwick-pack.exe", options, &runId));
    ASSERT_TRUE(run.valid());
    // Waiting for the tool to start, not timing it: the bound only keeps a broken run from
    // hanging the test.
    tstring started;
    for (int i = 0; i < 1200 && started.empty(); ++i) {
        Sleep(50);
        if (FileTree::isDirectory(in.output)) {
            for (const tstring& name : FileTree::entryNames(in.output)) {
                // The helper's process id is read from this file beside the installer it was asked
                // for. The run's folder has a name the test does not know, so each entry of the
                // output is tried.
                const tstring pid = in.output + L"\\" + name + L"\\installer.msi.pid";
                started = FileUtils::pathExists(pid) ? pid : started;
            }
        }
    }
    ASSERT_FALSE(started.empty()) << "the installer tool never started";
    const DWORD helper = static_cast<DWORD>(std::stoul(readFile(started)));
    // The tool must be alive before the kill, otherwise its absence afterwards would say nothing
    // about the job.
    ASSERT_TRUE(processAlive(helper));
    TerminateProcess(run.get(), 9);
    WaitForSingleObject(run.get(), 10000);
    // The tool ends shortly after the run, not at the same instant, so its end is polled for up to
    // 60 seconds, 1200 times 50 milliseconds.
    for (int i = 0; i < 1200 && processAlive(helper); ++i) {
        Sleep(50);
    }
    EXPECT_FALSE(processAlive(helper)) << "the tool outlived the killed run";
    // Only cleans up after a failure: a tool that outlived the run is ended here, so that it does
    // not keep running after the test.
    const OwnedHandle left(OpenProcess(PROCESS_TERMINATE, FALSE, helper));
    if (left.valid()) {
        TerminateProcess(left.get(), 1);
    }
}
