/*
 * Checks a finished .msi by reading its tables with msiinfo, unpacking its files with msiextract
 * and comparing both with what was meant to be installed. checkInstaller builds one
 * InstallerChecker and calls run(), which loads the tables into maps and then runs the checks over
 * them. The order matters: folders and components are needed to place files, placed files to judge
 * shortcuts, and the file comparison finds out whether the installed exe is signed before the
 * signature check asks. Problems are collected as findings; a tool that is not on PATH gives one
 * that is no refusal.
 */
#include "InstallerCheck.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImagePaths.h"
#include "MsiSource.h"
#include "PeHeaders.h"
#include "Process.h"
#include "Toolbox.h"

namespace {

using tstrings::quoted;

// A table's rows as msiinfo exports it: three lines of column names, types and keys, then a
// line per row, its columns between tabs.
typedef std::vector<tstring_array> Rows;

// The long name of a DefaultDir or FileName value: "short|long", and of "target:source" the
// target.
tstring longName(const tstring& value) {
    // Without a colon, find gives npos and substr keeps the whole value. "DEMO~1.EXE|Demo.exe"
    // gives "Demo.exe", and ".:Source" gives ".", which the folder walks below treat as no folder
    // of its own.
    const tstring target = value.substr(0, value.find(L':'));
    const size_t bar = target.find(L'|');
    return bar == tstring::npos ? target : target.substr(bar + 1);
}

// Meant for a single run(): the maps and findings fill up as it goes and are not cleared.
class InstallerChecker {
public:
    InstallerChecker(const tstring& msi, const tstring& shownAs, const tstring& imageDir,
                     const InstallerExpectations& expected, const tstring& scratch)
        : msi(msi), shownAs(shownAs), imageDir(imageDir), expected(expected), scratch(scratch) {}

    std::vector<Finding> run() {
        msiinfo = Process::findProgram(L"msiinfo");
        const tstring msiextract = Process::findProgram(L"msiextract");
        if (msiinfo.empty() || msiextract.empty()) {
            // Returning before the scratch folder is made leaves nothing to remove.
            add(false, L"cannot be checked here: msitools' msiinfo and msiextract are not on PATH",
                L"install msitools (apt-get install msitools) and check again");
            return findings;
        }
        FileTree::makeDirs(scratch);
        // Removes the tools' output on each way out from here, early returns and exceptions
        // included.
        const AtEndOfScope remove([&]() { FileTree::removeTree(scratch); });
        for (const tstring_array& row : table(L"Property")) {
            if (row.size() >= 2) {
                properties[row[0]] = row[1];
            }
        }
        // table() gives no rows both for a failed export and for an empty table, so a file that is
        // no installer ends here too.
        if (properties.empty()) {
            add(true, L"cannot be read as an installer: msiinfo finds no Property table",
                L"make it again with tarnwick-pack --msi");
            return findings;
        }
        // The columns used are the folder's key, its parent's key and DefaultDir. Rows with too
        // few columns are skipped, here and in the loops below, so that the indexing stays in
        // range.
        for (const tstring_array& row : table(L"Directory")) {
            if (row.size() >= 3) {
                directories[row[0]] = {row[1], longName(row[2])};
            }
        }
        // The third column is the folder the component installs to; a file reaches its folder only
        // through its component.
        for (const tstring_array& row : table(L"Component")) {
            if (row.size() >= 3) {
                componentDirectory[row[0]] = row[2];
            }
        }
        for (const tstring_array& row : table(L"File")) {
            const auto component =
                row.size() >= 3 ? componentDirectory.find(row[1]) : componentDirectory.end();
            // No value when the row is short, its component is unknown or the folder lies outside
            // the install folder. Such a file is not recorded, so a shortcut to it counts as
            // broken.
            const std::optional<tstring> folder =
                component == componentDirectory.end() ? std::nullopt : installed(component->second);
            if (folder) {
                // Lower case because Windows finds a file whatever the case of its name. The keys
                // added next keep their case, as Windows Installer identifiers are case-sensitive.
                installedFiles.insert(tstrings::toLower(join(*folder, longName(row[2]))));
                fileIds.insert(row[0]);
            }
        }
        if (imageDir.empty()) {
            // An installer made by the packager lies beside its image.
            const tstring beside =
                FileUtils::joinPath(FileUtils::dirName(msi), property(L"ProductName"));
            // With no such folder the path stays empty, and compareFiles stops after the
            // extraction test.
            imageDir = FileTree::isDirectory(beside) ? beside : tstring();
        }
        checkShortcuts();
        checkProduct();
        // Has to run before checkSignature, which reads the signedExe flag set here.
        compareFiles(msiextract);
        checkSignature();
        return findings;
    }

private:
    void add(bool refusal, const tstring& problem, const tstring& fix) {
        Finding finding;
        finding.refusal = refusal;
        finding.file = shownAs;
        finding.problem = problem;
        finding.fix = fix;
        findings.push_back(finding);
    }

