/*
 * Decides at a start of the application whether the JVM gets arguments to map a class archive, to
 * write one, or none, and clears outdated files from the archive folder. The path runs through
 * addArgs: locate settles folder and key, takeLock shuts out other starts, the folder's content is
 * reduced to a State, and plan turns that into arguments for the Jvm. A file begins as a part
 * written by the runtime and is mapped only under a published name, whose hash is compared with
 * the content again at the start that uses it. forgetAfterCrash is the separate way in after a
 * crash and empties the folder under the same lock. Expected failures are traced, and the start
 * goes on without an archive.
 */
#include "ClassDataArchive.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "RuntimeRelease.h"
#include "SysInfo.h"

namespace ClassDataArchive {

namespace {

const wchar_t tracePrefix[] = L"Class data archive: ";
// The names of a key's files: published ones hold the hash of their content after the key.
const wchar_t archiveSuffix[] = L".jsa";
const wchar_t cacheSuffix[] = L".aot";
// What the runtime is writing, or wrote: only the finisher makes it a published file.
const wchar_t partSuffix[] = L".part";
// This suffix and the next also end in ".part", so isArchiveName recognises them through
// partSuffix without listing them.
const wchar_t configurationPartSuffix[] = L".aotconf.part";
const wchar_t cachePartSuffix[] = L".aot.part";
const wchar_t failuresSuffix[] = L".failed";
const wchar_t errorFileSuffix[] = L".hs_err.log";
// A 64-bit hash at 4 bits a digit. The fixed width is what lets parsePublished find the hash by
// position.
const size_t hashDigits = 16;

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

tstring decimal(uint64_t value) {
    return (tstrings::Builder() << value).text();
}

// Fills the text from the right, lowest four bits first, and leaves the leading zeros: 0x2A
// becomes fourteen zeros followed by "2a".
tstring hexDigits(uint64_t value) {
    static const wchar_t digits[] = L"0123456789abcdef";
    tstring text(hashDigits, L'0');
    for (size_t i = hashDigits; i-- > 0;) {
        text[i] = digits[value & 15];
        value >>= 4;
    }
    return text;
}

// Accepts exactly the form hexDigits writes, lower case and 16 digits, so a hash has one spelling.
// After a bad digit, value holds a partial number, so callers may use it only when the result is
// true.
bool parseHex(const tstring& text, uint64_t& value) {
    static const tstring digits = L"0123456789abcdef";
    if (text.size() != hashDigits) {
        return false;
    }
    value = 0;
    for (const wchar_t c : text) {
        const size_t digit = digits.find(c);
        if (digit == tstring::npos) {
            return false;
        }
        value = (value << 4) | digit;
    }
    return true;
}

const wchar_t* publishedSuffix(Kind kind) {
    return kind == Kind::Cache ? cacheSuffix : archiveSuffix;
}

// The folders from the listed one down to the one being read, by what they really are: a link
// back to one of them would make the walk go round for ever.
void filesInto(const tstring& root, const tstring& relative, tstring_array& chain,
               tstring_array& files) {
    const tstring dir = FileUtils::joinPath(root, relative);
    const tstring id = folderId(dir);
    // The chain holds just the folders between the root and this one. A folder reached twice by
    // separate branches is therefore listed twice without an error, and only a real loop is
    // refused.
    if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
        THROW_ERROR(tstrings::Builder() << "The folder " << quoted(dir)
                                        << " leads back through a link to a folder that holds it");
    }
    chain.push_back(id);
    for (const Entry& entry : entriesOf(dir)) {
        const tstring child = FileUtils::joinPath(relative, entry.name);
        if (entry.isFolder) {
            filesInto(root, child, chain, files);
        } else {
            // Folders themselves are not recorded, so an empty folder adds nothing to the listing.
            files.push_back(child);
        }
    }
    // Takes this folder off again before its siblings are read; otherwise a second link to it from
    // a sibling would look like a loop.
    chain.pop_back();
}

// Every file below the folder, relative to it, in one sorted listing.
tstring_array filesBelow(const tstring& folder) {
    tstring_array files;
    tstring_array chain;
    filesInto(folder, tstring(), chain, files);
    // entriesOf promises no order, and the listing goes into the key's text: unsorted, the same
    // files could give a different key at the next start.
    std::sort(files.begin(), files.end());
    return files;
}

// The application's own folder of archives, one for each exe.
tstring folderOf(const tstring& localAppData) {
    // The digits come from the hash of the whole exe path, so two copies of an exe in different
    // folders normally keep separate archives. Lower-casing first makes differently cased
    // spellings of one path share a folder. Moving the exe leads to a new folder.
    const tstring exe = SysInfo::getProcessModulePath();
    return FileUtils::PathBuilder(localAppData)
           << L"Tarnwick" << L"ClassData"
           << FileUtils::stripSuffix(FileUtils::baseName(exe)) + L"-" +
                  keyOf(tstrings::toLower(exe)).substr(0, 8);
}

tstring feature(int value) {
    return decimal(static_cast<uint64_t>(value));
}

// A published file of the key: mapped when its content is still the one its name holds the
// hash of, removed (as itself, when it is a link) when not.
Found checkPublished(const tstring& folder, const tstring& name, uint64_t hash) {
    const tstring path = FileUtils::joinPath(folder, name);
    tstring problem;
    // Tested before hashing, so that a link is removed as itself and its target is not read.
    if (!isPlainFile(path)) {
        problem = L"it is a link";
    } else {
        try {
            if (hashFile(path) == hash) {
                return Found::Published;
            }
            problem = L"its content does not match the hash in its name";
        } catch (const std::runtime_error& e) {
            // A read error says nothing about the content, so the file stays where it is. Damaged
            // still keeps this start from mapping it.
            trace(L"none: " + quoted(path) + L" cannot be read: " + tstrings::fromUtf8(e.what()));
            return Found::Damaged;
        }
    }
    try {
        removeFile(path);
        trace(L"removed " + quoted(name) + L": " + problem);
    } catch (const std::runtime_error& e) {
        trace(L"could not remove " + quoted(name) + L" (" + problem + L"): " +
              tstrings::fromUtf8(e.what()));
    }
    // The result is the same whether or not the removal worked: this start neither maps the file
    // nor writes a replacement.
    return Found::Damaged;
}

} // namespace

