// The libraries every clean installation of 64-bit Windows 10 and 11 has in System32, which
// an image may import without shipping them.
#pragma once

#include <string>

// Whether the DLL name (any case) is one of them or an API-set name (api-ms-win-*, ext-ms-*),
// which the loader maps to one of them.
bool cleanWindowsHas(const std::string& dllName);
