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

struct Plan {
    tstring_array args;  // empty: no archive
    tstring_array quiet; // the runtime's notes silenced, before the application's own options
    bool writes = false; // the runtime writes the archive, so the lock stays held
    tstring reason;      // for the trace
};
// A runtime maps an archive that is there, checking it as it maps it; a missing one is written
// under the name partPath, and published as archivePath by a later start, once the writer has
// ended.
Plan plan(Mode mode, int feature, const tstring& archivePath, const tstring& partPath,
          bool archiveExists);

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

private:
    void* handle = nullptr;
};

} // namespace ClassDataArchive