void trace(const tstring& text) {
    TRACE_LOG(tracePrefix << text);
}

// The runtime's version decides the kind: 24 gives Dynamic, 25 gives Cache. File names and JVM
// options follow from it.
Kind kindOf(int featureVersion) {
    return featureVersion >= 25 ? Kind::Cache : Kind::Dynamic;
}

// For a cache the runtime of a normal start writes the configuration, not the cache, so that file
// is the part a later start looks for. The cache's own unfinished file has the name from
// cachePartName.
tstring partName(const tstring& key, Kind kind) {
    return key + (kind == Kind::Cache ? configurationPartSuffix : partSuffix);
}

tstring cachePartName(const tstring& key) {
    return key + cachePartSuffix;
}

tstring failuresName(const tstring& key) {
    return key + failuresSuffix;
}

tstring errorFileName(const tstring& key) {
    return key + errorFileSuffix;
}

// parsePublished takes this form apart again, so the two must change together, or published files
// would no longer be found.
tstring publishedName(const tstring& key, Kind kind, uint64_t hash) {
    return key + L"-" + hexDigits(hash) + publishedSuffix(kind);
}

// The exact length is compared first, which keeps substr within the name and stops prefix and
// suffix from overlapping. With a 16-digit key and ".jsa" it is 16 + 1 + 16 + 4 = 37 characters.
// The hash is meaningful only when the result is true.
bool parsePublished(const tstring& name, const tstring& key, Kind kind, uint64_t& hash) {
    const tstring suffix = publishedSuffix(kind);
    const size_t size = key.size() + 1 + hashDigits + suffix.size();
    return name.size() == size && tstrings::startsWith(name, key + L"-") &&
           tstrings::endsWith(name, suffix) &&
           parseHex(name.substr(key.size() + 1, hashDigits), hash);
}

