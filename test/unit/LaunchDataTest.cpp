/*
 * Pins the memory layout of the launcher data block and the behaviour of the function table that
 * builds it. A Jvm is filled through its setters, makeLaunchData() turns it into a handle, and the
 * table first measures the block for that handle and then fills a buffer of exactly that size. The
 * block is contiguous: its header, pointer arrays and texts share one allocation, and the tests
 * check the pointers as offsets from its start. Failures come back as return values and log
 * records, not as exceptions.
 */
#include "JvmLauncher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ErrorHandling.h"
#include "TestSupport.h"

namespace {

// One free releases the header, the arrays and the texts together, because the pointers in the
// block lead into the same allocation.
typedef std::unique_ptr<JvmlLauncherData, decltype(&std::free)> Block;

Block blockOf(const Jvm& jvm, int* size) {
    return Block(makeLauncherData(launcherDataApi(), jvm.makeLaunchData(), size), &std::free);
}

// Offsets make the layout comparable between runs, as the address of the block changes. Both
// pointers must belong to the same block.
size_t offsetIn(const void* block, const void* p) {
    return static_cast<size_t>(static_cast<const char*>(p) - static_cast<const char*>(block));
}

// Pointer arrays in the block follow texts without padding, for example argv at offset 58, which
// is no multiple of 8. Copying the bytes avoids reading through a misaligned pointer.
template <class T>
T pointerAt(const void* array, size_t index) {
    T value;
    std::memcpy(&value, static_cast<const char*>(array) + index * sizeof(T), sizeof(T));
    return value;
}

// Fails the trace records that the layout walk writes, to see the table swallow the failure.
class FailingTraceAppender : public CapturingAppender {
public:
    void append(const LogRecord& record) override {
        // The record is stored before the throw, so it can still be inspected after the failure.
        CapturingAppender::append(record);
        // Other levels pass, which lets the ERROR record about the caught exception be written
        // through this same appender.
        if (record.levelName == L"TRACE") {
            throw std::runtime_error("appender failed");
        }
    }
};

} // namespace

TEST(LaunchData, WorkedExampleLayout) {
    Jvm jvm;
    jvm.setJvmLibPath(L"C:\\rt\\bin\\jli.dll")
        .appendArg(L"C:\\A\\A.exe")
        .appendArg(L"-jar")
        .appendArg(L"a.jar")
        .appendEnv(L"PATH", L"C:\\A");
    int size = 0;
    const Block block = blockOf(jvm, &size);
    ASSERT_TRUE(block);
    // The sum is 40 for the header, 18 for the library path, 32 for four argv pointers, 11 + 5 + 6
    // for the arguments, 8 + 10 for the name array and "PATH", and 8 + 10 for the value array and
    // its text. Wide characters take two bytes each.
    EXPECT_EQ(size, 148);
    const JvmlLauncherData* data = block.get();
    EXPECT_EQ(offsetIn(data, data->libPath), 40u);
    EXPECT_STREQ(data->libPath, "C:\\rt\\bin\\jli.dll");
    EXPECT_EQ(data->argc, 3);
    EXPECT_EQ(data->envCount, 1);
    EXPECT_EQ(offsetIn(data, data->argv), 58u);
    const size_t argOffsets[] = {90, 101, 106};
    const char* argTexts[] = {"C:\\A\\A.exe", "-jar", "a.jar"};
    for (size_t i = 0; i < 3; ++i) {
        const char* arg = pointerAt<const char*>(data->argv, i);
        EXPECT_EQ(offsetIn(data, arg), argOffsets[i]);
        EXPECT_STREQ(arg, argTexts[i]);
    }
    // argv ends with a null pointer that argc does not count, hence four pointers for three
    // arguments.
    EXPECT_EQ(pointerAt<const char*>(data->argv, 3), nullptr);
    // The environment arrays have no such terminator: the single pointer at 112 is followed at
    // once by its text at 120, so readers must rely on envCount.
    EXPECT_EQ(offsetIn(data, data->envNames), 112u);
    EXPECT_EQ(offsetIn(data, pointerAt<const wchar_t*>(data->envNames, 0)), 120u);
    EXPECT_STREQ(pointerAt<const wchar_t*>(data->envNames, 0), L"PATH");
    EXPECT_EQ(offsetIn(data, data->envValues), 130u);
    EXPECT_EQ(offsetIn(data, pointerAt<const wchar_t*>(data->envValues, 0)), 138u);
    EXPECT_STREQ(pointerAt<const wchar_t*>(data->envValues, 0), L"C:\\A");
}

TEST(LaunchData, WithoutVariablesTheBlockEndsAfterTheArguments) {
    Jvm jvm;
    jvm.setJvmLibPath(L"jli.dll").appendArg(L"x").appendArg(L"");
    int size = 0;
    const Block block = blockOf(jvm, &size);
    ASSERT_TRUE(block);
    // 40 + "jli.dll\0" + 3 pointers + "x\0" + "\0"
    EXPECT_EQ(size, 40 + 8 + 24 + 2 + 1);
    EXPECT_EQ(block->envCount, 0);
    // With no variables both arrays are empty and point just past the last byte, so they must not
    // be read.
    EXPECT_EQ(offsetIn(block.get(), block->envNames), static_cast<size_t>(size));
    EXPECT_EQ(offsetIn(block.get(), block->envValues), static_cast<size_t>(size));
}

