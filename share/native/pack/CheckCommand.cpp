/*
 * Runs the checks of an image folder or an installer and decides what their findings mean.
 * runCheckCommand takes a path from the command line and fails on any finding. checkMadeImage and
 * checkMadeInstaller belong to a packaging run: they fill the expectations from its options and
 * fail only on findings marked as refusals, passing the others on as warnings. checkImage and
 * checkInstaller do the checking itself.
 */
#include "CheckCommand.h"

#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "Installer.h"
#include "InstallerCheck.h"
#include "MsiSource.h"
#include "SysInfo.h"

namespace {

using tstrings::quoted;

// Each finding a line; a failure when there are any.
void reportFindings(const tstring& path, const std::vector<Finding>& findings, const wchar_t* what,
                    const wchar_t* fine) {
    PackReport report;
    // All findings are written before the error is raised, as the error gives only their number.
    for (const Finding& finding : findings) {
        report.line(findingLine(finding));
    }
    if (!findings.empty()) {
        THROW_ERROR(tstrings::Builder()
                    << "The " << what << " " << quoted(path) << " has "
                    << static_cast<uint64_t>(findings.size())
                    << (findings.size() == 1 ? " finding" : " findings")
                    << ", each a line above: it may not start on a clean Windows");
    }
    report.line(L"The " + tstring(what) + L" " + quoted(path) + L" has no findings: " + fine);
}

// Findings that stop the run; the rest are warnings.
void refuseOrWarn(const std::vector<Finding>& findings, const wchar_t* what, PackReport& report) {
    // Refusals are gathered into one error instead of stopping at the first, so the user sees them
    // all and the warnings are reported too.
    tstring refusals;
    for (const Finding& finding : findings) {
        if (finding.refusal) {
            refusals += L"\n" + findingLine(finding);
        } else {
            report.warning(findingLine(finding));
        }
    }
    if (!refusals.empty()) {
        THROW_ERROR(tstrings::Builder()
                    << "The " << what << " would not start on a clean Windows:" << refusals);
    }
}

} // namespace

void runCheckCommand(const PackOptions& options) {
    const tstring path =
        FileUtils::stripTrailingSeparators(FileUtils::toAbsolutePath(options.check));
    // The ending counts in any case, and only for a file: a folder named x.msi is checked as an
    // image.
    if (FileTree::isFile(path) && tstrings::endsWith(tstrings::toLower(path), L".msi")) {
        // The scratch path lies beside the installer, and the process id in its name keeps two
        // checks running at once apart.
        const tstring scratch = FileUtils::joinPath(
            FileUtils::dirName(path),
            (tstrings::Builder() << ".tw-" << SysInfo::processId() << checkScratchSuffix).text());
        // Only the path comes from the options here, so the expectations keep their defaults,
        // unlike those of a packaging run.
        reportFindings(path,
                       checkInstaller(path, FileUtils::baseName(path), tstring(),
                                      InstallerExpectations(), scratch),
                       L"installer", L"it should install an image that starts");
        return;
    }
    if (!FileTree::isDirectory(path)) {
        THROW_ERROR(tstrings::Builder() << "The image folder " << quoted(path)
                                        << " does not exist or is not a folder, nor is it an "
                                           "installer (.msi): check --check");
    }
    reportFindings(path, checkImage(path, ImageExpectations()), L"image",
                   L"it should start on a clean 64-bit Windows 10 or 11");
}

void checkMadeImage(const PackPlan& plan, const RunFolder& run, PackReport& report) {
    const PackOptions& options = plan.options;
    ImageExpectations expected;
    // Marks the expectations as filled in from the run's options.
    expected.known = true;
    expected.name = options.name;
    expected.console = plan.consoleLauncher;
    expected.signedExe = signing(options);
    expected.scratchFile = run.scratchPath(L"check");
    refuseOrWarn(checkImage(run.imageDir(), expected, options.name), L"image", report);
}

void checkMadeInstaller(const PackOptions& options, const tstring& made, const tstring& imageDir,
                        const RunFolder& run, PackReport& report) {
    InstallerExpectations expected;
    expected.known = true;
    // Without an upgrade code in the options, the expected one is derived from the name and
    // perMachine, so a change of either can change what is expected here.
    expected.upgradeCode = options.upgradeCode.empty()
                               ? derivedUpgradeCode(options.name, options.perMachine)
                               : checkedUpgradeCode(options.upgradeCode);
    // Compared in the form msiProductVersion gives, not as the text of the option.
    expected.productVersion = msiProductVersion(options.version);
    expected.signedInstaller = signing(options);
    // The installer is still at its temporary path, so the base name of its final path is passed
    // along with it.
    refuseOrWarn(checkInstaller(made, FileUtils::baseName(installerPath(options)), imageDir,
                                expected, run.scratchPath(L"check")),
                 L"installer", report);
}
