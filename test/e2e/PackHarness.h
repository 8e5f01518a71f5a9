// The packaging command's end-to-end fixture: a set of inputs, a run of tarnwick-pack and the
// arguments the stand-in runtime receives when the packaged exe starts.
#pragma once

#include <string>
#include <vector>

#include "Harness.h"

// The inputs of a packaging run: a main jar, a library folder with a tree and a file that is
// no jar, and a stand-in runtime with more files than its one library.
struct PackInputs {
    TempDir dir{L"pack"};
    tstring jar = dir / L"in\\hello.jar";
    tstring libs = dir / L"in\\libs";
    tstring mods = dir / L"in\\mods";
    tstring runtime = dir / L"in\\jre";
    tstring output = dir / L"out";
    tstring image = dir / L"out\\Hello";

    PackInputs();
    // Every option of a full image named Hello.
    tstring_array args() const;
    tstring exe() const { return image + L"\\Hello.exe"; }
};

RunResult pack(const tstring_array& args);

tstring_array with(tstring_array args, const tstring_array& more);

// The options and values, given in pairs, in place of the same options of args; those args
// does not have and list options are added. A later value of an option replaces an earlier one
// only for list options, and a text option given twice is refused.
tstring_array replacing(tstring_array args, const tstring_array& options);

// The arguments the stand-in runtime received when the image's exe was started.
std::vector<std::string> launchedArgs(const PackInputs& in, bool pathListsAppDir);

// A resource's bytes, or an empty text when the module has none of that type and name.
std::string resourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name);
int resourceCount(HMODULE module, LPCWSTR type);
// The exe's version block as the system reads it.
std::vector<char> versionInfo(const tstring& exe);
// A string of the US English, Unicode table of a version block, or "(missing)".
std::wstring versionString(const std::vector<char>& info, const wchar_t* name);
// The signature, file version (high, low) and product version (high, low) of the block's fixed
// information, or nothing when the system finds none.
std::vector<DWORD> fixedVersionNumbers(const std::vector<char>& info);
