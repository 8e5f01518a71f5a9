// The tests' view of this process's elevation: what an elevated launcher leaves alone (the
// class-data archive, the user's options file) is reached only by a launcher started without it.
#pragma once

#include "WinHeaders.h"

// The token of this process's user without its elevation, or null where this process is not
// elevated. Wine 8 starts a program from the shell elevated, its linked token the limited one;
// Wine 10 starts it limited, and there the linked token is the elevated one. The caller owns it.
HANDLE unelevatedToken();

// Whether this process runs with the token the consent prompt raises, as the launcher judges an
// elevated start.
bool raisedByConsentPrompt();
