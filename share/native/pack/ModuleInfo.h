// The name of the module a compiled module declaration (module-info.class) declares, read from
// the class file's bytes, and the name the Java runtime gives a plain jar on the module path.
#pragma once

#include <string>

#include "tstrings.h"

// Empty when the bytes are no module declaration that can be read.
std::string declaredModuleName(const std::string& classFile);

// The automatic module name of a jar file without a declaration: its file name without ".jar"
// and without a version ("-" and a digit, and what follows), every run of characters other
// than letters and digits a single dot, none at either end.
tstring automaticModuleName(const tstring& jarFileName);
