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
const wchar_t archiveSuffix[] = L".jsa";
// An archive the runtime is writing, or wrote: only a later start makes it the archive.
const wchar_t partSuffix[] = L".part";

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

tstring decimal(uint64_t value) {
    return (tstrings::Builder() << value).text();
}

bool isArchiveName(const tstring& name) {
    return tstrings::endsWith(name, archiveSuffix) || tstrings::endsWith(name, partSuffix);
}

void trace(const tstring& text) {
    TRACE_LOG(tracePrefix << text);
}

// The folders from the listed one down to the one being read, by what they really are: a link
// back to one of them would make the walk go round for ever.
void filesInto(const tstring& root, const tstring& relative, tstring_array& chain,
               tstring_array& files) {
    const tstring dir = FileUtils::joinPath(root, relative);
    const tstring id = folderId(dir);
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
            files.push_back(child);
        }
    }
    chain.pop_back();
}

// Every file below the folder, relative to it, in one sorted listing.
tstring_array filesBelow(const tstring& folder) {
    tstring_array files;
    tstring_array chain;
    filesInto(folder, tstring(), chain, files);
    std::sort(files.begin(), files.end());
    return files;
}

// Archives of earlier keys would only fill the user's folder: none of them is ever used again.
// Called with the lock held, so that no runtime is writing any of them.
void removeOldArchives(const tstring& folder, const tstring& keep) {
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
        if (!entry.isFolder && isArchiveName(entry.name) && entry.name != keep) {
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

// The application's own folder of archives, one for each exe.
tstring folderOf(const tstring& localAppData) {
    const tstring exe = SysInfo::getProcessModulePath();
    return FileUtils::PathBuilder(localAppData)
           << L"Tarnwick" << L"ClassData"
           << FileUtils::stripSuffix(FileUtils::baseName(exe)) + L"-" +
                  keyOf(tstrings::toLower(exe)).substr(0, 8);
}

} // namespace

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
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= (static_cast<uint64_t>(c) >> shift) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    static const wchar_t digits[] = L"0123456789abcdef";
    tstring key(16, L'0');
    for (int i = 15; i >= 0; --i) {
        key[static_cast<size_t>(i)] = digits[hash & 15];
        hash >>= 4;
    }
    return key;
}

tstring keyText(const tstring& javaVersion, const tstring& runtimeDir, const tstring_array& paths,
                const tstring_array& options) {
    tstring text = L"runtime\t" + javaVersion + L"\t" + runtimeDir + L"\n";
    for (const tstring& path : paths) {
        text += L"path\t" + path + L"\t" + fileStamp(path) + L"\n";
        if (isFolder(path)) {
            for (const tstring& file : filesBelow(path)) {
                text +=
                    L"file\t" + file + L"\t" + fileStamp(FileUtils::joinPath(path, file)) + L"\n";
            }
        }
    }
    for (const tstring& option : options) {
        text += L"option\t" + option + L"\n";
    }
    return text;
}

Plan plan(Mode mode, int feature, const tstring& archivePath, const tstring& partPath,
          bool archiveExists) {
    Plan result;
    const tstring version = decimal(static_cast<uint64_t>(feature));
    if (archiveExists) {
        // Checked as it is mapped: a damaged archive means a start without it, not a crash.
        result.args = {L"-XX:SharedArchiveFile=" + archivePath, L"-XX:+VerifySharedSpaces"};
        result.reason =
            feature >= 19
                ? L"the runtime (version " + version + L") uses " + quoted(archivePath)
                : L"using " + quoted(archivePath) + L" (runtime version " + version + L")";
    } else if (feature >= 19) {
        result.args = {L"-XX:ArchiveClassesAtExit=" + partPath};
        result.writes = true;
        result.reason = L"the runtime (version " + version + L") writes at exit " +
                        quoted(partPath) + L", a later start maps it as " + quoted(archivePath);
    } else if (mode == Mode::Write) {
        result.args = {L"-XX:ArchiveClassesAtExit=" + partPath};
        result.writes = true;
        result.reason = L"none yet: the runtime (version " + version + L") writes " +
                        quoted(partPath) + L" at exit, a later start maps it as " +
                        quoted(archivePath);
    } else {
        result.reason = L"none: " + quoted(archivePath) +
                        L" does not exist, and a runtime of "
                        L"version " +
                        version + L" writes one only with the value \"write\"";
    }
    if (!result.args.empty()) {
        // The runtime's notes about the archive would mix with the application's own output;
        // options of the application's own that name them come later and win.
        result.quiet = {L"-Xlog:cds=off", L"-Xlog:cds+dynamic=off"};
    }
    return result;
}

