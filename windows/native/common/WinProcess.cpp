// The Windows half of Process: SearchPathW and the executor (CreateProcessW).
#include "Process.h"

#include <vector>

#include "Executor.h"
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
    Executor executor(program);
    executor.setInheritHandles(true);
    for (const tstring& arg : args) {
        executor.appendArg(arg);
    }
    return executor.execAndWaitForExit();
}

} // namespace Process
