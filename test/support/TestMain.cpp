// Runs the tests with the logger silent unless a test installs its own appender.
#include <gtest/gtest.h>

#include "Log.h"

int main(int argc, char** argv) {
    static NopLogAppender silent;
    Logger::global().setAppender(&silent);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
