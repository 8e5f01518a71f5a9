// The POSIX half of the report: UTF-8 on the standard streams, lines ending as the host's do.
#include "PackReport.h"

#include <cstdio>
#include <unistd.h>

#include "tstrings.h"

PackReport::PackReport() : terminal(isatty(STDOUT_FILENO) != 0) {}

void PackReport::write(const tstring& text, bool toError) {
    tstring lines = tstrings::replace(text, L"\r\n", L"\n");
    FILE* stream = toError ? stderr : stdout;
    const std::string bytes = tstrings::toUtf8(lines);
    fwrite(bytes.data(), 1, bytes.size(), stream);
    fflush(stream);
}
