// The Windows half of Process: SearchPathW and the executor (CreateProcessW), the program in a
// job that ends it when this process ends, however it ends.
#include "Process.h"

#include <vector>

#include "ErrorHandling.h"
#include "Executor.h"
#include "OwnedHandle.h"
#include "WinHeaders.h"

namespace Process {

tstring findProgram(const tstring& name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = SearchPathW(nullptr, name.c_str(), L".exe",
                                         static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) {
            return tstring();
        }
        if (length < buffer.size()) {
            return tstring(buffer.data(), length);
        }
        buffer.resize(length);
    }
}

uint32_t run(const tstring& program, const tstring_array& args) {
    // The job's only handle is this process's: the system closes it when the process ends, and
    // ends what is in the job with it.
    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    THROW_LAST_ERROR_IF(!job.valid(), &CreateJobObjectW, "CreateJobObject() failed");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    THROW_LAST_ERROR_IF(!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                                 &limits, sizeof(limits)),
                        &SetInformationJobObject, "SetInformationJobObject() failed");
    Executor executor(program);
    executor.setInheritHandles(true).setJob(job.get()).setSuspended(true);
    for (const tstring& arg : args) {
        executor.appendArg(arg);
    }
    return executor.execAndWaitForExit();
}

} // namespace Process
