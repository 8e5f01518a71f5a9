/*
 * Starts tw_helper.exe from the test's own folder and passes its handles and id to the caller.
 */
#include "HelperProcess.h"

#include "TestSupport.h"

HelperProcess startHelper(const tstring& args) {
    tstring cmd = L"\"" + binDir() + L"\\tw_helper.exe\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    HelperProcess helper;
    // CreateProcessW may write to the command line, hence the string's own buffer.
    if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
        helper.process.reset(pi.hProcess);
        helper.thread.reset(pi.hThread);
        helper.id = pi.dwProcessId;
    }
    return helper;
}
