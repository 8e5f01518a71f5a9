// The Windows half of Process: PATH searched here, the program started by the executor
// (CreateProcessW) in a job that ends it when this process ends, however it ends.
#include "Process.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "ErrorHandling.h"
#include "Executor.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "Toolbox.h"
#include "WinHeaders.h"

namespace {

// A PATH entry that is a full path: a relative one (".", "bin", "\dir" on the current drive)
// would mean a folder that depends on where the command runs.
bool isFullPath(const tstring& dir) {
    return (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
           tstrings::startsWith(dir, L"\\\\");
}

bool isFile(const tstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// This process's environment block without the named variables (names compared as Windows
// compares them, ignoring case).
std::vector<wchar_t> environmentWithout(const tstring_array& names) {
    std::vector<wchar_t> block;
    wchar_t* const strings = GetEnvironmentStringsW();
    THROW_LAST_ERROR_IF(!strings, &GetEnvironmentStringsW, "GetEnvironmentStrings() failed");
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
        const tstring text(entry);
        // Entries such as "=C:=C:\dir" start with their '='.
        const tstring name = tstrings::toLower(text.substr(0, text.find(L'=', 1)));
        const bool dropped = std::any_of(names.begin(), names.end(), [&](const tstring& other) {
            return tstrings::toLower(other) == name;
        });
        if (!dropped) {
            block.insert(block.end(), text.begin(), text.end());
            block.push_back(L'\0');
        }
    }
    FreeEnvironmentStringsW(strings);
    if (block.empty()) {
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

uint32_t waitForExit(HANDLE process) {
    THROW_LAST_ERROR_IF(WaitForSingleObject(process, INFINITE) == WAIT_FAILED, &WaitForSingleObject,
                        "WaitForSingleObject() failed");
    DWORD exitCode = 0;
    THROW_LAST_ERROR_IF(!GetExitCodeProcess(process, &exitCode), &GetExitCodeProcess,
                        "GetExitCodeProcess() failed");
    return exitCode;
}

} // namespace

namespace Process {

tstring findProgram(const tstring& name) {
    const bool hasExtension = name.find(L'.') != tstring::npos;
    const tstring file = hasExtension ? name : name + L".exe";
    if (name.find_first_of(L"\\/") != tstring::npos) {
        return isFile(file) ? file : tstring();
    }
    const tstring path = SysInfo::getEnvVariable(SysInfo::noThrow, L"PATH", tstring());
    for (tstring dir : tstrings::split(path, L";")) {
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
            dir = dir.substr(1, dir.size() - 2);
        }
        if (!isFullPath(dir)) {
            continue;
        }
        const tstring candidate =
            dir + (dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") + file;
        if (isFile(candidate)) {
            return candidate;
        }
    }
    return tstring();
}

tstring standardInputName() {
    return L"-";
}

uint32_t run(const tstring& program, const tstring_array& args, const Launch& launch) {
    // The job's only handle is this process's: the system closes it when the process ends, and
    // ends what is in the job with it.
    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    THROW_LAST_ERROR_IF(!job.valid(), &CreateJobObjectW, "CreateJobObject() failed");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    THROW_LAST_ERROR_IF(!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                                 &limits, sizeof(limits)),
                        &SetInformationJobObject, "SetInformationJobObject() failed");
    const std::vector<wchar_t> environment = environmentWithout(launch.withoutVariables);
    Executor executor(program);
    executor.setInheritHandles(true).setJob(job.get()).setSuspended(true).setEnvironment(
        &environment);
    for (const tstring& arg : args) {
        executor.appendArg(arg);
    }
    if (!launch.input) {
        return executor.execAndWaitForExit();
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    THROW_LAST_ERROR_IF(!CreatePipe(&readEnd, &writeEnd, &inherited, 0), &CreatePipe,
                        "CreatePipe() failed");
    OwnedHandle reading(readEnd);
    OwnedHandle writing(writeEnd);
    // Only the read end goes to the program: holding the write end, it would never see the end.
    THROW_LAST_ERROR_IF(!SetHandleInformation(writing.get(), HANDLE_FLAG_INHERIT, 0),
                        &SetHandleInformation, "SetHandleInformation() failed");
    executor.setStandardInput(reading.get());
    OwnedHandle thread;
    const OwnedHandle process = executor.startProcess(&thread);
    reading.reset();
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const unsigned long error = lastSystemError();
        Executor::endChild(process.get());
        THROW_ERROR(SysError(tstrings::Builder() << "ResumeThread() failed",
                             functionAddress(&ResumeThread), error));
    }
    const std::string& bytes = *launch.input;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // A program that ends without reading it all makes this fail; its exit code says why.
        if (!WriteFile(writing.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
    writing.reset();
    return waitForExit(process.get());
}

uint32_t runToFile(const tstring& program, const tstring_array& args, const tstring& outputFile,
                   const Launch& launch) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const OwnedHandle output(CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                         nullptr));
    THROW_LAST_ERROR_IF(!output.valid(), &CreateFileW, "CreateFileW(" << outputFile << ") failed");
    const OwnedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherited, OPEN_EXISTING, 0, nullptr));
    THROW_LAST_ERROR_IF(!input.valid(), &CreateFileW, "CreateFileW(NUL) failed");
    // The executor passes this process's standard handles on: for the child's run they are the
    // file's, and this process's own again after it.
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE saved[3] = {};
    for (int i = 0; i < 3; ++i) {
        saved[i] = GetStdHandle(streams[i]);
    }
    const AtEndOfScope restore([&]() {
        for (int i = 0; i < 3; ++i) {
            SetStdHandle(streams[i], saved[i]);
        }
    });
    SetStdHandle(STD_INPUT_HANDLE, input.get());
    SetStdHandle(STD_OUTPUT_HANDLE, output.get());
    SetStdHandle(STD_ERROR_HANDLE, output.get());
    Launch withoutInput;
    withoutInput.withoutVariables = launch.withoutVariables;
    return run(program, args, withoutInput);
}

} // namespace Process
