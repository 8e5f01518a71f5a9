// The class-data archive's background work: the finisher, which has the runtime check what a
// start had it write before anything is published, and the task children it runs the runtime
// in. Each is this exe started again; the task hook of the launcher sends it here.
#pragma once

#include "JvmLauncher.h"
#include "tstrings.h"

namespace ClassDataArchive {

// The task in taskVariable ("finish KEY", "check" or "create"), which the process removes from
// its environment at once, so that nothing it starts inherits it.
extern const wchar_t taskVariable[];
enum class Task { None, Finish, Check, Create };
struct TaskRequest {
    Task task = Task::None;
    tstring key; // the key whose part the finisher is to check
};
TaskRequest parseTask(const tstring& value);
// Reads and removes the variable; a value that names no task is no task. (The system's part.)
TaskRequest takeTask();
// The finisher, started by a start that found a part its writer left: with the lock held and
// the key still the same, it has the runtime check the part in task children (and make the
// cache from the recorded configuration), publishes it only when they say yes, and otherwise
// removes the parts and counts the failure. Never raises.
void finish(const Jvm& jvm, const tstring& key);
// A task child's JVM arguments: the application's up to the archive's place, the main jar as
// the class path, the task's own from the command line, and "-version" in place of the
// application and its arguments, so that
// the runtime maps or writes what it is told and ends without running the application. False
// when the configuration asks for no archive.
bool prepareTaskChild(Jvm& jvm, const tstring_array& taskArgs);

} // namespace ClassDataArchive
