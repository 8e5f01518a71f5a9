// The POSIX half of the questions about processes, asked of this host's kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SysInfo.h"

TEST(HostSysInfo, OnlyARealProcessIdOfAProcessNotEndedRuns) {
    const pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const uint32_t largest = static_cast<uint32_t>(std::numeric_limits<pid_t>::max());
    const struct {
        uint32_t id;
        bool running;
    } cases[] = {
        {static_cast<uint32_t>(getpid()), true},
        {1, true}, // init, another user's process where the tests do not run as root
        {static_cast<uint32_t>(ended), false},
        // Not process ids: kill would take them as every process (-1) or a process group.
        {0, false},
        {UINT32_MAX, false},
        {largest + 1, false},
        {0u - static_cast<uint32_t>(getpgrp()), false}, // this process group
        {largest, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SysInfo::processRunning(c.id), c.running) << c.id;
    }
}
