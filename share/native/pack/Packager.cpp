/*
 * Runs the packaging command from its arguments to the published image. runPackCommand parses them
 * and then prints the usage, runs the check command or calls packageApplication. That function
 * settles tools and plan first, then builds, checks, signs and wraps the image inside a RunFolder,
 * and publishes at the end.
 */
#include "Packager.h"

#include "CheckCommand.h"
#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImageLayout.h"
#include "Installer.h"
#include "Log.h"
#include "PackPlan.h"
#include "PackReport.h"
#include "RunFolder.h"
#include "SysInfo.h"

void packageApplication(const PackOptions& given) {
    TRACE_FUNCTION();
    PackReport report;
    report.phase(L"Checking the inputs");
    checkPackOptions(given);
    const InstallerTools tools = findInstallerTools(given);
    const PackPlan plan = makePlan(given);
    // Asked before the run folder is created, so an installer that is in the way costs no build
    // time.
    if (plan.options.msi && !plan.options.force && FileTree::exists(installerPath(plan.options))) {
        THROW_ERROR(tstrings::Builder() << "The installer \"" << installerPath(plan.options)
                                        << "\" exists: give --force to replace it");
    }
    for (const tstring& warning : plan.warnings) {
        report.warning(warning);
    }

    // Everything is made in the run's own folder, and the image and the installer are
    // published last, together: a failure on the way leaves the output as it was.
    RunFolder run(plan.options.output);
    run.removeLeftovers(report);
    run.create();
    layOutImage(plan, run.imageDir(), report);
    report.phase(L"Checking that the image starts on a clean Windows");
    checkMadeImage(plan, run, report);
    // Signed before it goes into the installer; stamping a signed exe stays refused.
    signFile(plan.options, tools, run,
             FileUtils::joinPath(run.imageDir(), plan.options.name + L".exe"),
             plan.options.name + L".exe", report);
    makeInstaller(plan.options, tools, run, report);
    // Stays empty without an msi; publish() receives it that way, and the last report line is then
    // left out.
    const tstring installer = plan.options.msi ? installerPath(plan.options) : tstring();
    run.publish(plan, installer, report);
    summarizeImage(plan, report);
    if (!installer.empty()) {
        report.line(L"Made the installer " + installer);
    }
}

void runPackCommand() {
    const tstring_array args = SysInfo::getCommandArgs();
    PackOptions options = parsePackOptions(expandArgumentFiles(args));
    // Goes through the arguments as given, not the expanded ones, so only files named on the
    // command line itself are recorded: "@app.txt" is kept as "app.txt", while "@@app" is passed
    // over.
    for (const tstring& arg : args) {
        if (tstrings::startsWith(arg, L"@") && !tstrings::startsWith(arg, L"@@")) {
            options.argumentFiles.push_back(arg.substr(1));
        }
    }
    if (options.help) {
        PackReport().line(tstrings::fromUtf8(packUsage));
        return;
    }
    if (!options.check.empty()) {
        runCheckCommand(options);
        return;
    }
    packageApplication(options);
}
