// The POSIX half of the text streams: a terminal takes UTF-8 as it is.
#include "TextStream.h"

namespace TextStream {

void write(FILE* stream, const std::string& utf8) {
    fwrite(utf8.data(), 1, utf8.size(), stream);
    fflush(stream);
}

} // namespace TextStream
