// The output log's names: where it lies, what a run's log is called, which old ones go.
#include "OutputLog.h"

#include <gtest/gtest.h>

TEST(OutputLog, NamesSortAsTheRunsBeganAndOnlyTheApplicationsOldestLogsGo) {
    EXPECT_EQ(OutputLog::folderFor(L"C:\\Users\\me\\AppData\\Local", L"Hello"),
              L"C:\\Users\\me\\AppData\\Local\\Hello\\logs");
    EXPECT_EQ(OutputLog::folderFor(L"", L"Hello"), L"");
    EXPECT_EQ(OutputLog::fileName(L"Hello", {2026, 1, 2, 3, 4, 5}, 4242),
              L"Hello-20260102-030405-4242.log");

    const tstring_array names = {L"Hello-20260105-000000-1.log",
                                 L"hello-20260101-000000-1.LOG",
                                 L"Hello-20260103-000000-1.log",
                                 L"Hello-20260104-000000-1.log",
                                 L"Hello-20260102-000000-1.log",
                                 L"Hello.Viewer-20260101-000000-1.log",
                                 L"Hello-notes.log",
                                 L"readme.txt",
                                 L"Hello-20260106-000000-1.txt"};
    // Four old logs stay beside the one about to be made.
    EXPECT_EQ(OutputLog::toRemove(L"Hello", names),
              (tstring_array{L"hello-20260101-000000-1.LOG"}));
    EXPECT_EQ(OutputLog::toRemove(L"Hello", tstring_array(names.begin() + 1, names.begin() + 5)),
              tstring_array());
}
