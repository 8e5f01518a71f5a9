/*
 * Checks how error texts are put together and how errors end up in the log. Message parts are
 * joined first, then system or CRT descriptions are added, and a thrown error gets the place that
 * raised it as a prefix, which bareMessage() leaves out. The later tests install a capturing
 * appender for their scope and read the records that swallowed exceptions and scope guards leave
 * there.
 */
#include "ErrorHandling.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "TestSupport.h"
#include "Toolbox.h"
#include "WinHeaders.h"

TEST(Errors, JoinMessages) {
    // Both parts are trimmed, and an empty one drops out together with the separator. A full stop
    // is added only where the first part does not already end in punctuation: "a \t\r\n" and "  x
    // \n" become "a. x", while "a;" and "x" become "a; x".
    struct Case {
        std::string a, b, expected;
    } cases[] = {
        {"Open failed", "System error", "Open failed. System error"},
        {"Open failed.", "x", "Open failed. x"},
        {"Open failed:", "x", "Open failed: x"},
        {"a;", "x", "a; x"},
        {"a,", "x", "a, x"},
        {"a!", "x", "a! x"},
        {"a?", "x", "a? x"},
        {"a \t\r\n", "  x \n", "a. x"},
        {"a", " \t\n", "a"},
        {"a.", "   ", "a."},
        {"  ", " x ", "x"},
        {"", "", ""},
        {" ", "\n", ""},
        {"caf\xc3\xa9", "x", "caf\xc3\xa9. x"}, // bytes above 127 are not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinMessages(c.a, c.b), c.expected) << "[" << c.a << "] [" << c.b << "]";
    }
}

TEST(Errors, LocationPrefixUsesFileNameOnly) {
    struct Case {
        const char* file;
        std::string expected;
    } cases[] = {
        {"C:\\src\\Foo.cpp", "Foo.cpp(87) at FileUtils::toAbsolutePath(): X"},
        {"/src/native/Foo.cpp", "Foo.cpp(87) at FileUtils::toAbsolutePath(): X"},
        {"Foo.cpp", "Foo.cpp(87) at FileUtils::toAbsolutePath(): X"},
    };
    for (const auto& c : cases) {
        // The return type and the parameters are cut from the signature, which leaves
        // "FileUtils::toAbsolutePath()" in the prefix.
        const SourceLocation location{c.file, "tstring FileUtils::toAbsolutePath(const tstring&)",
                                      87};
        const TwError<std::runtime_error> error(std::runtime_error("X"), location);
        EXPECT_EQ(std::string(error.what()), c.expected);
        EXPECT_STREQ(error.bareMessage(), "X");
    }
}

TEST(Errors, ThrowErrorCarriesTheRaisingSite) {
    int line = 0;
    try {
        // THROW_ERROR must stay on the very next line, or the expected line number no longer fits.
        line = __LINE__ + 1;
        THROW_ERROR(tstrings::Builder() << L"caf\u00e9 " << 42);
    } catch (const TwErrorBase& e) {
        EXPECT_STREQ(e.bareMessage(), "caf\xc3\xa9 42");
        // The reference cast throws std::bad_cast unless the error is also a std::runtime_error,
        // so it checks the type THROW_ERROR raises as well.
        const std::string what = dynamic_cast<const std::runtime_error&>(e).what();
        EXPECT_EQ(
            what,
            "ErrorsTest.cpp(" + std::to_string(line) +
                ") at Errors_ThrowErrorCarriesTheRaisingSite_Test::TestBody(): caf\xc3\xa9 42");
    }
}

