// Other programs the packaging command runs (installer and signing tools): found on PATH and
// started with an argument list, never through a shell, and waited for.
#pragma once

#include <cstdint>
#include <string>

#include "tstrings.h"

namespace Process {

// The path of the program the system would start for the name (with .exe on Windows), searched
// in PATH only: never in the current folder, nor on Windows in this program's own folder, where
// anyone who can write there could plant a program of that name. An empty text when there is
// none.
tstring findProgram(const tstring& name);

// What a started program gets besides its arguments.
struct Launch {
    // Environment variables left out of the program's environment (secrets it must not see).
    tstring_array withoutVariables;
    // When set, the program's standard input is a pipe that carries these bytes and then ends,
    // so that a secret reaches it without a file; otherwise it reads this process's.
    const std::string* input = nullptr;
};

// The name under which a program opens its standard input as a file (osslsigncode's
// -readpass).
tstring standardInputName();

// Starts the program (a path) with the arguments, its standard output and error this
// process's, waits for it and returns its exit code. Raises an error naming the program when it
// cannot start.
uint32_t run(const tstring& program, const tstring_array& args, const Launch& launch = Launch());
// The same with the program's standard output and error in the file (made anew, readable by
// this user only), for a caller that reads what the program says; its standard input is empty
// (launch.input is not used).
uint32_t runToFile(const tstring& program, const tstring_array& args, const tstring& outputFile,
                   const Launch& launch = Launch());

} // namespace Process
