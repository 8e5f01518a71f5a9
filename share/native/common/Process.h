// Other programs the packaging command runs (installer and signing tools): found on PATH and
// started with an argument list, never through a shell, and waited for.
#pragma once

#include <cstdint>

#include "tstrings.h"

namespace Process {

// The path of the program the system would start for the name (with .exe on Windows), searched
// in PATH; an empty text when there is none.
tstring findProgram(const tstring& name);

// Starts the program (a path) with the arguments, its standard streams this process's, waits
// for it and returns its exit code. Raises an error naming the program when it cannot start.
uint32_t run(const tstring& program, const tstring_array& args);

} // namespace Process
