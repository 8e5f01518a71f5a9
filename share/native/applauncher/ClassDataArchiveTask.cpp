#include "ClassDataArchiveTask.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "ClassDataArchive.h"
#include "FileUtils.h"

namespace ClassDataArchive {

const wchar_t taskVariable[] = L"TARNWICK_CLASS_DATA_TASK";

namespace {

const wchar_t finishTask[] = L"finish ";

tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

void removeIfThere(const tstring& path) {
    if (isFile(path)) {
        removeFile(path);
    }
}

// The work of one finisher: the key's files in the folder, and the task children that have the
// runtime look at them.
class Finisher {
public:
    explicit Finisher(const Place& place)
        : place(place), kind(kindOf(place.feature)), part(partName(place.key, kind)) {}

    bool partThere() const { return isFile(path(part)); }

    void run() {
        if (!isPlainFile(path(part))) {
            trace(L"the background check ends: " + quoted(path(part)) +
                  L" is no longer there, or is a link");
            return;
        }
        tstring made; // the file the runtime checked, to be published
        bool good = false;
        if (kind == Kind::Cache) {
            const tstring cache = cachePartName(place.key);
            removeIfThere(path(cache));
            made = path(cache);
            good = runChild(L"create",
                            {L"-XX:AOTMode=create", L"-XX:AOTConfiguration=" + runtimePath(part),
                             L"-XX:AOTCache=" + runtimePath(cache)}) &&
                   isPlainFile(made) &&
                   runChild(L"check", {L"-XX:AOTMode=on", L"-XX:AOTCache=" + runtimePath(cache)});
        } else {
            made = path(part);
            // The runtime's own check of each region it maps: a part cut short or damaged
            // fails it, or crashes the child, never the user's start.
            good = runChild(L"check", {L"-XX:SharedArchiveFile=" + runtimePath(part), L"-Xshare:on",
                                       L"-XX:+VerifySharedSpaces"});
        }
        if (good && publish(made)) {
            return;
        }
        fail(made);
    }

private:
    tstring path(const tstring& name) const { return FileUtils::joinPath(place.folder, name); }
    tstring runtimePath(const tstring& name) const {
        return FileUtils::joinPath(place.shortFolder, name);
    }

    // A crash of the child leaves its report in the folder, where it is removed, and no dump.
    bool runChild(const tstring& task, tstring_array args) const {
        const tstring errorFile = errorFileName(place.key);
        args.push_back(L"-XX:ErrorFile=" + runtimePath(errorFile));
        args.push_back(L"-XX:-CreateCoredumpOnCrash");
        const uint32_t exitCode = runTaskChild(place.folder, task, args);
        removeIfThere(path(errorFile));
        trace(L"the runtime's " + task + L" of " + quoted(part) + L" ended with exit code " +
              (tstrings::Builder() << exitCode).text());
        return exitCode == 0;
    }

    // One rename, under a name that holds the hash of the content, so that a start can tell the
    // file it maps is still the one the runtime checked.
    bool publish(const tstring& made) const {
        try {
            const tstring name = publishedName(place.key, kind, hashFile(made));
            renameFile(made, path(name));
            trace(L"published " + quoted(name) + L", checked by the runtime");
            removeIfThere(path(part));
            removeIfThere(path(failuresName(place.key)));
            return true;
        } catch (const std::runtime_error& e) {
            trace(L"could not publish " + quoted(made) + L": " + tstrings::fromUtf8(e.what()));
            return false;
        }
    }

    // The count first, then the parts: once they are gone the count is there for the next
    // start.
    void fail(const tstring& made) const {
        const tstring failures = path(failuresName(place.key));
        const unsigned count = readFailures(failures) + 1;
        try {
            removeIfThere(failures);
            writeNewFile(failures, std::to_string(count));
        } catch (const std::runtime_error& e) {
            trace(L"could not count the failure in " + quoted(failures) + L": " +
                  tstrings::fromUtf8(e.what()));
        }
        for (const tstring& file : {made, path(part)}) {
            try {
                removeIfThere(file);
            } catch (const std::runtime_error& e) {
                trace(L"could not remove " + quoted(file) + L": " + tstrings::fromUtf8(e.what()));
            }
        }
        trace(L"removed " + quoted(part) + L", which the runtime could not use (failure " +
              (tstrings::Builder() << count).text() + L" of its key)");
    }

    const Place place;
    const Kind kind;
    const tstring part;
};

} // namespace

TaskRequest parseTask(const tstring& value) {
    TaskRequest request;
    if (value == L"check") {
        request.task = Task::Check;
    } else if (value == L"create") {
        request.task = Task::Create;
    } else if (tstrings::startsWith(value, finishTask) &&
               value.size() > tstring(finishTask).size()) {
        request.task = Task::Finish;
        request.key = value.substr(tstring(finishTask).size());
    }
    return request;
}

void finish(const Jvm& jvm, const tstring& key) {
    try {
        Place place;
        if (!locate(jvm, place)) {
            return;
        }
        if (place.key != key) {
            // The application, runtime or options changed since: the next start sees to it.
            trace(L"the background check ends: the key is now " + quoted(place.key) + L", not " +
                  quoted(key));
            return;
        }
        // Another finisher may have published it already: the lock is not even asked for.
        Finisher finisher(place);
        Lock lock;
        if (finisher.partThere() && takeLock(lock, place)) {
            finisher.run();
        }
    } catch (const std::exception& e) {
        trace(L"the background check failed: " + tstrings::fromUtf8(e.what()));
    } catch (...) {
        trace(L"the background check failed");
    }
}

bool prepareTaskChild(Jvm& jvm, const tstring_array& taskArgs) {
    const Jvm::ArchiveRequest& request = jvm.archiveRequest();
    if (!request.requested) {
        return false;
    }
    tstring_array args;
    const tstring_array& jvmArgs = jvm.jvmArgs();
    if (request.argsAt + 1 < jvmArgs.size() && jvmArgs[request.argsAt] == L"-jar") {
        // The main jar is the application's class path, which the runtime checks the archive
        // against: without it the archive would never match.
        args = {L"-classpath", jvmArgs[request.argsAt + 1]};
    }
    args.insert(args.end(), taskArgs.begin(), taskArgs.end());
    args.push_back(L"-version");
    jvm.eraseArgsFrom(request.argsAt).insertArgs(request.argsAt, args);
    return true;
}

} // namespace ClassDataArchive
