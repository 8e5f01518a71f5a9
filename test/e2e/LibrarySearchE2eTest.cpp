// Libraries planted where others may write: beside the exe (an image unpacked into a Downloads
// folder) and in the current folder. Every planted copy marks where it was loaded from; none
// may be taken for the runtime's, the application's or the system's library, on either road,
// with either launcher, while the application's own libraries in app\ still load.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Harness.h"
#include "SysInfo.h"
#include "TestSupport.h"
#include "tstrings.h"

namespace {

// The names a load looks for: the runtime launcher library's import, the application library
// and its import, and a system library the JVM loads by name.
const wchar_t* const plantedNames[] = {L"twrtdep.dll", L"twnative.dll", L"twappdep.dll",
                                       L"dbghelp.dll", L"jvm.dll"};

tstring built(const tstring& name) {
    return binDir() + L"\\librarysearch\\" + name;
}

struct PlantedImage : Image {
    PlantedImage(const tstring& launcher, const tstring& cwd)
        : Image(L"App.exe", L"image", launcher) {
        cfg("[Application]\napp.mainclass=M\n");
        withRuntime();
        copyFile(built(L"jlidep.dll"), runtimeDir() + L"\\bin\\jli.dll");
        copyFile(built(L"twrtdep.dll"), runtimeDir() + L"\\bin\\twrtdep.dll");
        copyFile(built(L"twnative.dll"), appDir() + L"\\twnative.dll");
        copyFile(built(L"twappdep.dll"), appDir() + L"\\twappdep.dll");
        for (const tstring& dir : {root(), cwd}) {
            for (const wchar_t* name : plantedNames) {
                copyFile(built(L"twrtdep.dll"), dir + L"\\" + name);
            }
        }
    }
};

std::vector<std::string> lowerLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(utf8(tstrings::toLower(utf16(text.substr(start, end - start)))));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string lower(const tstring& text) {
    return utf8(tstrings::toLower(text));
}

} // namespace

class LibrarySearchE2e : public DisplayTest {};

TEST_F(LibrarySearchE2e, NoPlantedLibraryLoadsAndTheApplicationsOwnDo) {
    for (const wchar_t* launcher : {L"launcher.exe", L"launcher-console.exe"}) {
        for (const bool inProcess : {true, false}) {
            SCOPED_TRACE(utf8(launcher) + (inProcess ? " in process" : " relaunch"));
            const TempDir cwd(L"plantedcwd");
            const PlantedImage image(launcher, cwd.path());
            RunOptions options = image.options(inProcess);
            options.workingDir = cwd.path();
            options.set(L"STANDIN_LOADS", cwd / L"loads.txt");
            // By name, as the application's code finds its library through PATH.
            options.set(L"STANDIN_LOAD", L"twnative.dll;dbghelp.dll");
            const RunResult r = image.run(options);
            ASSERT_EQ(r.exitCode, 0u) << r.stderrText;
            const std::vector<Record> records = image.records();
            ASSERT_EQ(records.size(), 1u);
            const Record& record = records[0];
            EXPECT_EQ(record.at("runtime_dependency"), "1");
            EXPECT_EQ(lower(utf16(record.at("load0"))), lower(image.appDir() + L"\\twnative.dll"));
            EXPECT_EQ(lower(utf16(record.at("load1"))),
                      lower(SysInfo::getSystemDir() + L"\\dbghelp.dll"));
            // Only the marks of the runtime's own library and the application library's own
            // dependency, each from its folder.
            const std::vector<std::string> expected = {
                lower(image.appDir() + L"\\twappdep.dll"),
                lower(image.runtimeDir() + L"\\bin\\twrtdep.dll")};
            EXPECT_EQ(lowerLines(readFile(cwd / L"loads.txt")), expected);
        }
    }
}