// Goes by the ending alone, whatever the key. The lock file "archive.lock" matches none of these
// endings and so survives a removal of old archives.
bool isArchiveName(const tstring& name) {
    for (const wchar_t* suffix :
         {archiveSuffix, cacheSuffix, partSuffix, failuresSuffix, errorFileSuffix}) {
        if (tstrings::endsWith(name, suffix)) {
            return true;
        }
    }
    return false;
}

// The key's cache part and error file are not in this list, so removeOldArchives deletes them even
// for the current key.
bool isOwnName(const tstring& name, const tstring& key) {
    uint64_t hash = 0;
    return name == partName(key, Kind::Dynamic) || name == partName(key, Kind::Cache) ||
           name == failuresName(key) || parsePublished(name, key, Kind::Dynamic, hash) ||
           parsePublished(name, key, Kind::Cache, hash);
}

// The outer loop runs over the options, so the earliest configured option is returned, whichever
// prefix it matches. A prefix such as "-XX:AOT" covers a whole family, for example
// "-XX:AOTCache=".
tstring archiveOption(const tstring_array& options) {
    for (const tstring& option : options) {
        for (const wchar_t* prefix :
             {L"-Xshare:", L"-XX:SharedArchiveFile", L"-XX:ArchiveClassesAtExit", L"-XX:AOT",
              L"-XX:+AutoCreateSharedArchive", L"-XX:-AutoCreateSharedArchive"}) {
            if (tstrings::startsWith(option, prefix)) {
                return option;
            }
        }
    }
    return tstring();
}

