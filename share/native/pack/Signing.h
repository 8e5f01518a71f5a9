// Signing the exe and the installer (Authenticode, SHA-256) with osslsigncode: from PEM files,
// a PKCS#12 file or a key that never leaves its PKCS#11 token, or with a signing command of the
// packager's own (a signing service's tool) whose result osslsigncode checks. A password or PIN
// reaches osslsigncode through a pipe only, and no helper program sees it in its environment.
#pragma once

#include "PackOptions.h"
#include "tstrings.h"

// The environment variable that carries the password of --sign-pkcs12's file.
extern const wchar_t signPasswordVariable[];
// The environment variable that carries the PIN of --sign-pkcs11-module's token.
extern const wchar_t signPinVariable[];

// The variables that hold secrets: left out of every helper program's environment.
tstring_array secretVariables();

// The signing options that do not go together or lack a partner; no file system needed.
void checkSigningOptions(const PackOptions& options);

// What signing needs, checked before anything is made: osslsigncode on PATH (its path is
// returned; empty without signing), the files given, a key that is not encrypted, the password
// or PIN set.
tstring prepareSigning(const PackOptions& options);

// Writes signed the file original as target (which must not exist), by the options' route;
// scratch is a path beside them that the checks may use and remove. On a failure target is
// left out and the error says what to check.
void signCopy(const PackOptions& options, const tstring& osslsigncode, const tstring& original,
              const tstring& target, const tstring& scratch, const tstring& what);