void addArgs(Jvm& jvm) {
    const Jvm::ArchiveRequest& request = jvm.archiveRequest();
    if (!request.requested) {
        return;
    }
    Mode mode = Mode::Auto;
    if (!parseMode(request.mode, mode)) {
        trace(L"none: the value " + quoted(request.mode) + L" of " +
              PropertyName::classDataArchive.name() + L" is neither \"auto\" nor \"write\"");
        return;
    }
    const tstring runtimeDir = FileUtils::dirName(FileUtils::dirName(jvm.jvmLibPath()));
    const tstring releasePath = FileUtils::joinPath(runtimeDir, L"release");
    std::string release;
    if (FileUtils::readFileBytes(releasePath, release) != FileUtils::FileRead::Done) {
        trace(L"none: the runtime's release file " + quoted(releasePath) + L" cannot be read");
        return;
    }
    const tstring javaVersion = RuntimeRelease::javaVersion(release);
    const int feature = RuntimeRelease::featureVersion(javaVersion);
    if (feature < 13) {
        trace(L"none: the runtime's version " + quoted(javaVersion) +
              L" is older than 13, which cannot write an archive of the application");
        return;
    }
    if (SysInfo::raisedByConsentPrompt()) {
        trace(L"none: the process runs elevated, and any process of its user can write the "
              L"archive's folder");
        return;
    }
    const tstring localAppData =
        SysInfo::getEnvVariable(SysInfo::noThrow, L"LOCALAPPDATA", tstring());
    if (localAppData.empty()) {
        trace(L"none: LOCALAPPDATA names no folder");
        return;
    }
    const tstring folder = folderOf(localAppData);
    Lock lock;
    try {
        if (!isFolder(localAppData)) {
            THROW_ERROR(tstrings::Builder() << "LOCALAPPDATA names no folder");
        }
        const tstring tarnwick = FileUtils::joinPath(localAppData, L"Tarnwick");
        makeOwnFolder(tarnwick);
        makeOwnFolder(FileUtils::dirName(folder));
        makeOwnFolder(folder);
        if (!lock.take(FileUtils::joinPath(folder, L"archive.lock"))) {
            trace(L"none: another start of the application writes its archive in " +
                  quoted(folder));
            return;
        }
    } catch (const std::runtime_error& e) {
        trace(L"none: the folder " + quoted(folder) + L" cannot be made or written: " +
              tstrings::fromUtf8(e.what()));
        return;
    }

    const tstring_array options(jvm.jvmArgs().begin() + 1,
                                jvm.jvmArgs().begin() +
                                    static_cast<std::ptrdiff_t>(request.argsAt));
    tstring key;
    tstring classFolder; // a folder with files, which the runtime cannot archive
    try {
        key = keyOf(keyText(javaVersion, runtimeDir, request.paths, options));
        for (const tstring& path : request.classPath) {
            if (classFolder.empty() && isFolder(path) && !filesBelow(path).empty()) {
                classFolder = path;
            }
        }
    } catch (const std::runtime_error& e) {
        trace(L"none: the files below a folder of the class or module path cannot be listed: " +
              tstrings::fromUtf8(e.what()));
        return;
    }
    if (!classFolder.empty()) {
        // The runtime would run the application, then end it with an error instead of writing.
        trace(L"none: the class path holds the folder " + quoted(classFolder) +
              L" with files in it, and the runtime archives only jars and empty folders");
        return;
    }
    const tstring name = key + archiveSuffix;
    const tstring part = key + partSuffix;
    // The lock is free, so the runtime that wrote the part has ended: it becomes the archive.
    if (!isFile(FileUtils::joinPath(folder, name)) &&
        isPlainFile(FileUtils::joinPath(folder, part))) {
        try {
            renameFile(FileUtils::joinPath(folder, part), FileUtils::joinPath(folder, name));
            trace(L"published " + quoted(name) + L", written by an earlier start");
        } catch (const std::runtime_error& e) {
            trace(L"could not publish " + quoted(part) + L": " + tstrings::fromUtf8(e.what()));
        }
    }
    removeOldArchives(folder, name);
    // The runtime takes its arguments in the ANSI code page; the archive may not exist yet, so
    // only the folder has a short form.
    const tstring shortFolder = FileUtils::acpPath(folder);
    const bool exists = isFile(FileUtils::joinPath(folder, name));
    if (exists && !isPlainFile(FileUtils::joinPath(folder, name))) {
        trace(L"none: " + quoted(FileUtils::joinPath(folder, name)) + L" is a link");
        return;
    }
    if (!exists && isFile(FileUtils::joinPath(folder, part))) {
        // The runtime cannot write where a file stays, and would end the start with an error.
        trace(L"none: " + quoted(FileUtils::joinPath(folder, part)) + L" cannot be removed");
        return;
    }
    const Plan chosen = plan(mode, feature, FileUtils::joinPath(shortFolder, name),
                             FileUtils::joinPath(shortFolder, part), exists);
    trace(chosen.reason);
    if (chosen.writes) {
        lock.keepUntilExit();
    }
    jvm.insertArgs(request.argsAt, chosen.args);
    jvm.insertArgs(request.optionsAt, chosen.quiet);
}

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
        if (!isFolder(folder)) {
            return;
        }
        makeOwnFolder(FileUtils::joinPath(localAppData, L"Tarnwick"));
        makeOwnFolder(FileUtils::dirName(folder));
        makeOwnFolder(folder);
        Lock lock;
        if (!lock.take(FileUtils::joinPath(folder, L"archive.lock"))) {
            trace(L"the runtime ended with exit code " + code +
                  L", and another start writes the archive: its archives stay");
            return;
        }
        trace(L"the runtime ended with exit code " + code +
              L", a crash: the archives it may have mapped are removed");
        removeOldArchives(folder, tstring());
    } catch (const std::runtime_error& e) {
        trace(L"the runtime ended with exit code " + code + L", and its archives stay: " +
              tstrings::fromUtf8(e.what()));
    }
}

} // namespace ClassDataArchive