void removeOldArchives(const tstring& folder, const tstring& key) {
    std::vector<Entry> entries;
    try {
        entries = entriesOf(folder);
    } catch (const std::runtime_error& e) {
        // They wait for a later start; this one goes on with its own archive.
        trace(L"could not list the old archives in " + quoted(folder) + L": " +
              tstrings::fromUtf8(e.what()));
        return;
    }
    tstring_array names;
    for (const Entry& entry : entries) {
        // A folder is left alone even if its name ends like an archive's. An empty key switches
        // off the protection of own files.
        if (!entry.isFolder && isArchiveName(entry.name) &&
            (key.empty() || !isOwnName(entry.name, key))) {
            names.push_back(entry.name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const tstring& name : names) {
        try {
            removeFile(FileUtils::joinPath(folder, name));
            trace(L"removed the old archive " + quoted(name));
        } catch (const std::runtime_error& e) {
            // A runtime that still maps it keeps it; a later start removes it.
            trace(L"could not remove the old archive " + quoted(name) + L": " +
                  tstrings::fromUtf8(e.what()));
        }
    }
}

// Reads the leading digits and stops at the first other character, so "2" followed by a line break
// gives 2 and a text without leading digits gives 0.
unsigned readFailures(const tstring& path) {
    std::string bytes;
    try {
        if (!readPlainFile(path, bytes)) {
            return 0;
        }
    } catch (const std::runtime_error&) {
        return 0;
    }
    unsigned count = 0;
    for (const char c : bytes) {
        // The limit on count prevents overflow on a long run of digits. With maxFailures at 3, a
        // further digit is taken only while count is at most 3, so the result cannot exceed 39,
        // and a longer number still counts as too many failures.
        if (c < '0' || c > '9' || count > maxFailures) {
            break;
        }
        count = count * 10 + static_cast<unsigned>(c - '0');
    }
    return count;
}

// The match is exact, including case, and mode keeps its earlier value when the result is false.
bool parseMode(const tstring& value, Mode& mode) {
    if (value == L"auto") {
        mode = Mode::Auto;
        return true;
    }
    if (value == L"write") {
        mode = Mode::Write;
        return true;
    }
    return false;
}

tstring keyOf(const tstring& text) {
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : text) {
        // Feeds the low 16 bits of each character as two bytes, low byte first: 0x0141 goes in as
        // 0x41, then 0x01. The multiplication wraps modulo 2^64 by design. Any change here alters
        // every key and folder name, so existing archives would no longer be found.
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= (static_cast<uint64_t>(c) >> shift) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    return hexDigits(hash);
}

tstring keyText(const tstring& javaVersion, const tstring& runtimeDir, const tstring_array& paths,
                const tstring_array& options) {
    // The leading word, tabs and line breaks keep neighbouring values apart, so that moving a
    // character from one field to the next gives a different text.
    tstring text = L"runtime\t" + javaVersion + L"\t" + runtimeDir + L"\n";
    for (const tstring& path : paths) {
        // The path goes in even when its stamp is empty, so a file that is missing now and appears
        // later changes the key.
        text += L"path\t" + path + L"\t" + fileStamp(path) + L"\n";
        if (isFolder(path)) {
            for (const tstring& file : filesBelow(path)) {
                text +=
                    L"file\t" + file + L"\t" + fileStamp(FileUtils::joinPath(path, file)) + L"\n";
            }
        }
    }
    // Options go in as ordered, so the same options in another order give another key and another
    // archive.
    for (const tstring& option : options) {
        text += L"option\t" + option + L"\n";
    }
    return text;
}

// Works from the State alone and touches no file, so each outcome follows from its fields. Empty
// args mean that the start runs without an archive.
Plan plan(const State& state) {
    Plan result;
    const tstring version = feature(state.feature);
    const Kind kind = kindOf(state.feature);
    const tstring part = FileUtils::joinPath(state.folder, partName(state.key, kind));
    const tstring published = FileUtils::joinPath(state.folder, state.published);
    // Outranks whatever was found, because arguments from here would compete with the configured
    // option.
    if (!state.configuredOption.empty()) {
        result.reason = L"none: the configured JVM option " + quoted(state.configuredOption) +
                        L" chooses the runtime's archive itself";
        return result;
    }
    switch (state.found) {
    case Found::Published:
        if (kind == Kind::Cache) {
            result.args = {L"-XX:AOTCache=" + published};
            result.reason = L"the runtime (version " + version +
                            L") uses the ahead-of-time cache " + quoted(published);
        } else {
            // Its hash was checked, and the finisher had the runtime check it as it mapped it.
            result.args = {L"-XX:SharedArchiveFile=" + published};
            result.reason =
                state.feature >= 19
                    ? L"the runtime (version " + version + L") uses " + quoted(published)
                    : L"using " + quoted(published) + L" (runtime version " + version + L")";
        }
        break;
    case Found::Part:
        result.finish = true;
        result.reason = L"none yet: " + quoted(part) +
                        L", written by an earlier start, is checked in the background before "
                        L"a later start uses it";
        break;
    case Found::Damaged:
        result.reason = L"none: the published file " + quoted(published) +
                        L" was damaged, and a later start writes a new one";
        break;
    case Found::Nothing:
        // Checked before either kind is written: two failures still allow another attempt, the
        // third ends them. A new key starts again, since the count is kept in a file named after
        // the key.
        if (state.failures >= maxFailures) {
            result.reason = L"none: " + decimal(state.failures) +
                            L" archives of this key failed the runtime's check, and no start "
                            L"writes one any more until the application, runtime or options "
                            L"change";
        } else if (kind == Kind::Cache) {
            result.args = {L"-XX:AOTMode=record", L"-XX:AOTConfiguration=" + part};
            result.writes = true;
            result.reason = L"the runtime (version " + version + L") records at exit " +
                            quoted(part) +
                            L", from which a later start has the ahead-of-time cache made in "
                            L"the background";
        } else if (state.feature >= 19) {
            result.args = {L"-XX:ArchiveClassesAtExit=" + part};
            result.writes = true;
            result.reason = L"the runtime (version " + version + L") writes at exit " +
                            quoted(part) + L", which a later start has checked and published";
        } else if (state.mode == Mode::Write) {
            result.args = {L"-XX:ArchiveClassesAtExit=" + part};
            result.writes = true;
            result.reason = L"none yet: the runtime (version " + version + L") writes " +
                            quoted(part) +
                            L" at exit, which a later start has checked and "
                            L"published";
        } else {
            result.reason = L"none: no archive of the key " + quoted(state.key) +
                            L" yet, and a runtime of version " + version +
                            L" writes one only with the value \"write\"";
        }
        break;
    }
    // With no archive arguments the runtime's logging stays as it was.
    if (!result.args.empty()) {
        // The runtime's notes about the archive would mix with the application's own output;
        // options of the application's own that name them come later and win.
        result.quiet = kind == Kind::Cache
                           ? tstring_array{L"-Xlog:aot=off", L"-Xlog:cds=off"}
                           : tstring_array{L"-Xlog:cds=off", L"-Xlog:cds+dynamic=off"};
        if (result.writes && kind == Kind::Cache) {
            // What stops the recording's own line on standard output, which -Xlog does not.
            result.quiet.push_back(L"-XX:+UnlockDiagnosticVMOptions");
            result.quiet.push_back(L"-XX:-DisplayVMOutput");
        }
    }
    return result;
}

// Stops at the first obstacle and creates folders only after the checks that need none. The place
// is filled step by step, so its fields count only when the result is true.
bool locate(const Jvm& jvm, Place& place) {
    const Jvm::ArchiveRequest& request = jvm.archiveRequest();
    if (!request.requested) {
        return false;
    }
    if (!parseMode(request.mode, place.mode)) {
        trace(L"none: the value " + quoted(request.mode) + L" of " +
              PropertyName::classDataArchive.name() + L" is neither \"auto\" nor \"write\"");
        return false;
    }
    // Goes up two levels from the library: R\bin\x.dll gives R, where the release file is looked
    // for.
    const tstring runtimeDir = FileUtils::dirName(FileUtils::dirName(jvm.jvmLibPath()));
    const tstring releasePath = FileUtils::joinPath(runtimeDir, L"release");
    std::string release;
    if (FileUtils::readFileBytes(releasePath, release) != FileUtils::FileRead::Done) {
        trace(L"none: the runtime's release file " + quoted(releasePath) + L" cannot be read");
        return false;
    }
    const tstring javaVersion = RuntimeRelease::javaVersion(release);
    place.feature = RuntimeRelease::featureVersion(javaVersion);
    if (place.feature < 13) {
        trace(L"none: the runtime's version " + quoted(javaVersion) +
              L" is older than 13, which cannot write an archive of the application");
        return false;
    }
    if (SysInfo::raisedByConsentPrompt()) {
        trace(L"none: the process runs elevated, and any process of its user can write the "
              L"archive's folder");
        return false;
    }
    const tstring localAppData =
        SysInfo::getEnvVariable(SysInfo::noThrow, L"LOCALAPPDATA", tstring());
    if (localAppData.empty()) {
        trace(L"none: LOCALAPPDATA names no folder");
        return false;
    }
    // Set before the try block, because the handler names this folder in the trace.
    place.folder = folderOf(localAppData);
    try {
        if (!isFolder(localAppData)) {
            THROW_ERROR(tstrings::Builder() << "LOCALAPPDATA names no folder");
        }
        const tstring tarnwick = FileUtils::joinPath(localAppData, L"Tarnwick");
        // Makes and checks the three levels from the top down. Checking the last one alone would
        // overlook a link higher up that leads somewhere else.
        makeOwnFolder(tarnwick);
        makeOwnFolder(FileUtils::dirName(place.folder));
        makeOwnFolder(place.folder);
    } catch (const std::runtime_error& e) {
        trace(L"none: the folder " + quoted(place.folder) + L" cannot be made or written: " +
              tstrings::fromUtf8(e.what()));
        return false;
    }

    // Copies the arguments from index 1 up to, but not including, argsAt: with argsAt at 4 these
    // are 1, 2 and 3. argsAt must be at least 1, or the range would run backwards.
    place.options =
        tstring_array(jvm.jvmArgs().begin() + 1,
                      jvm.jvmArgs().begin() + static_cast<std::ptrdiff_t>(request.argsAt));
    tstring classFolder; // a folder with files, which the runtime cannot archive
    try {
        place.key = keyOf(keyText(javaVersion, runtimeDir, request.paths, place.options));
        for (const tstring& path : request.classPath) {
            // Remembers the first such folder for the trace and lists no others after it. Only the
            // class path is tested here; request.paths has already gone into the key.
            if (classFolder.empty() && isFolder(path) && !filesBelow(path).empty()) {
                classFolder = path;
            }
        }
    } catch (const std::runtime_error& e) {
        trace(L"none: the files below a folder of the class or module path cannot be listed: " +
              tstrings::fromUtf8(e.what()));
        return false;
    }
    if (!classFolder.empty()) {
        // The runtime would run the application, then end it with an error instead of writing.
        trace(L"none: the class path holds the folder " + quoted(classFolder) +
              L" with files in it, and the runtime archives only jars and empty folders");
        return false;
    }
    // The runtime takes its arguments in the ANSI code page; the files may not exist yet, so
    // only the folder has a short form.
    place.shortFolder = FileUtils::acpPath(place.folder);
    return true;
}

bool takeLock(Lock& lock, const Place& place) {
    try {
        // The lock lies inside the archive folder, so locate must have made the folder first.
        // forgetAfterCrash opens the same file name, and the two exclude each other only while the
        // names agree.
        if (!lock.take(FileUtils::joinPath(place.folder, L"archive.lock"))) {
            trace(L"none: another start of the application writes its archive in " +
                  quoted(place.folder));
            return false;
        }
    } catch (const std::runtime_error& e) {
        trace(L"none: the folder " + quoted(place.folder) + L" cannot be made or written: " +
              tstrings::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void addArgs(Jvm& jvm) {
    Lock lock;
    Place place;
    if (!locate(jvm, place) || !takeLock(lock, place)) {
        return;
    }
    const Jvm::ArchiveRequest& request = jvm.archiveRequest();
    const tstring& folder = place.folder;
    const Kind kind = kindOf(place.feature);
    // Runs under the lock and before the folder is listed, so that files removed here do not show
    // up among the entries below.
    removeOldArchives(folder, place.key);

    State state;
    state.mode = place.mode;
    state.feature = place.feature;
    // plan only builds JVM arguments and trace texts, so it gets the short form. The file
    // operations in this method use the full folder.
    state.folder = place.shortFolder;
    state.key = place.key;
    // Searches only the arguments from optionsAt up to argsAt, where the configured options stand;
    // what comes before them is not looked at.
    state.configuredOption = archiveOption(
        tstring_array(jvm.jvmArgs().begin() + static_cast<std::ptrdiff_t>(request.optionsAt),
                      jvm.jvmArgs().begin() + static_cast<std::ptrdiff_t>(request.argsAt)));
    state.failures = readFailures(FileUtils::joinPath(folder, failuresName(place.key)));
    std::vector<Entry> entries;
    try {
        entries = entriesOf(folder);
    } catch (const std::runtime_error& e) {
        trace(L"none: the folder " + quoted(folder) + L" cannot be listed: " +
              tstrings::fromUtf8(e.what()));
        return;
    }
    // Sorting makes the choice repeatable: if the key has several published files, the first by
    // name is taken.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        uint64_t hash = 0;
        // Only the first published file is hashed, even if it proves damaged. With a configured
        // archive option none is, since plan would ignore the result.
        if (state.configuredOption.empty() && state.published.empty() &&
            parsePublished(entry.name, place.key, kind, hash)) {
            state.published = entry.name;
            state.found = checkPublished(folder, entry.name, hash);
        }
    }
    const tstring part = FileUtils::joinPath(folder, partName(place.key, kind));
    // A part matters only when no published file was found. After a damaged one it waits, and a
    // later start picks it up.
    if (state.found == Found::Nothing && isFile(part)) {
        if (isPlainFile(part)) {
            state.found = Found::Part;
        } else {
            try {
                removeFile(part);
                trace(L"removed " + quoted(partName(place.key, kind)) + L": it is a link");
            } catch (const std::runtime_error& e) {
                // The runtime cannot write where a file stays, and would end the start with an
                // error.
                trace(L"none: " + quoted(part) + L" cannot be removed: " +
                      tstrings::fromUtf8(e.what()));
                return;
            }
        }
    }
    const Plan chosen = plan(state);
    trace(chosen.reason);
    if (chosen.finish) {
        // Free before the finisher asks for it: a finisher that found it held would end, and
        // leave the part to a later start.
        lock.release();
        try {
            startFinisher(folder, L"finish " + place.key);
            trace(L"started the background check of " + quoted(partName(place.key, kind)));
        } catch (const std::runtime_error& e) {
            // The part stays in the folder, so a later start with the same key finds it and tries
            // again.
            trace(L"could not start the background check of " + quoted(partName(place.key, kind)) +
                  L": " + tstrings::fromUtf8(e.what()));
        }
    }
    // plan sets writes only when nothing was found and finish only for a part, so a lock released
    // above cannot reach this line as one to keep.
    if (chosen.writes) {
        lock.keepUntilExit();
    }
    // The later position is filled first. With optionsAt 3 and argsAt 5, inserting two quiet
    // options first would shift the place meant for the archive's arguments from 5 to 7.
    jvm.insertArgs(request.argsAt, chosen.args);
    jvm.insertArgs(request.optionsAt, chosen.quiet);
}

// The comparison is unsigned: 0xC0000005 counts as a crash and 1 does not, but an exit code of -1,
// which is 0xFFFFFFFF here, counts too.
bool crashed(uint32_t exitCode) {
    return exitCode >= 0xC0000000u;
}

void forgetAfterCrash(uint32_t exitCode) {
    const tstring localAppData =
        SysInfo::getEnvVariable(SysInfo::noThrow, L"LOCALAPPDATA", tstring());
    if (localAppData.empty() || SysInfo::raisedByConsentPrompt()) {
        return;
    }
    const tstring folder = folderOf(localAppData);
    const tstring code =
        (tstrings::Builder() << reinterpret_cast<const void*>(static_cast<uintptr_t>(exitCode)))
            .text();
    try {
        // Without a folder there is nothing to remove, and leaving here keeps the calls below from
        // creating one.
        if (!isFolder(folder)) {
            return;
        }
        // The folders exist by now; these calls matter for their checks, which raise an error for
        // a link or a folder of another owner before anything is deleted.
        makeOwnFolder(FileUtils::joinPath(localAppData, L"Tarnwick"));
        makeOwnFolder(FileUtils::dirName(folder));
        makeOwnFolder(folder);
        Lock lock;
        // A held lock may mean that another runtime is about to write its part at exit, so nothing
        // is removed under it.
        if (!lock.take(FileUtils::joinPath(folder, L"archive.lock"))) {
            trace(L"the runtime ended with exit code " + code +
                  L", and another start writes the archive: its archives stay");
            return;
        }
        trace(L"the runtime ended with exit code " + code +
              L", a crash: the archives it may have mapped are removed");
        // The empty key spares nothing, so parts and failure counts go as well, and the next start
        // counts its attempts from 0 again.
        removeOldArchives(folder, tstring());
    } catch (const std::runtime_error& e) {
        trace(L"the runtime ended with exit code " + code + L", and its archives stay: " +
              tstrings::fromUtf8(e.what()));
    }
}

} // namespace ClassDataArchive
