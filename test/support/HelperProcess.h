// The tests' helper program (tw_helper.exe) started as a child of the test.
#pragma once

#include "OwnedHandle.h"
#include "WinHeaders.h"
#include "tstrings.h"

struct HelperProcess {
    OwnedHandle process; // not valid when the helper could not start
    OwnedHandle thread;
    DWORD id = 0;
};

// Starts the helper with the arguments ("sleep MS", "exit N", ...), without a window.
HelperProcess startHelper(const tstring& args);