TEST(LaunchData, OnlyTheExactSizeIsAccepted) {
    Jvm jvm;
    jvm.setJvmLibPath(L"C:\\rt\\bin\\jli.dll").appendArg(L"a").appendEnv(L"N", L"V");
    const LauncherDataApi* api = jvmLauncherGetAPI();
    EXPECT_EQ(api, launcherDataApi());
    LaunchDataHandle h = jvm.makeLaunchData();
    const int size = api->getJvmlLauncherDataSize(h);
    ASSERT_GT(size, 0);
    // The extra byte gives the size + 1 call memory that really is that large, so its refusal is
    // about the size alone.
    std::vector<char> buffer(size + 1);
    EXPECT_EQ(api->initJvmlLauncherData(h, buffer.data(), size + 1), nullptr);
    EXPECT_EQ(api->initJvmlLauncherData(h, buffer.data(), size - 1), nullptr);
    // The refused calls leave the handle usable, and a successful fill returns the start of the
    // caller's own buffer.
    EXPECT_EQ(api->initJvmlLauncherData(h, buffer.data(), size),
              reinterpret_cast<JvmlLauncherData*>(buffer.data()));
    api->closeHandle(h);
}

TEST(LaunchData, ANullHandleIsMeasuredAsNothingAndFillsNothing) {
    const LauncherDataApi* api = jvmLauncherGetAPI();
    char buffer[64] = "untouched";
    // Zero means there is nothing to measure, as opposed to the -1 reported when measuring fails.
    EXPECT_EQ(api->getJvmlLauncherDataSize(nullptr), 0);
    EXPECT_EQ(api->initJvmlLauncherData(nullptr, buffer, sizeof(buffer)), nullptr);
    EXPECT_STREQ(buffer, "untouched");
    api->closeHandle(nullptr);
}

TEST(LaunchData, TableOperationsLetNoExceptionOut) {
    Jvm jvm;
    jvm.setJvmLibPath(L"jli.dll").appendArg(L"a");
    LaunchDataHandle h = jvm.makeLaunchData();
    FailingTraceAppender failing;
    {
        const ScopedAppender scope(&failing);
        const LauncherDataApi* api = launcherDataApi();
        char buffer[256];
        // The trace record written while measuring throws inside the call, which turns the
        // exception into -1.
        EXPECT_EQ(api->getJvmlLauncherDataSize(h), -1);
        EXPECT_EQ(api->initJvmlLauncherData(h, buffer, 60), nullptr);
        EXPECT_EQ(makeLauncherData(api, jvm.makeLaunchData(), nullptr), nullptr);
        // launch() is a member of Jvm and not a table operation, so here the failure does reach
        // the caller as an exception.
        EXPECT_THROW(jvm.launch(), TwErrorBase);
        api->closeHandle(h);
    }
    std::vector<tstring> errors;
    for (const auto& r : failing.records) {
        if (r.levelName == L"ERROR") {
            errors.push_back(r.functionName + L": " + r.message);
        }
    }
    // Only the first two errors are pinned, since the later calls run under the same appender and
    // may report as well.
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              L"getJvmlLauncherDataSize: Exception with message 'appender failed' caught");
    EXPECT_EQ(errors[1], L"initJvmlLauncherData: Exception with message 'appender failed' caught");
}

TEST(LaunchData, MeasuringAndFillingAreTraced) {
    Jvm jvm;
    jvm.setJvmLibPath(L"jli.dll").appendArg(L"a");
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    const Block block = blockOf(jvm, nullptr);
    ASSERT_TRUE(block);
    std::vector<tstring> lines = capture.lines();
    // Filling measures the block again before writing, so the size shows up twice. It is 40 + 8
    // for "jli.dll" + 16 for two argv pointers + 2 for "a", which gives 66.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"TRACE: Need 66 bytes for JvmlLauncherData buffer");
    EXPECT_EQ(lines[1], L"TRACE: Need 66 bytes for JvmlLauncherData buffer");
    EXPECT_EQ(lines[2], (tstrings::Builder() << "TRACE: Initialized 66 bytes at "
                                             << static_cast<const void*>(block.get()) << " address")
                            .text());
}

TEST(LaunchData, ArgumentsAreInTheAnsiCodePageAndTheLibraryPathInUtf8) {
    Jvm jvm;
    jvm.setJvmLibPath(L"C:\\r\u00e4\\jli.dll").appendArg(L"\u00e4");
    const Block block = blockOf(jvm, nullptr);
    ASSERT_TRUE(block);
    EXPECT_STREQ(block->libPath, "C:\\r\xc3\xa4\\jli.dll");
    // The expected bytes are computed because they depend on the code page of the machine, while
    // the UTF-8 form of the same letter in the library path is always C3 A4.
    EXPECT_EQ(std::string(pointerAt<const char*>(block->argv, 0)), tstrings::toAcp(L"\u00e4"));
}
