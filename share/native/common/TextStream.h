// Text written to a standard C stream, which may be a file, a pipe or a console.
#pragma once

#include <cstdio>
#include <string>

namespace TextStream {

// Writes the UTF-8 text and flushes the stream. A console gets it as UTF-16: it would show the
// bytes in its own code page.
void write(FILE* stream, const std::string& utf8);

} // namespace TextStream