    // Exports one table to NAME.idt in the scratch folder and splits it into rows. A failed export
    // gives no rows instead of an error, so a table the installer lacks, such as Shortcut, reads
    // as an empty one.
    Rows table(const wchar_t* name) {
        const tstring output = FileUtils::joinPath(scratch, tstring(name) + L".idt");
        Rows rows;
        if (runCheckTool(msiinfo, {L"export", msi, name}, output) != 0) {
            return rows;
        }
        const tstring_array lines =
            tstrings::split(tstrings::fromUtf8(FileTree::readBytes(output)), L"\n");
        // Skips the three header lines; an output with fewer lines gives no rows.
        for (size_t i = 3; i < lines.size(); ++i) {
            tstring line = lines[i];
            // Lines are split at LF, so a CR LF end leaves a CR that would otherwise stick to the
            // last column, such as a property's value.
            if (!line.empty() && line.back() == L'\r') {
                line.pop_back();
            }
            // The line end after the last row leaves an empty piece, which is no row.
            if (!line.empty()) {
                rows.push_back(tstrings::split(line, L"\t"));
            }
        }
        return rows;
    }

    // An empty folder stands for the install folder itself, so the name is used without a
    // separator.
    static tstring join(const tstring& folder, const tstring& name) {
        return folder.empty() ? name : folder + L"\\" + name;
    }

    // The folder's path below the install folder, or no value for a folder elsewhere.
    std::optional<tstring> installed(const tstring& directory) const {
        tstring path;
        tstring current = directory;
        // The bound ends a walk through parents that form a loop. A chain without one passes each
        // folder at most once, so the number of folders plus one last look at the key is enough.
        for (size_t depth = 0; depth < directories.size() + 1; ++depth) {
            // Tested before the lookup, so INSTALLDIR itself gives an empty path, which differs
            // from no value.
            if (current == L"INSTALLDIR") {
                return path;
            }
            const auto found = directories.find(current);
            // Also where a walk that misses INSTALLDIR ends: the root's empty parent key is not in
            // the map.
            if (found == directories.end()) {
                return std::nullopt;
            }
            if (found->second.second != L".") {
                path = join(found->second.second, path);
            }
            current = found->second.first;
        }
        return std::nullopt;
    }

    // The install folder's path as msiextract lays the files out: the names of its folders
    // from the top, without the root's and those that stand for their parent (".").
    tstring extractedInstallDir() const {
        // Walks from INSTALLDIR up to the root, putting each name in front of those found so far.
        // For a folder Demo below Programs below the root, the result is files/Programs/Demo in
        // the scratch folder.
        tstring_array names;
        tstring current = L"INSTALLDIR";
        for (size_t depth = 0; depth < directories.size(); ++depth) {
            const auto found = directories.find(current);
            // A folder without a parent is the root; stopping before its name is added keeps it
            // out of the path.
            if (found == directories.end() || found->second.first.empty()) {
                break;
            }
            if (found->second.second != L".") {
                names.insert(names.begin(), found->second.second);
            }
            current = found->second.first;
        }
        tstring path = FileUtils::joinPath(scratch, L"files");
        for (const tstring& name : names) {
            path = FileUtils::joinPath(path, name);
        }
        return path;
    }

