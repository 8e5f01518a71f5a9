// The error classes of the launcher, their message composition and the catch-and-log helpers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tstrings.h"

struct SourceLocation {
    const char* file;
    const char*
        function; // as the compiler decorates it; printed without return type and parameters
    int32_t line;
};

#define TW_SOURCE_LOCATION (SourceLocation{__FILE__, __PRETTY_FUNCTION__, __LINE__})

class TwErrorBase {
public:
    virtual const char* bareMessage() const noexcept = 0;

protected:
    ~TwErrorBase() = default;
};

// "File.cpp(87) at Ns::function(): " for a location.
std::string locationPrefix(const SourceLocation& location);

template <class T>
class TwError : public TwErrorBase, public T {
public:
    TwError(const T& error, const SourceLocation& location)
        : T(error), message(locationPrefix(location) + error.what()) {}

    const char* bareMessage() const noexcept override { return T::what(); }
    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

unsigned long lastSystemError(); // GetLastError(), kept out of this header's interface

class SysError : public std::runtime_error {
public:
    SysError(const tstrings::Builder& message, const void* failedFunction,
             unsigned long errorCode = lastSystemError(), const char* label = "System error");

    static tstring systemErrorText(unsigned long errorCode, const void* module);
};

std::string joinMessages(const std::string& a, const std::string& b);

// Never raise: they run while a failure is handled.
void logCaughtError(const SourceLocation& location, const std::runtime_error& error);
void logUnknownError(const SourceLocation& location);

// The CRT's text for the current errno; empty when it has none.
std::string crtErrorText();

inline TwError<std::runtime_error> makeTwError(const std::string& utf8, const SourceLocation& loc) {
    return TwError<std::runtime_error>(std::runtime_error(utf8), loc);
}
inline TwError<std::runtime_error> makeTwError(const char* utf8, const SourceLocation& loc) {
    return makeTwError(std::string(utf8), loc);
}
inline TwError<std::runtime_error> makeTwError(const tstrings::Builder& message,
                                               const SourceLocation& loc) {
    return makeTwError(message.utf8(), loc);
}
inline TwError<SysError> makeTwError(const SysError& error, const SourceLocation& loc) {
    return TwError<SysError>(error, loc);
}

#define THROW_ERROR(error) throw makeTwError((error), TW_SOURCE_LOCATION)

template <class Function>
const void* functionAddress(Function function) {
    return reinterpret_cast<const void*>(function);
}

// One line per failed Windows call: the error code is read before anything else can change
// it, and the raising site is the calling line. message is a chain for tstrings::Builder.
#define THROW_LAST_ERROR(function, message)                                                        \
    do {                                                                                           \
        const unsigned long lastError_ = lastSystemError();                                        \
        THROW_ERROR(                                                                               \
            SysError(tstrings::Builder() << message, functionAddress(function), lastError_));      \
    } while (0)

#define THROW_LAST_ERROR_IF(condition, function, message)                                          \
    do {                                                                                           \
        if (condition) {                                                                           \
            THROW_LAST_ERROR(function, message);                                                   \
        }                                                                                          \
    } while (0)

#define TRY_AND_LOG(statement)                                                                     \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
        } catch (const std::runtime_error& e_) {                                                   \
            logCaughtError(TW_SOURCE_LOCATION, e_);                                                \
        } catch (...) {                                                                            \
            logUnknownError(TW_SOURCE_LOCATION);                                                   \
        }                                                                                          \
    } while (0)
