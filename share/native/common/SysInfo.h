// Questions about this process and the system: arguments, module paths, environment.
#pragma once

#include "WinHeaders.h" // HMODULE of getCurrentModuleHandle, SYSTEMTIME of localTime

#include <cstdint>

#include "tstrings.h"

namespace SysInfo {

struct NoThrow {};
constexpr NoThrow noThrow{};
struct UnsetIsEmpty {};
constexpr UnsetIsEmpty unsetIsEmpty{};

tstring_array getCommandArgs();
HMODULE getCurrentModuleHandle();
tstring getCurrentModulePath();
tstring getProcessModulePath();
tstring getSystemDir();
tstring getEnvVariable(const tstring& name);
// Empty when the variable is not set; a failure to read it raises all the same.
tstring getEnvVariable(UnsetIsEmpty, const tstring& name);
// The default value when the variable is not set or cannot be read.
tstring getEnvVariable(NoThrow, const tstring& name, const tstring& defaultValue);
void setEnvVariable(const tstring& name, const tstring& value);
SYSTEMTIME localTime();
uint32_t processId();
// A process with this id exists and has not ended (one of another user's counts too); false
// for 0 and for a number no process id of the system can be.
bool processRunning(uint32_t id);
uint32_t threadId();
// This process runs with the token the consent prompt raised ("Run as administrator"), whose
// lesser twin the user's other processes run with: what any of them can write (a user's folder)
// must not steer it. Where every process of the user has one token (a standard user, no
// consent prompt) there is no lesser process to fear. One that cannot tell is taken for one
// that is.
bool raisedByConsentPrompt();

} // namespace SysInfo