    // Whether the installer installs the file a shortcut's target names: [#ID] (or [!ID]) by
    // its key, [DIRECTORY]NAME by its folder and name.
    bool installs(const tstring& target) const {
        // For "[#app]" the bracket closes at 5, and the three characters from 2 give the key
        // "app". For "[INSTALLDIR]Demo.exe" it closes at 11: the ten characters from 1 are the
        // folder's key, and the rest is the file name.
        const size_t close = target.find(L']');
        if (close == tstring::npos) {
            return false;
        }
        if (tstrings::startsWith(target, L"[#") || tstrings::startsWith(target, L"[!")) {
            return fileIds.count(target.substr(2, close - 2)) != 0;
        }
        // The folder goes through installed() and join() just as run() did for the files, so both
        // sides of the lookup are built alike. A folder outside the install folder has no value
        // and makes the answer false.
        const std::optional<tstring> folder = installed(target.substr(1, close - 1));
        return folder &&
               installedFiles.count(tstrings::toLower(join(*folder, target.substr(close + 1))));
    }

    void checkShortcuts() {
        for (const tstring_array& row : table(L"Shortcut")) {
            // The fifth column is the target, and the third, used in the message, is the
            // shortcut's name.
            if (row.size() < 5 || !tstrings::startsWith(row[4], L"[")) {
                continue; // an advertised shortcut names a feature
            }
            if (!installs(row[4])) {
                add(true,
                    L"its shortcut " + quoted(longName(row[2])) + L" (" + row[0] + L") names " +
                        quoted(row[4]) + L", which it does not install",
                    L"make the installer again with tarnwick-pack --msi");
            }
        }
    }

    // A missing property reads as empty text, so the comparisons in checkProduct report it like a
    // wrong value.
    tstring property(const wchar_t* name) const {
        const auto found = properties.find(name);
        return found == properties.end() ? tstring() : found->second;
    }

    // At the end of a packaging run the values must equal the expected ones. For an installer
    // checked on its own there is nothing to compare with, so the upgrade code is tested for its
    // form and the version against the file name.
    void checkProduct() {
        const tstring upgradeCode = property(L"UpgradeCode");
        const tstring version = property(L"ProductVersion");
        if (expected.known) {
            if (upgradeCode != expected.upgradeCode) {
                add(true,
                    L"has the upgrade code " + quoted(upgradeCode) + L", not " +
                        quoted(expected.upgradeCode) +
                        L", so it would not replace earlier versions",
                    L"make the installer again");
            }
            if (version != expected.productVersion) {
                add(true,
                    L"has the product version " + quoted(version) + L", not " +
                        quoted(expected.productVersion),
                    L"make the installer again");
            }
            return;
        }
        try {
            // A code that is accepted but comes back changed was not in the form Windows Installer
            // writes. The throw leads to the same finding as a code that is refused; its text is
            // not shown.
            if (checkedUpgradeCode(upgradeCode) != upgradeCode) {
                throw std::runtime_error("not in upper case between braces");
            }
        } catch (const std::exception&) {
            add(true,
                L"has the upgrade code " + quoted(upgradeCode) +
                    L", which is no GUID as Windows Installer writes it",
                L"make the installer again with tarnwick-pack --msi");
        }
        // NAME-VERSION.msi, as the packager names it.
        const tstring stem = FileUtils::stripSuffix(FileUtils::baseName(msi));
        // Matching the whole product name lets it contain hyphens: with the name My-App,
        // "My-App-2.0" leaves "2.0". A file renamed to something without this prefix is not
        // checked for its version.
        const tstring prefix = property(L"ProductName") + L"-";
        if (tstrings::startsWith(stem, prefix)) {
            try {
                const tstring fromName = msiProductVersion(stem.substr(prefix.size()));
                if (fromName != version) {
                    add(true,
                        L"has the product version " + quoted(version) + L", but its name says " +
                            quoted(stem.substr(prefix.size())) + L", whose product version is " +
                            quoted(fromName),
                        L"make the installer again with tarnwick-pack --msi");
                }
            } catch (const TwErrorBase&) {
                // A name that is not the packager's says nothing about the version.
            }
        }
    }

