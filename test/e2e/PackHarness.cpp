/*
 * Lays out the input files for a packaging run, runs tarnwick-pack.exe on them and reads back the
 * exe it made. A test creates a PackInputs, adjusts its args() through with or replacing, and
 * hands the list to pack. After a successful run, launchedArgs starts the packaged exe and returns
 * what the runtime recorded, while the resource and version readers look into the exe file itself.
 * The inputs and the image live in the temporary folder of PackInputs, so that object must stay
 * alive as long as its image is used.
 */
#include "PackHarness.h"

#include "ZipFixture.h"

PackInputs::PackInputs() {
    writeJar(jar, "Manifest-Version: 1.0\r\nMain-Class: hello.Main\r\n\r\n");
    writeFile(libs + L"\\a.jar", "a");
    writeFile(libs + L"\\sub dir\\b.jar", "b");
    writeFile(libs + L"\\notes.txt", "not a jar");
    // A plain jar on the module path is the automatic module named after it: app.
    writeFile(mods + L"\\app.jar",
              zipArchive({{"app/Main.class", std::string("\xCA\xFE\xBA\xBE", 4) + "class"}}));
    copyFile(binDir() + L"\\jli.dll", runtime + L"\\bin\\jli.dll");
    copyFile(binDir() + L"\\jvm.dll", runtime + L"\\bin\\server\\jvm.dll");
    copyFile(binDir() + L"\\splashscreen.dll", runtime + L"\\bin\\splashscreen.dll");
    // With the three DLLs above, the runtime holds 62 files.
    for (int i = 0; i < 59; ++i) {
        writeFile(runtime + L"\\lib\\file" + std::to_wstring(i) + L".txt", "x");
    }
}

// Each option is followed by its value, so options stand at even positions. replacing walks the
// list in twos and depends on that.
tstring_array PackInputs::args() const {
    return {L"--name",        L"Hello",
            L"--jar",         jar,
            L"--lib-dir",     libs,
            L"--main-class",  L"hello.Main",
            L"--runtime",     runtime,
            L"--output",      output,
            L"--version",     L"1.4.2",
            L"--vendor",      L"Example Ltd",
            L"--description", L"Hello viewer",
            L"--copyright",   L"(c) 2026 Example Ltd",
            L"--java-option", L"-Xmx512m",
            L"--java-option", L"-Dgreeting=a b",
            L"--default-arg", L"--verbose",
            L"--default-arg", L"two words"};
}

RunResult pack(const tstring_array& args) {
    RunOptions options;
    options.args = args;
    options.detached = true;
    // A value set in the tester's own environment must not change the output that tests compare
    // word for word.
    options.remove(L"TARNWICK_DEBUG");
    return runProcess(binDir() + L"\\tarnwick-pack.exe", options);
}

tstring_array with(tstring_array args, const tstring_array& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Both lists are walked in twos, so a value that reads like an option is not matched. {--version,
// 2.0} overwrites 1.4.2 where it stands, while {--icon, x.ico} matches nothing and goes to the
// end. A flag without a value, such as --console, would shift the pairs and belongs in with
// instead.
tstring_array replacing(tstring_array args, const tstring_array& options) {
    for (size_t i = 0; i + 1 < options.size(); i += 2) {
        bool replaced = false;
        for (size_t j = 0; j + 1 < args.size(); j += 2) {
            if (args[j] == options[i] && args[j] != L"--java-option") {
                args[j + 1] = options[i + 1];
                replaced = true;
            }
        }
        if (!replaced) {
            args.push_back(options[i]);
            args.push_back(options[i + 1]);
        }
    }
    return args;
}

std::vector<std::string> launchedArgs(const PackInputs& in, bool pathListsAppDir) {
    const tstring record = in.dir / L"record.txt";
    // The same image may be started several times, and a record left from an earlier start would
    // be counted with this one.
    DeleteFileW(record.c_str());
    RunOptions options;
    options.remove(L"TARNWICK_DEBUG").remove(L"STANDIN_ACTION").remove(L"STANDIN_SLEEP_MS");
    options.set(L"STANDIN_RECORD", record);
    options.set(L"PATH",
                pathListsAppDir ? systemPath() + L";" + in.image + L"\\app" : systemPath());
    const RunResult r = runProcess(in.exe(), options);
    EXPECT_EQ(r.exitCode, 0u) << r.stderrText;
    EXPECT_TRUE(r.boxes.empty());
    const auto records = readRecords(record);
    // Only a single record is read; otherwise the caller gets an empty list next to the reported
    // failure.
    if (records.size() != 1) {
        ADD_FAILURE() << "the runtime was started " << records.size() << " times";
        return {};
    }
    return recordedArgs(records[0]);
}

std::string resourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) {
        return std::string();
    }
    // The locked pointer leads into the loaded module, so the bytes are copied out. The explicit
    // size keeps zero bytes inside the resource.
    return std::string(static_cast<const char*>(LockResource(LoadResource(module, found))),
                       SizeofResource(module, found));
}

namespace {

BOOL CALLBACK countName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

} // namespace

int resourceCount(HMODULE module, LPCWSTR type) {
    int count = 0;
    // When the module has no resource of this type the callback is not called, and count stays 0.
    EnumResourceNamesW(module, type, &countName, reinterpret_cast<LONG_PTR>(&count));
    return count;
}

std::vector<char> versionInfo(const tstring& exe) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    EXPECT_GT(size, 0u) << utf8(exe);
    std::vector<char> info(size);
    EXPECT_TRUE(size == 0 || GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    return info;
}

std::wstring versionString(const std::vector<char>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
        return L"(missing)";
    }
    return value;
}

std::vector<DWORD> fixedVersionNumbers(const std::vector<char>& info) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // versionInfo gives an empty vector for an exe without a version block, which leaves nothing
    // to query.
    if (info.empty() ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
        return {};
    }
    return {fixed->dwSignature, fixed->dwFileVersionMS, fixed->dwFileVersionLS,
            fixed->dwProductVersionMS, fixed->dwProductVersionLS};
}
