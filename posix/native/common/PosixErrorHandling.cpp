// The POSIX half of the errors: errno values and their descriptions.
#include "ErrorHandling.h"

#include <cerrno>
#include <cstring>

// Ask for it right after the failing call, since a later library call may overwrite errno.
unsigned long lastSystemError() {
    return static_cast<unsigned long>(errno);
}

// The unnamed second argument is not used here.
tstring SysError::systemErrorText(unsigned long errorCode, const void*) {
    return (tstrings::Builder() << "system error " << static_cast<uint32_t>(errorCode) << " ("
                                << std::string(strerror(static_cast<int>(errorCode))) << ")")
        .text();
}

// With code 2 and label "open", the part joined to the message starts "open [2](system error 2 (".
SysError::SysError(const tstrings::Builder& message, const void*, unsigned long errorCode,
                   const char* label)
    : std::runtime_error(joinMessages(
          message.utf8(), std::string(label) + " [" +
                              std::to_string(static_cast<uint32_t>(errorCode)) + "](" +
                              tstrings::toUtf8(systemErrorText(errorCode, nullptr)) + ")")) {}

// Describes errno as it stands at the call.
std::string crtErrorText() {
    return strerror(errno);
}