    // Files the installer installs and the image holds, byte for byte.
    void compareFiles(const tstring& msiextract) {
        const tstring files = FileUtils::joinPath(scratch, L"files");
        FileTree::makeDirs(files);
        // Extraction comes before the test for an image, because an installer that cannot be
        // unpacked is a finding even with nothing to compare.
        if (runCheckTool(msiextract, {L"-C", files, msi},
                         FileUtils::joinPath(scratch, L"msiextract.txt")) != 0) {
            add(true, L"cannot be read: msiextract cannot extract its files",
                L"make it again with tarnwick-pack --msi");
            return;
        }
        if (imageDir.empty()) {
            return;
        }
        const tstring installDir = extractedInstallDir();
        // Keyed by the lower-case path with backslashes, so that case and separators do not count
        // as differences. The value keeps the extracted spelling, which is needed to open the file
        // on a case-sensitive system.
        std::map<tstring, tstring> extracted;
        // If the folder is not there, the map stays empty and each file of the image is reported
        // as not installed.
        if (FileTree::isDirectory(installDir)) {
            for (const tstring& file : FileTree::listFiles(installDir)) {
                extracted[tstrings::toLower(imagePath(file))] = file;
            }
        }
        for (const tstring& file : FileTree::listFiles(imageDir)) {
            const auto found = extracted.find(tstrings::toLower(imagePath(file)));
            if (found == extracted.end()) {
                add(true, L"does not install " + imagePath(file) + L" of the image",
                    L"make the installer again from the image");
                continue;
            }
            const std::string bytes =
                FileTree::readBytes(FileUtils::joinPath(installDir, found->second));
            // The path is relative to the image, so this matches the exe named after the product
            // at the top of the image, not one in a subfolder. The extracted bytes are read, as
            // those are what gets installed.
            if (tstrings::toLower(file) == tstrings::toLower(property(L"ProductName") + L".exe")) {
                signedExe = readPeHeaders(bytes).signatureSize != 0;
            }
            if (bytes != FileTree::readBytes(FileUtils::joinPath(imageDir, file))) {
                add(true, L"installs " + imagePath(file) + L" with other bytes than the image's",
                    L"make the installer again from the image");
            }
            // Taking out what was matched leaves the files that the image does not have, which the
            // last loop reports.
            extracted.erase(found);
        }
        for (const auto& file : extracted) {
            add(true, L"installs " + imagePath(file.second) + L", which the image does not have",
                L"make the installer again from the image");
        }
    }

    // Signed when signing was asked: by the run, or, checked on its own, by the signed exe it
    // installs.
    void checkSignature() {
        // What the run asked for decides when it is known; otherwise a signed exe is taken as the
        // sign that the installer should be signed too.
        if (!(expected.known ? expected.signedInstaller : signedExe)) {
            return;
        }
        const tstring tool = Process::findProgram(L"osslsigncode");
        if (tool.empty()) {
            // Not a refusal: the missing tool says nothing about the installer itself.
            add(false, L"cannot have its signature checked here: osslsigncode is not on PATH",
                L"install osslsigncode (apt-get install osslsigncode) and check again");
            return;
        }
        uint32_t code = 0;
        switch (verifySignature(tool, msi, FileUtils::joinPath(scratch, L"verify.txt"), code)) {
        case Signature::Valid:
        // Passes like a valid signature; the findings here are for a signature that is absent or
        // no longer fits the bytes.
        case Signature::Unverified:
            break;
        case Signature::Unreadable:
            add(true,
                expected.known ? L"is not signed, though signing was asked for"
                               : L"is not signed, though the exe it installs is",
                L"sign the installer too");
            break;
        case Signature::Changed:
            add(true,
                L"has a signature that no longer matches its bytes: it was changed after signing",
                L"sign it again");
            break;
        }
    }

    const tstring msi;
    const tstring shownAs;
    // Stays false when there is no image to compare with, as compareFiles returns before it looks
    // at the exe.
    bool signedExe = false;
    // Not const like its neighbours, because run() may fill it with the folder found beside the
    // installer.
    tstring imageDir;
    const InstallerExpectations expected;
    const tstring scratch;
    tstring msiinfo;
    std::map<tstring, tstring> properties;
    std::map<tstring, std::pair<tstring, tstring>> directories; // id: parent, name
    std::map<tstring, tstring> componentDirectory;
    std::set<tstring> installedFiles; // lower case, below the install folder
    std::set<tstring> fileIds;
    std::vector<Finding> findings;
};

} // namespace

std::vector<Finding> checkInstaller(const tstring& msi, const tstring& shownAs,
                                    const tstring& imageDir, const InstallerExpectations& expected,
                                    const tstring& scratch) {
    return InstallerChecker(msi, shownAs, imageDir, expected, scratch).run();
}
