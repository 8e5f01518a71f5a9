// The class-data archive the launcher keeps for each user and application, so that the JVM
// maps the application's classes instead of loading and verifying them at every start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JvmLauncher.h"
#include "tstrings.h"

namespace ClassDataArchive {

// "auto": the runtime keeps the archive itself (19 and later); on 13 to 18 an archive that is
// there is used. "write": the same, and on 13 to 18 a missing archive is written at exit.
enum class Mode { Auto, Write };
bool parseMode(const tstring& value, Mode& mode);

// 16 hexadecimal digits of a 64-bit hash of the text.
tstring keyOf(const tstring& text);

// What the key covers: the runtime's version and folder, each path's stamp (for a folder, the
// stamps of the files below it, links followed), the JVM options. Raises an error naming a
// folder whose files cannot be listed, or that a link leads back into.
tstring keyText(const tstring& javaVersion, const tstring& runtimeDir, const tstring_array& paths,
                const tstring_array& options);

// What the runtime keeps for the application: a dynamic archive of its classes (13 to 24), or
// from 25 on an ahead-of-time cache (classes loaded and linked ahead of time).
enum class Kind { Dynamic, Cache };
Kind kindOf(int feature);

// What a start finds in the folder for its key, with the lock held.
enum class Found {
    Nothing,   // nothing of this key
    Part,      // what an earlier start had the runtime write, not yet checked
    Published, // checked, and its content is the one its name holds the hash of
    Damaged,   // published, but its content no longer matches its name (removed)
};

struct State {
    Mode mode = Mode::Auto;
    int feature = 0;
    Found found = Found::Nothing;
    unsigned failures = 0;    // earlier attempts of this key whose part could not be made
    tstring configuredOption; // a configured JVM option that chooses the runtime's own archive
    tstring folder;           // as the runtime gets it
    tstring key;
    tstring published; // the published file's name, with Found::Published or Damaged
};

// A key's attempts whose part failed its check before no start writes one any more.
const unsigned maxFailures = 3;

struct Plan {
    tstring_array args;  // empty: no archive
    tstring_array quiet; // the runtime's notes silenced, before the application's own options
    bool writes = false; // the runtime writes, so the lock stays held until the process ends
    bool finish = false; // a background finisher checks the part and publishes it
    tstring reason;      // for the trace
};
// A decision table of the runtime's version and the folder's state: a published file is
// mapped as it is (its hash was checked), a part is left to the background finisher and the
// start goes without, and where nothing is there the runtime writes the part at its exit.
Plan plan(const State& state);

// File names of a key: the runtime writes the part (and the cache's configuration first); the
// finisher publishes under a name that holds the hash of the content.
tstring partName(const tstring& key, Kind kind);
tstring cachePartName(const tstring& key);
tstring failuresName(const tstring& key);
tstring errorFileName(const tstring& key);
tstring publishedName(const tstring& key, Kind kind, uint64_t hash);
// True when the name is a published one of the key and kind; hash is the one it holds.
bool parsePublished(const tstring& name, const tstring& key, Kind kind, uint64_t& hash);
// A name of one of the application's archive files, of any key.
bool isArchiveName(const tstring& name);
// A name of one of the key's own files, which the removal of old archives keeps.
bool isOwnName(const tstring& name, const tstring& key);
// The first of the configured JVM options that leaves the runtime's archive to them
// ("-Xshare:", "-XX:SharedArchiveFile", ...), or an empty text.
tstring archiveOption(const tstring_array& options);

// Adds the archive's arguments where the Jvm asked for them, or nothing, tracing which and why.
// Anything that stands in the way means a start without the archive, never a failure.
void addArgs(Jvm& jvm);

// An exit code that tells of a crash the runtime did not handle itself (an exception code).
bool crashed(uint32_t exitCode);
// After a start that crashed: the application's archives are removed, so that the next start
// writes a new one instead of mapping the same again. Never raises.
void forgetAfterCrash(uint32_t exitCode);

// The system's part. Below LOCALAPPDATA nothing is followed through a link: a folder or file
// that is one is refused or removed as itself.
// Size and last write time of a file, or an empty text when it cannot be read.
tstring fileStamp(const tstring& path);
// Also a read-only file, a link as itself; raises an error naming the file when it stays.
void removeFile(const tstring& path);
// Renames a file, never over one that is there; raises an error naming both.
void renameFile(const tstring& from, const tstring& to);
// The hash (ContentHash) of a plain file's bytes; raises an error naming it when it cannot be
// read or is a link.
uint64_t hashFile(const tstring& path);
// A small plain file's bytes, a link not followed: false when nothing or a link is there;
// raises an error naming the file when it cannot be read.
bool readPlainFile(const tstring& path, std::string& bytes);
// A new file, never over one that is there; raises an error naming it.
void writeNewFile(const tstring& path, const std::string& bytes);
// The finisher: this exe with the task in taskVariable, in the background (no window, standard
// handles on NUL, no handles inherited, a lower priority, outside the job of a relaunch), in
// the archive folder; raises an error when it cannot be started.
void startFinisher(const tstring& folder, const tstring& task);
// A task child: the same, waited for; its exit code.
uint32_t runTaskChild(const tstring& folder, const tstring& task, const tstring_array& args);
// The task processes' standard handles: NUL, since nobody reads what they print.
void useNullStandardHandles();
bool isFolder(const tstring& path);
// Something is there that is no folder.
bool isFile(const tstring& path);
// A file that is no link.
bool isPlainFile(const tstring& path);
// Makes the folder if it is missing; raises an error naming it when it is a link, no folder,
// or a folder its user does not own.
void makeOwnFolder(const tstring& path);
struct Entry {
    tstring name;
    bool isFolder;
};
// The folder's own entries, in no particular order; raises an error naming the folder when it
// cannot be read.
std::vector<Entry> entriesOf(const tstring& folder);
// The same text for every path that leads to the same folder, links followed; raises an error
// naming the path when it cannot be told.
tstring folderId(const tstring& path);

// A file held open without sharing, so that one start at a time may write the archive.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();
    // False when another process holds it; raises an error when it cannot be made or opened.
    bool take(const tstring& path);
    // Kept open until the process ends, since the runtime writes the archive at its exit.
    void keepUntilExit() { handle = nullptr; }
    // Free again, for the finisher this process starts.
    void release();

private:
    void* handle = nullptr;
};

// One "Class data archive: " line of the trace.
void trace(const tstring& text);

// Where a start or the finisher keeps the application's files, and the key they belong to.
struct Place {
    Mode mode = Mode::Auto;
    int feature = 0;
    tstring folder;
    tstring shortFolder; // the folder as the runtime gets it
    tstring key;
    tstring_array options; // the JVM arguments before the archive's, which the key covers
};
// The folder (made where missing) and the key: false, traced why, when this process is to use
// no archive.
bool locate(const Jvm& jvm, Place& place);
// False, traced why, when another process holds it or it cannot be had.
bool takeLock(Lock& lock, const Place& place);
// Archives of other keys would only fill the user's folder: none of them is ever used again.
// With an empty key all of them go. Called with the lock held, so that no runtime is writing
// any of them.
void removeOldArchives(const tstring& folder, const tstring& key);
// The count in a key's failures file; 0 when there is none, or it cannot be read.
unsigned readFailures(const tstring& path);

} // namespace ClassDataArchive
