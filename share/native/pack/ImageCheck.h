// Will the image start on a clean Windows? Everything the packaging command can tell from the
// image folder itself, without Windows: its PE files, the runtime, the launcher configuration,
// the paths and names, the exe and its signatures.
#pragma once

#include <cstdint>
#include <vector>

#include "tstrings.h"

struct Finding {
    // The image cannot start (or not on every machine): a packaging run fails on it. The rest
    // are warnings.
    bool refusal = false;
    tstring file; // as the user sees it: the image folder's name and the path below it
    tstring problem;
    tstring fix;
};

// One line: the file, what is wrong, what to do.
tstring findingLine(const Finding& finding);

// What the packaging run asked for, when the check knows it.
struct ImageExpectations {
    bool known = false;     // the check runs at the end of a packaging run
    tstring name;           // the exe is NAME.exe (empty: the image folder's name)
    bool console = false;   // the console launcher was asked for
    bool signedExe = false; // the exe is signed after the check
    // A file the check may write what a tool says into, removed after it (empty: beside the
    // image, named as a run's scratch file).
    tstring scratchFile;
};

// The ending of that file's name after a run's ".tw-PID".
extern const wchar_t checkScratchSuffix[];

// Every finding of the image in the folder; shownAs is the image folder's name in the
// findings (empty: the folder's own name).
std::vector<Finding> checkImage(const tstring& imageDir, const ImageExpectations& expected,
                                const tstring& shownAs = tstring());

// What osslsigncode verify (the tool's path) says of a file's signature: valid; its digest no
// longer the file's; none it can read (an unsigned file among them); or a digest that matches
// under a certificate chain this machine cannot verify, which Windows checks against roots of
// its own. code is the tool's exit code, outputFile where its words go (removed after).
enum class Signature { Valid, Changed, Unreadable, Unverified };
Signature verifySignature(const tstring& tool, const tstring& file, const tstring& outputFile,
                          uint32_t& code);

// Runs a tool of the check (osslsigncode, msiinfo, msiextract) with what it says in the file;
// like every helper, it never gets a secret of the signing step in its environment.
uint32_t runCheckTool(const tstring& tool, const tstring_array& args, const tstring& outputFile);
