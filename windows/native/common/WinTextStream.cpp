// The Windows half of the text streams: a console is written in UTF-16.
#include "TextStream.h"

#include <io.h>

#include <algorithm>
#include <stdexcept>

#include "WinHeaders.h"
#include "tstrings.h"

namespace TextStream {

void write(FILE* stream, const std::string& utf8) {
    fflush(stream);
    const int fd = _fileno(stream);
    const HANDLE handle =
        fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // Text that cannot be converted still reaches the console, as its bytes.
        tstring text;
        try {
            text = tstrings::fromUtf8(utf8);
        } catch (const std::runtime_error&) {
            text.clear();
        }
        // A console takes a limited amount at once.
        const size_t chunk = 8192;
        bool written = !text.empty() || utf8.empty();
        for (size_t pos = 0; written && pos < text.size(); pos += chunk) {
            DWORD n = 0;
            written = WriteConsoleW(handle, text.data() + pos,
                                    static_cast<DWORD>(std::min(chunk, text.size() - pos)), &n,
                                    nullptr) != 0;
        }
        if (written) {
            return;
        }
    }
    fwrite(utf8.data(), 1, utf8.size(), stream);
    fflush(stream);
}

} // namespace TextStream
