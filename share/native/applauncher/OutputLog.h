// The log that receives a windowed application's output when nobody gave it standard handles
// (started from Explorer or a shortcut): one file per run, the last few runs kept.
#pragma once

#include <cstdint>

#include "tstrings.h"

namespace OutputLog {

// How many runs' logs stay, this run's among them.
const size_t keptRuns = 5;

// LOCALAPPDATA\NAME\logs; empty when that folder is unknown.
tstring folderFor(const tstring& localAppDataDir, const tstring& appName);

struct When {
    unsigned year, month, day, hour, minute, second;
};
// NAME-YYYYMMDD-HHMMSS-PID.log, the time in UTC: names sort as the runs began.
tstring fileName(const tstring& appName, const When& when, uint32_t processId);

// Of the names in a log folder, the logs of the application to remove so that, with the one
// about to be made, keptRuns stay: the oldest first. Names of anything else are left alone.
tstring_array toRemove(const tstring& appName, tstring_array names);

// The system's part. In the process that runs the JVM: each of standard output and error that
// has no usable handle goes to a new log of this run. Anything in the way means a start with
// the streams as they were, never a failure; the debug trace says which.
void takeUnusedStreams(const tstring& appName);

} // namespace OutputLog
