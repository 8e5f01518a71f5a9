// Runs the tests with the logger silent unless a test installs its own appender.
#include <gtest/gtest.h>

#include "Log.h"
#include "WinHeaders.h"

int main(int argc, char** argv) {
    // The processes the tests start must not keep the test runner's output pipes open (Wine's
    // console host would hold them for ever): nothing inherits these but what a test passes on.
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        SetHandleInformation(GetStdHandle(stream), HANDLE_FLAG_INHERIT, 0);
    }
    static NopLogAppender silent;
    Logger::global().setAppender(&silent);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