TEST(Errors, RealSystemErrorGivesCodeAndTrimmedDescription) {
    const tstring missing = L"C:\\no\\such\\library-tw.dll";
    ASSERT_EQ(LoadLibraryW(missing.c_str()), nullptr);
    // Taken right after the failed load, because later calls on this thread may overwrite the last
    // error.
    const DWORD code = GetLastError();
    ASSERT_EQ(code, 126u);
    const SysError error(tstrings::Builder() << "LoadLibraryW(" << missing << ") failed",
                         reinterpret_cast<const void*>(&LoadLibraryW), code);
    const std::string text = error.what();
    const std::string head = "LoadLibraryW(C:\\no\\such\\library-tw.dll) failed. System error "
                             "[126](system error 126 (";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    ASSERT_EQ(text.substr(text.size() - 2), "))");
    // The head opens two brackets and the text ends by closing them, so cutting both off leaves
    // only the system's description.
    const std::string description = text.substr(head.size(), text.size() - head.size() - 2);
    ASSERT_FALSE(description.empty());
    // System descriptions usually end in a full stop and a line break, which would otherwise land
    // in the middle of the composed sentence.
    EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << description;
    EXPECT_NE(description.back(), '.');
    EXPECT_NE(description.back(), ' ');

    const TwError<SysError> wrapped(error, TW_SOURCE_LOCATION);
    EXPECT_EQ(std::string(wrapped.bareMessage()), text);
    EXPECT_EQ(std::string(wrapped.what()).find("ErrorsTest.cpp("), 0u);
    EXPECT_EQ(std::string(wrapped.what()).substr(std::string(wrapped.what()).size() - text.size()),
              text);
}

TEST(Errors, UnknownCodeHasNoDescription) {
    // 0x2FFFFFFF is 805306367 in decimal. It has bit 29 set, which Windows keeps for
    // application-defined codes, so the system has no text for it.
    EXPECT_EQ(SysError::systemErrorText(0x2FFFFFFF, nullptr),
              L"system error 805306367 (No description available)");
    const SysError error(tstrings::Builder() << "X failed",
                         reinterpret_cast<const void*>(&LoadLibraryW), 0x2FFFFFFF);
    EXPECT_STREQ(error.what(),
                 "X failed. System error [805306367](system error 805306367 (No description "
                 "available))");
}

TEST(Errors, AddressOutsideAnyModuleWarnsAndDropsTheDescription) {
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    // A local variable lies on the stack and so in no loaded module. The lookup by address fails,
    // which costs the description and gives a warning, but the code 5 stays in the text.
    int onStack = 0;
    const SysError error(tstrings::Builder() << "X failed", &onStack, 5);
    EXPECT_STREQ(error.what(), "X failed. System error [5]");
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].levelName, L"WARNING");
    EXPECT_TRUE(
        tstrings::startsWith(capture.records[0].message, L"GetModuleHandleEx() failed for "));
    EXPECT_TRUE(tstrings::endsWith(capture.records[0].message, L" address."));
}

TEST(Errors, TryAndLogSwallowsAndLogsEverything) {
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    bool continued = false;
    // An int is no std::exception, so there is no message to log and the fixed text is expected;
    // the second statement logs the full what(), location prefix included.
    TRY_AND_LOG(throw 42);
    TRY_AND_LOG(THROW_ERROR(tstrings::Builder() << L"path C:\\Caf\u00e9"));
    continued = true;
    EXPECT_TRUE(continued);
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.records[0].levelName, L"ERROR");
    EXPECT_EQ(capture.records[0].message, L"Unknown exception caught");
    EXPECT_EQ(capture.records[0].fileName, L"ErrorsTest.cpp");
    EXPECT_EQ(capture.records[1].levelName, L"ERROR");
    EXPECT_TRUE(tstrings::startsWith(capture.records[1].message,
                                     L"Exception with message 'ErrorsTest.cpp("));
    EXPECT_TRUE(tstrings::endsWith(capture.records[1].message, L"(): path C:\\Caf\u00e9' caught"));
}

TEST(Errors, ScopeGuardRunsOnEveryExitAndLogsItsFailure) {
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    int runs = 0;
    try {
        const AtEndOfScope guard([&runs]() { ++runs; });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    {
        // This guard fails in its own clean-up. An exception leaving a destructor would end the
        // program, so it has to be logged instead, and it gives the only record; the first guard
        // ran during unwinding without a failure.
        const AtEndOfScope guard([&runs]() {
            ++runs;
            THROW_ERROR("clean-up failed");
        });
    }
    EXPECT_EQ(runs, 2);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_TRUE(tstrings::endsWith(capture.records[0].message, L"clean-up failed' caught"));
}

TEST(Errors, CrtErrorTextFollowsErrno) {
    // Set directly before the call, since other CRT calls in between could change errno.
    errno = ENOENT;
    EXPECT_EQ(crtErrorText(), "No such file or directory");
}
